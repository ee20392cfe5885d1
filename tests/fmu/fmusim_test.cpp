// Both FMUs in fmusim, the FMI project's reference simulator, as a user
// runs them: fmusim validates each model description against the FMI
// schemas, then replays a closed-loop trajectory from an input CSV, and its
// output CSV equals dq_controller and a fresh simuser load bit for bit.
//
// How fmusim maps the input CSV to the steps (docs/fmu.md): the inputs are
// discrete, so every row whose values differ from the previous row's is an
// input event; with canHandleVariableCommunicationStepSize and an output
// interval longer than the run, every communication point is such an event.
// So each row k makes one fmi3DoStep / fmi2DoStep from t_k over
// t_{k+1} - t_k with row k's inputs, and the output CSV has one row at the
// start (the state at load) and one after each step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "closed_loop.h"
#include "fmu_compare.h"
#include "support/child_process.h"

namespace fmu_test {
namespace {

namespace fs = std::filesystem;

#define DQ_SLOT_NAME(slot, name, unit, description) name,
const char* const INPUT_NAMES[] = {DQ_INPUT_SLOT_TABLE(DQ_SLOT_NAME)};
const char* const OUTPUT_NAMES[] = {DQ_OUTPUT_SLOT_TABLE(DQ_SLOT_NAME)};
#undef DQ_SLOT_NAME

constexpr std::size_t SPLIT_AT = 1500;  // a communication point between the two breakpoints

struct fmu_file {
    const char* name;
    const char* path;
};
const fmu_file FMUS[] = {{"FMI 3.0", DQ_FMU3_FILE}, {"FMI 2.0", DQ_FMU2_FILE}};

bool on_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// fmusim's build (the fixture) leaves either fmusim or the reason it could not.
bool fmusim_available(std::string& why)
{
    if (fs::exists(DQ_FMUSIM)) {
        return true;
    }
    std::ifstream reason(DQ_FMUSIM_SKIPPED);
    std::getline(reason, why);
    if (why.empty()) {
        why = std::string("fmusim was not built (") + DQ_FMUSIM + ")";
    }
    return false;
}

#define REQUIRE_FMUSIM()                                 \
    do {                                                 \
        std::string why;                                 \
        if (!fmusim_available(why)) {                    \
            if (on_ci()) {                               \
                FAIL() << "fmusim is needed: " << why;   \
            }                                            \
            GTEST_SKIP() << why;                         \
        }                                                \
    } while (0)

// A folder for one test's files, removed when the test passed.
class scratch {
public:
    scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(DQ_SCRATCH_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~scratch()
    {
        if (!::testing::Test::HasFailure()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

std::string decimal(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

testing_support::child_result run_fmusim(const std::vector<std::string>& args, const scratch& where)
{
    testing_support::child_options options{where.dir(), {}};
    if (std::string(DQ_FMUSIM_PRELOAD) != "") {
        // Sanitized FMU binaries in an fmusim without sanitizers; its own leaks are not the FMU's.
        options.env = {{"LD_PRELOAD", DQ_FMUSIM_PRELOAD}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    }
    return testing_support::run_program(DQ_FMUSIM, args, where.dir(), options);
}

// ---- CSV files --------------------------------------------------------------------------

void write_inputs(const trajectory& t, const fs::path& path)
{
    std::ofstream out(path);
    out << "time";
    for (const char* name : INPUT_NAMES) {
        out << "," << name;
    }
    out << "\n";
    for (std::size_t k = 0; k < t.times.size(); ++k) {
        out << decimal(t.times[k]);
        for (double v : t.inputs[k]) {
            out << "," << decimal(v);
        }
        out << "\n";
    }
}

struct csv_table {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;

    std::size_t column(const std::string& name) const
    {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) {
                return i;
            }
        }
        throw std::runtime_error("no column " + name + " in fmusim's output");
    }
};

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) {
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
            cell = cell.substr(1, cell.size() - 2);
        }
        cells.push_back(cell);
    }
    return cells;
}

csv_table read_outputs(const fs::path& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("fmusim wrote no " + path.string());
    }
    csv_table table;
    std::string line;
    std::getline(in, line);
    table.header = split(line);
    while (std::getline(in, line)) {
        std::vector<double> row;
        for (const std::string& cell : split(line)) {
            char* end = nullptr;
            row.push_back(std::strtod(cell.c_str(), &end));
            if (end == cell.c_str() || *end != '\0') {
                throw std::runtime_error("not a number in fmusim's output: " + cell);
            }
        }
        if (row.size() != table.header.size()) {
            throw std::runtime_error("a row of fmusim's output has the wrong number of cells: " + line);
        }
        table.rows.push_back(row);
    }
    return table;
}

// Row r's outputs in slot order, found by the contract header's names.
value_row outputs_of(const csv_table& table, std::size_t r)
{
    value_row values{};
    for (std::size_t slot = 0; slot < values.size(); ++slot) {
        values[slot] = table.rows[r][table.column(OUTPUT_NAMES[slot])];
    }
    return values;
}

std::vector<value_row> outputs_after_steps(const csv_table& table)
{
    std::vector<value_row> rows;
    for (std::size_t r = 1; r < table.rows.size(); ++r) {
        rows.push_back(outputs_of(table, r));
    }
    return rows;
}

std::vector<std::string> replay_arguments(const fs::path& inputs, const fs::path& outputs, double start, double stop)
{
    // An output interval longer than the run: every communication point is an input event.
    return {"--interface-type", "cs", "--start-time", decimal(start), "--stop-time", decimal(stop),
            "--output-interval", decimal(2.0 * (stop - start) + 1.0), "--input-file", inputs.string(),
            "--output-file", outputs.string()};
}

void expect_clean_run(const testing_support::child_result& r)
{
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("[Error]"), std::string::npos) << r.out;
}

const trajectory& standard_trajectory()
{
    static const trajectory t = closed_loop_trajectory();
    return t;
}

// ---- validation --------------------------------------------------------------------------

TEST(FmusimValidation, BothFmusPassAndRunTheirDefaultExperiment)
{
    REQUIRE_FMUSIM();
    for (const fmu_file& fmu : FMUS) {
        SCOPED_TRACE(fmu.name);
        scratch files;
        const testing_support::child_result r =
            run_fmusim({"--output-file", (files / "out.csv").string(), fmu.path}, files);
        expect_clean_run(r);
        const csv_table table = read_outputs(files / "out.csv");
        std::vector<std::string> expected{"time"};
        expected.insert(expected.end(), std::begin(OUTPUT_NAMES), std::end(OUTPUT_NAMES));
        EXPECT_EQ(table.header, expected) << "the outputs are the contract's value slots, in slot order";
        EXPECT_GT(table.rows.size(), 1u);
    }
}

// The validation is real: the same FMU with one attribute value that the
// schema does not allow is refused before it runs.
TEST(FmusimValidation, ASchemaViolationIsRefused)
{
    REQUIRE_FMUSIM();
    for (const fmu_file& fmu : FMUS) {
        SCOPED_TRACE(fmu.name);
        scratch files;
        const fs::path unpacked = files / "unpacked";
        fs::create_directories(unpacked);
        const testing_support::child_options in_unpacked{unpacked, {}};
        const std::vector<std::string> unzip = {"-E", "tar", "xf", fmu.path};
        ASSERT_EQ(testing_support::run_program(DQ_CMAKE, unzip, files.dir(), in_unpacked).status, 0);
        std::string xml = testing_support::slurp(unpacked / "modelDescription.xml");
        const std::string input = "causality=\"input\"";
        ASSERT_NE(xml.find(input), std::string::npos);
        xml.replace(xml.find(input), input.size(), "causality=\"sink\"");
        std::ofstream(unpacked / "modelDescription.xml") << xml;
        const fs::path broken = files / "broken.fmu";
        const std::vector<std::string> zip = {"-E", "tar", "cf", broken.string(), "--format=zip",
                                              "modelDescription.xml", "binaries"};
        ASSERT_EQ(testing_support::run_program(DQ_CMAKE, zip, files.dir(), in_unpacked).status, 0);
        const testing_support::child_result r = run_fmusim({broken.string()}, files);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("causality"), std::string::npos) << r.out << r.err;
    }
}

