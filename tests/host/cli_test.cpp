// converter_sim as a user runs it: bad command lines fail with their message
// and leave no file behind; a good one writes the summary, the CSV and the PNG.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

using testing_support::child_result;
using testing_support::slurp;
using result = child_result;

// Starts converter_sim with args, stdout and stderr into files in scratch;
// path_env replaces PATH when not null.
pid_t spawn_sim(const std::vector<std::string>& args, const fs::path& scratch, const char* path_env = nullptr)
{
    testing_support::child_options opts;
    if (path_env) {
        opts.env.emplace_back("PATH", path_env);
    }
    return testing_support::spawn_program(DQ_CONVERTER_SIM, args, scratch, opts);
}

result run_sim(const std::vector<std::string>& args, const fs::path& scratch, const char* path_env = nullptr)
{
    testing_support::child_options opts;
    if (path_env) {
        opts.env.emplace_back("PATH", path_env);
    }
    return testing_support::run_program(DQ_CONVERTER_SIM, args, scratch, opts);
}

class ConverterSimCli : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("converter_sim_cli-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        fs::create_directories(root_ / "fixtures");
        std::ofstream(root_ / "fixtures" / "not_a_library.so") << "just text\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string out(const std::string& name) const { return (root_ / "out" / name).string(); }
    std::vector<std::string> files_in_out() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "out")) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    fs::path root_;
};

TEST_F(ConverterSimCli, BadInvocationsFailWithTheirMessageAndLeaveNoFile)
{
    const std::string csv = out("run.csv"), png = out("run.png");
    const std::string text_lib = (root_ / "fixtures" / "not_a_library.so").string();
    const struct {
        std::vector<std::string> args;
        const char* message;
        const char* path_env;
    } cases[] = {
        {{"--bogus"}, "The following argument was not expected: --bogus", nullptr},
        {{"stray"}, "The following argument was not expected: stray", nullptr},
        {{"--step", "abc"}, "Could not convert: --step = abc", nullptr},
        {{"--step"}, "--step: 1 required", nullptr},
        {{"--model", "euler"}, "--model: euler not in {switching,averaged}", nullptr},
        {{"--csv-every", "0"}, "--csv-every: Value 0 not in range", nullptr},
        {{"--step", "0"}, "step must be positive, got 0", nullptr},
        {{"--step", "-1e-6"}, "step must be positive, got -1e-06", nullptr},
        {{"--duration", "0"}, "duration must be positive, got 0", nullptr},
        {{"--duration", "inf"}, "duration must be a finite number", nullptr},
        {{"--l", "0"}, "l must be positive, got 0", nullptr},
        {{"--l", "-0.01"}, "l must be positive, got -0.01", nullptr},
        {{"--vdc", "0"}, "vdc must be positive, got 0", nullptr},
        {{"--vdc", "-600"}, "vdc must be positive, got -600", nullptr},
        {{"--r", "-1"}, "r must not be negative, got -1", nullptr},
        {{"--step", "nan"}, "step must be a finite number", nullptr},
        {{"--duration", "10", "--step", "1e-9"}, "more than the", nullptr},
        {{"--block", "/nonexistent/libblock.so"}, "cannot load block '/nonexistent/libblock.so': no such file",
         nullptr},
        {{"--block", text_lib}, "not a loadable library", nullptr},
        {{"--block", DQ_NO_EXPORT_PATH}, "does not export 'simuser'", nullptr},
        {{"--block", (root_ / "fixtures").string()}, "is a directory", nullptr},
        {{"--csv", out("missing/run.csv")}, "no such directory", nullptr},
        {{"--csv", (root_ / "out").string()}, "is a directory", nullptr},
        {{"--plot", "/dev/null/run.png"}, "cannot write '/dev/null/run.png'", nullptr},
        {{"--csv", csv, "--plot", out("nowhere/run.png")}, "no such directory", nullptr},
        {{"--csv", csv, "--plot", csv}, "name the same file", nullptr},
        {{"--csv", ""}, "--csv: an empty path names no file", nullptr},
        {{"--plot", "", "--csv", csv}, "--plot: an empty path names no file", nullptr},
        {{"--csv", csv, "--plot", png}, "--plot needs gnuplot, which is not on PATH", "/nonexistent"},
        {{"--csv", csv, "--block", "/nonexistent/libblock.so"}, "no such file", nullptr},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const result r = run_sim(c.args, root_, c.path_env);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
        EXPECT_EQ(r.out.find("stage"), std::string::npos) << "printed a summary: " << r.out;
        EXPECT_TRUE(files_in_out().empty()) << "left " << files_in_out().front();
    }
}

