// Writes worked_sequence.py, the worked sequence of worked_sequence.h for the
// Python package's tests: every double as its exact hexadecimal form.
//   write_worked_sequence_py OUTPUT.py
#include <cstdio>
#include <string>

#include "worked_sequence.h"

namespace {

// Writes one Python tuple assignment, `name = (float.fromhex("..."), ...)`. The %a form carries
// every bit of a double, so float.fromhex gives back the same value and the Python tests can
// compare exactly.
void write_values(std::FILE* f, const char* name, const double* values, int count)
{
    std::fprintf(f, "%s = (", name);
    for (int i = 0; i < count; ++i) {
        std::fprintf(f, "%sfloat.fromhex(\"%a\")", i == 0 ? "" : ", ", values[i]);
    }
    // A single value needs a trailing comma, because Python reads `(x)` as plain x and not as a
    // tuple.
    std::fprintf(f, "%s)\n", count == 1 ? "," : "");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: write_worked_sequence_py OUTPUT.py\n");
        return 2;
    }
    const std::string path = argv[1];
    // The text goes to a sibling file and is renamed at the end, so a run that fails midway leaves
    // no half-written module under the final name.
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    using namespace worked_sequence;
    std::fprintf(f, "\"\"\"The block's worked sequence (written by the build from tests/reference/worked_sequence.h).\"\"\"\n\n");
    std::fprintf(f, "# Each call: (sim_time, time_step, inputs).\nCALLS = (\n");
    for (const call& c : CALLS) {
        std::fprintf(f, "    (float.fromhex(\"%a\"), float.fromhex(\"%a\"), (", c.sim_time, c.time_step);
        for (int i = 0; i < DQ_INPUT_SLOTS; ++i) {
            // The holding call has a NaN input; %a prints it as nan, which float.fromhex accepts.
            std::fprintf(f, "%sfloat.fromhex(\"%a\")", i == 0 ? "" : ", ", c.inputs[i]);
        }
        std::fprintf(f, ")),\n");
    }
    std::fprintf(f, ")\n# Every output slot of calls 1 and 2.\n");
    write_values(f, "OUTPUTS_1", OUTPUTS[0], DQ_OUTPUT_SLOTS);
    write_values(f, "OUTPUTS_2", OUTPUTS[1], DQ_OUTPUT_SLOTS);
    // The comment counts calls from 1 and the constant from 0: call 3 is index 2.
    std::fprintf(f, "# Call %d holds: its outputs are those of call 2.\nHOLDING_CALL = %d\n", HOLDING_CALL + 1,
                 HOLDING_CALL);
    std::fprintf(f, "THETA_4 = float.fromhex(\"%a\")\n", THETA_4);
    const bool written = std::ferror(f) == 0;
    // fclose comes first so that the stream is closed on every path and its last flush is checked;
    // ferror had to be read before it. The rename runs only when both succeeded.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