// ---- runs ------------------------------------------------------------------------------------

TEST(FmusimRun, AClosedLoopTrajectoryEqualsTheBlockBitForBit)
{
    REQUIRE_FMUSIM();
    const trajectory& t = standard_trajectory();
    const std::vector<output_row> controller = controller_outputs(t);
    const std::vector<output_row> simuser = simuser_outputs(t, DQ_BLOCK_PATH);
    for (const fmu_file& fmu : FMUS) {
        SCOPED_TRACE(fmu.name);
        scratch files;
        write_inputs(t, files / "in.csv");
        std::vector<std::string> args =
            replay_arguments(files / "in.csv", files / "out.csv", t.times.front(), t.times.back());
        args.push_back(fmu.path);
        expect_clean_run(run_fmusim(args, files));
        const csv_table table = read_outputs(files / "out.csv");
        ASSERT_EQ(table.rows.size(), t.times.size()) << "one row at the start and one after each step";
        for (std::size_t k = 0; k < t.times.size(); ++k) {
            ASSERT_BITS_EQ(table.rows[k][table.column("time")], t.times[k]) << "communication point " << k;
        }
        EXPECT_TRUE(all_zero_bits(outputs_of(table, 0))) << "before the first step: the state at load";
        EXPECT_EQ(first_difference(outputs_after_steps(table), controller), "") << "against dq_controller";
        EXPECT_EQ(first_difference(outputs_after_steps(table), simuser), "") << "against a fresh simuser load";
    }
}

