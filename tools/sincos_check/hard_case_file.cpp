/*
 * Moves the list of hard cases between memory and a line-based text file. The reader takes each
 * argument from its hexadecimal bits, so a stored double comes back bit for bit whatever the
 * decimal column says. The writer fills a temporary file and renames it over the target as its
 * last step, so the target changes only once the whole list is written.
 */
#include "hard_case_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace sincos_check {

// Entries are appended to out as lines are parsed, so after a malformed line out still holds the
// ones before it; use out only when this returns true.
bool read_hard_cases(const std::string& path, std::vector<hard_case>& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string bits_text;
        std::string name;
        hard_case c{};
        fields >> bits_text >> name >> c.distance;
        char* end = nullptr;
        const std::uint64_t bits = std::strtoull(bits_text.c_str(), &end, 16);
        // The prefix is tested separately because strtoull in base 16 also takes digits without
        // 0x. The test of *end rejects trailing characters, as in 0x12g. Fields after the distance
        // are not read.
        if (!fields || bits_text.rfind("0x", 0) != 0 || end == nullptr || *end != '\0' ||
            (name != "sin" && name != "cos")) {
            error = path + ":" + std::to_string(number) + ": expected '0xBITS sin|cos DISTANCE ...', got '" + line + "'";
            return false;
        }
        std::memcpy(&c.x, &bits, sizeof c.x);
        c.f = name == "sin" ? function::sine : function::cosine;
        out.push_back(c);
    }
    // A file of comments alone fails, so a run cannot pass without having checked an argument.
    if (out.empty()) {
        error = path + " lists no hard case";
        return false;
    }
    return true;
}

bool write_hard_cases(const std::string& path, const std::string& command, const std::vector<hard_case>& cases,
                      std::string& error)
{
    const std::string tmp = path + ".tmp-" + std::to_string(getpid());
    {
        std::ofstream out(tmp);
        out << "# Hard cases of the correctly rounded sine and cosine: arguments whose sine or\n"
               "# cosine lies nearest a rounding boundary (a midpoint between two doubles), among\n"
               "# the arguments that the fast path could not decide, measured with MPFR.\n"
               "# Made by: "
            << command
            << "\n"
               "# Columns: x (bits of the double, hex), function, distance from the boundary in\n"
               "# units in the last place, x (decimal).\n";
        for (const hard_case& c : cases) {
            std::uint64_t bits;
            std::memcpy(&bits, &c.x, sizeof bits);
            char line[128];
            std::snprintf(line, sizeof line, "0x%016" PRIx64 " %s %.6e %.17g\n", bits, function_name(c.f), c.distance,
                          c.x);
            out << line;
        }
        // Flushing first lets the test below see write errors that buffering would still hold
        // back.
        out.flush();
        if (!out) {
            error = "cannot write " + tmp;
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + tmp + " to " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace sincos_check