TEST_F(ConverterSimCli, WritesSummaryCsvAndPlot)
{
    const std::string csv = out("run.csv"), png = out("run.png");
    const result r = run_sim({"--duration", "0.25", "--model", "averaged", "--csv", csv, "--csv-every", "100",
                              "--plot", png},
                             root_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stage"), std::string::npos);
    EXPECT_NE(r.out.find("averaged model"), std::string::npos);
    // Two stages in 0.25 s: five lines each (d, q, THD) plus the header.
    EXPECT_NE(r.out.find("\n2      0.200-0.250"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header,
              "time [s],ia [A],ib [A],ic [A],va leg [V],vb leg [V],vc leg [V],id [A],iq [A],id_ref [A],iq_ref [A],"
              "id_meas [A],iq_meas [A],theta [rad]");
    std::size_t rows = 0;
    std::string row, last;
    while (std::getline(in, row)) {
        ++rows;
        last = row;
    }
    // 250000 steps, every 100th kept, plus the final instant.
    EXPECT_EQ(rows, 2501u);
    EXPECT_EQ(last.substr(0, last.find(',')), "0.25");

    const std::string image = slurp(png);
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(image.size(), 10000u);

    std::vector<std::string> names = files_in_out();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"run.csv", "run.png"}));
}

// A run stopped by SIGTERM while the outputs are reserved removes them.
TEST_F(ConverterSimCli, InterruptedRunLeavesNoFile)
{
    const pid_t pid = spawn_sim({"--duration", "20", "--csv", out("run.csv"), "--plot", out("run.png")}, root_);
    // Wait (bounded) until both temporary files exist: the run has begun.
    bool reserved = false;
    for (int i = 0; i < 3000 && !reserved; ++i) {
        reserved = files_in_out().size() == 2;
        if (!reserved) {
            usleep(10000);
        }
    }
    ASSERT_TRUE(reserved) << "converter_sim never reserved its outputs";
    kill(pid, SIGTERM);
    const int status = testing_support::wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "finished before it could be stopped";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(files_in_out().empty()) << "left " << files_in_out().front();
}

// A run stopped by SIGTERM while gnuplot draws removes the reserved output,
// the plot's temporary files and folder, and stops gnuplot. A stand-in
// gnuplot on PATH writes its pid when it has started and then waits.
TEST_F(ConverterSimCli, RunInterruptedWhilePlottingLeavesNoFileAndNoGnuplot)
{
    const fs::path bin = root_ / "bin", tmp = root_ / "tmp", marker = root_ / "gnuplot.pid";
    fs::create_directories(bin);
    fs::create_directories(tmp);
    {
        std::ofstream gp(bin / "gnuplot");
        gp << "#!/bin/sh\necho $$ > '" << marker.string() << ".part'\nmv '" << marker.string() << ".part' '"
           << marker.string() << "'\nexec sleep 60\n";
    }
    fs::permissions(bin / "gnuplot", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    testing_support::child_options opts;
    opts.env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}, {"TMPDIR", tmp.string()}};
    const pid_t pid =
        testing_support::spawn_program(DQ_CONVERTER_SIM, {"--duration", "0.01", "--plot", out("run.png")}, root_, opts);
    // Wait (bounded) until the stand-in gnuplot runs.
    for (int i = 0; i < 3000 && !fs::exists(marker); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(fs::exists(marker)) << "gnuplot was never started";
    const pid_t gnuplot = static_cast<pid_t>(std::stol(slurp(marker)));
    kill(pid, SIGTERM);
    const int status = testing_support::wait_for(pid);
    const bool gnuplot_left = kill(gnuplot, 0) == 0;
    if (gnuplot_left) {
        kill(gnuplot, SIGKILL);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "finished before it could be stopped";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(gnuplot_left) << "gnuplot still runs";
    EXPECT_TRUE(files_in_out().empty()) << "left " << files_in_out().front();
    std::vector<std::string> temps;
    for (const auto& e : fs::recursive_directory_iterator(tmp)) {
        temps.push_back(e.path().string());
    }
    EXPECT_TRUE(temps.empty()) << "left " << temps.front();
}

}  // namespace