// fmusim saves the FMU state at the end of a run and restores it at the
// start of the next: two halves give the bits of the whole run.
TEST(FmusimRun, AStateFileSplitsTheRunWithoutAChange)
{
    REQUIRE_FMUSIM();
    const trajectory& t = standard_trajectory();
    const std::vector<output_row> controller = controller_outputs(t);
    for (const fmu_file& fmu : FMUS) {
        SCOPED_TRACE(fmu.name);
        scratch files;
        write_inputs(t, files / "in.csv");
        const std::string state = (files / "state.bin").string();

        std::vector<std::string> first =
            replay_arguments(files / "in.csv", files / "first.csv", t.times.front(), t.times[SPLIT_AT]);
        first.insert(first.end(), {"--final-fmu-state-file", state, fmu.path});
        expect_clean_run(run_fmusim(first, files));
        std::vector<std::string> second =
            replay_arguments(files / "in.csv", files / "second.csv", t.times[SPLIT_AT], t.times.back());
        second.insert(second.end(), {"--initial-fmu-state-file", state, fmu.path});
        expect_clean_run(run_fmusim(second, files));

        const csv_table a = read_outputs(files / "first.csv");
        const csv_table b = read_outputs(files / "second.csv");
        ASSERT_EQ(a.rows.size(), SPLIT_AT + 1);
        ASSERT_EQ(b.rows.size(), t.times.size() - SPLIT_AT);
        EXPECT_EQ(first_difference({outputs_of(b, 0)}, {controller[SPLIT_AT - 1]}), "")
            << "the second run starts with the outputs the state file carries";
        std::vector<value_row> joined = outputs_after_steps(a);
        const std::vector<value_row> rest = outputs_after_steps(b);
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(first_difference(joined, controller), "");
    }
}

}  // namespace
}  // namespace fmu_test
