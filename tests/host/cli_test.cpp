// converter_sim as a user runs it: bad command lines fail with their message
// and leave no file behind; a good one writes the summary, the CSV, the PNG
// and the JSON; the CSV replays to the bit and keeps the volt-seconds with
// any --csv-every.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/output/json_writer.h"
#include "support/child_process.h"
#include "support/csv_table.h"
#include "support/replay_check.h"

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
        {{"--duration", "1e10", "--step", "1e-9"}, "is 1e+19 host steps, more than the 2e+09 a run may take", nullptr},
        {{"--block", "/nonexistent/libblock.so"}, "cannot load block '/nonexistent/libblock.so': no such file",
         nullptr},
        {{"--block", text_lib}, "not a loadable library", nullptr},
        {{"--block", DQ_NO_EXPORT_PATH}, "does not export 'simuser'", nullptr},
        {{"--block", (root_ / "fixtures").string()}, "is a directory", nullptr},
        {{"--csv", out("missing/run.csv")}, "no such directory", nullptr},
        {{"--csv", (root_ / "out").string()}, "is a directory", nullptr},
        {{"--plot", "/dev/null/run.png"}, "cannot write '/dev/null/run.png'", nullptr},
        {{"--csv", csv, "--plot", out("nowhere/run.png")}, "no such directory", nullptr},
        {{"--csv", png, "--plot", png}, "name the same file", nullptr},
        {{"--csv", csv, "--summary-json", csv}, "--csv and --summary-json name the same file", nullptr},
        {{"--plot", png, "--summary-json", png}, "--plot and --summary-json name the same file", nullptr},
        {{"--csv", "-", "--summary-json", "-"}, "cannot both write to the standard output", nullptr},
        {{"--plot", "-"}, "--plot cannot write to the standard output ('-'): name a file", nullptr},
        {{"--plot", out("run.pdf")}, "the plot is drawn as PNG or SVG, as its name ends in .png or .svg", nullptr},
        {{"--plot", out("run")}, "the plot is drawn as PNG or SVG", nullptr},
        {{"--html", "-", "--csv", "-"}, "--csv and --html cannot both write to the standard output", nullptr},
        {{"--html", out("nowhere/run.html")}, "no such directory", nullptr},
        {{"--html", ""}, "--html: an empty path names no file", nullptr},
        {{"--plot-window", "0.1:0.2"},
         "--plot-window is not used by this run: it sets the window that --plot draws; add --plot FILE",
         nullptr},
        {{"--html-window", "0.1:0.2"},
         "--html-window is not used by this run: it names exact windows of the --html page; add --html FILE",
         nullptr},
        {{"--plot", png, "--plot-window", "0.2"}, "'0.2' is no window T0:T1", nullptr},
        {{"--plot", png, "--plot-window", "0.2:x"}, "'0.2:x' is no window T0:T1", nullptr},
        {{"--plot", png, "--plot-window", "0.3:0.2"}, "--plot-window 0.3:0.2: a window is T0:T1 with 0 <= T0 < T1", nullptr},
        {{"--plot", png, "--plot-window", "0.8:0.9"}, "T0 before the run's end (0.7 s)", nullptr},
        {{"--html", out("run.html"), "--html-window", "0.1:0.2", "--html-window", "-1:0.1"},
         "--html-window -1:0.1: a window is T0:T1", nullptr},
        {{"--summary-json", ""}, "--summary-json: an empty path names no file", nullptr},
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

TEST_F(ConverterSimCli, WritesSummaryCsvPlotAndJson)
{
    const std::string csv = out("run.csv"), png = out("run.png"), json = out("run.json");
    const result r = run_sim({"--duration", "0.25", "--model", "averaged", "--csv", csv, "--csv-every", "100",
                              "--plot", png, "--summary-json", json},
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
    EXPECT_EQ(header.substr(0, 57), "call.sim_time [s],call.time_step [s],in.vdc [V],in.ia [A]");
    std::size_t rows = 0;
    std::string row, last;
    while (std::getline(in, row)) {
        ++rows;
        last = row;
    }
    // 250000 calls, every 100th kept, and the last.
    EXPECT_EQ(rows, 2501u);
    EXPECT_EQ(last.substr(0, last.find(',')), "0.249999");

    const std::string image = slurp(png);
    ASSERT_GE(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(image.size(), 10000u);

    std::vector<std::string> names = files_in_out();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"run.csv", "run.json", "run.png"}));
    EXPECT_NE(r.out.find("csv:  " + csv + "\nplot: " + png + "\njson: " + json + "\n"), std::string::npos) << r.out;
}

// Files that process pid has open in folder dir (an unnamed temporary file
// shows as "dir/#inode (deleted)").
std::size_t files_open_in(pid_t pid, const fs::path& dir)
{
    std::size_t n = 0;
    std::error_code ec;
    const std::string prefix = dir.string() + "/";
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(e.path(), ec);
        n += !ec && target.string().rfind(prefix, 0) == 0;
    }
    return n;
}

// A run stopped by SIGTERM while the outputs are reserved leaves nothing.
TEST_F(ConverterSimCli, InterruptedRunLeavesNoFile)
{
    const pid_t pid = spawn_sim({"--duration", "20", "--csv", out("run.csv"), "--plot", out("run.png")}, root_);
    // Wait (bounded) until both outputs are reserved, in unnamed files in
    // the folder: the run has begun.
    bool reserved = false;
    for (int i = 0; i < 3000 && !reserved; ++i) {
        reserved = files_open_in(pid, root_ / "out") == 2;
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

TEST_F(ConverterSimCli, VersionAndQuiet)
{
    const result v = run_sim({"--version"}, root_);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("converter_sim ") + DQ_PROJECT_VERSION + "\n");

    const std::string csv = out("quiet.csv");
    const result q = run_sim({"--quiet", "--duration", "0.01", "--csv", csv}, root_);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(files_in_out(), std::vector<std::string>{"quiet.csv"});
}

// --csv - streams the CSV to stdout; the report goes to stderr.
TEST_F(ConverterSimCli, CsvToStandardOutput)
{
    const result r = run_sim({"--duration", "0.001", "--csv", "-"}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    const testing_support::csv_table t = testing_support::read_csv(in);
    EXPECT_EQ(t.rows.size(), 1000u);
    EXPECT_NE(r.err.find("\nstage  time [s]"), std::string::npos) << r.err;
    EXPECT_TRUE(files_in_out().empty());
}

// Every row's call and inputs, fed to a fresh load of the block, give the
// row's outputs to the bit: both models, and a host step that is no divisor
// of the block's sample period.
TEST_F(ConverterSimCli, CsvReplaysToTheBit)
{
    const std::vector<std::vector<std::string>> runs{{"--model", "switching"},
                                                     {"--model", "averaged"},
                                                     {"--model", "switching", "--step", "3.3e-6"}};
    for (const auto& extra : runs) {
        SCOPED_TRACE(extra.back());
        const std::string csv = out("replay.csv");
        std::vector<std::string> args{"--duration", "0.02", "--csv", csv, "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        const result r = run_sim(args, root_);
        ASSERT_EQ(r.status, 0) << r.err;
        const testing_support::csv_table t = testing_support::read_csv_file(csv);
        ASSERT_GT(t.rows.size(), 6000u);
        EXPECT_EQ(testing_support::replay_mismatch(t, DQ_BLOCK_PATH), "");
    }
}

// Volt-seconds per leg and carrier period from a CSV: sum of the leg
// column times the time each row stands for (to the next row), / period.
std::vector<double> period_means(const testing_support::csv_table& t, const std::string& leg, double period,
                                 std::size_t periods)
{
    std::vector<double> vs(periods, 0.0);
    for (std::size_t r = 0; r + 1 < t.rows.size(); ++r) {
        const double t0 = t.at(r, "call.sim_time [s]"), t1 = t.at(r + 1, "call.sim_time [s]");
        const std::size_t m = static_cast<std::size_t>(std::floor(t0 / period + 1e-9));
        if (m < periods) {
            vs[m] += t.at(r, leg) * (t1 - t0);
        }
    }
    for (double& v : vs) {
        v /= period;
    }
    return vs;
}

TEST_F(ConverterSimCli, VoltSecondsPerCarrierPeriodDoNotDependOnCsvEvery)
{
    std::vector<double> means[2][3];
    const char* every[2] = {"1", "10"};
    const char* legs[3] = {"model.v_leg_a [V]", "model.v_leg_b [V]", "model.v_leg_c [V]"};
    for (int e = 0; e < 2; ++e) {
        const std::string csv = out("every.csv");
        const result r = run_sim({"--duration", "0.02", "--csv", csv, "--csv-every", every[e], "--quiet"}, root_);
        ASSERT_EQ(r.status, 0) << r.err;
        const testing_support::csv_table t = testing_support::read_csv_file(csv);
        for (int p = 0; p < 3; ++p) {
            means[e][p] = period_means(t, legs[p], 1e-4, 199);  // the last period's end is in no row
        }
    }
    double spread = 0.0;
    for (int p = 0; p < 3; ++p) {
        for (std::size_t m = 0; m < 199; ++m) {
            EXPECT_NEAR(means[1][p][m], means[0][p][m], 1e-9) << legs[p] << " period " << m;
            spread = std::max(spread, std::fabs(means[0][p][m] - means[0][p][0]));
        }
    }
    EXPECT_GT(spread, 10.0) << "the leg voltages' means do not move: nothing was compared";
}

// A small inductance with a balanced load: the carrier-period average of d
// swings out of the band in stage 1. The JSON gives no settling time for
// that state (the table shows none either), and neither says the negative
// sequence, which a balanced load does not have, causes it.
TEST_F(ConverterSimCli, AStageWhoseRippleLeavesTheBandHasNoSettlingTimeAndNoInventedCause)
{
    const std::string json = out("run.json");
    const result r = run_sim({"--duration", "0.21", "--l", "0.002", "--summary-json", json}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("d ripple > band: its carrier-period average swings"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("negative sequence"), std::string::npos) << r.out;
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]), parse_constant=lambda c: sys.exit('not JSON: ' + c))\n"
        "s = d['stages'][0]\n"
        "print(s['d']['settling_state'], s['d']['settling_s'], s['q']['settling_state'], s['q']['settling_s'] > 0)\n";
    std::ofstream(root_ / "read.py") << script;
    const result py = testing_support::run_program(DQ_PYTHON, {(root_ / "read.py").string(), json}, root_);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "ripple_exceeds_band None settled True\n");
}

// The man page is made from the same options as --help: every option of the
// help is in its OPTIONS (hidden ones in neither), with the sections a user
// looks for, the installed block's path, and man renders it without a
// warning.
TEST_F(ConverterSimCli, ManPageHoldsEveryOptionOfTheHelpAndItsSections)
{
    const result help = run_sim({"--help"}, root_);
    const result page = run_sim({"--man-page"}, root_);
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(page.status, 0) << page.err;
    std::istringstream lines(help.out);
    std::size_t options = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  --", 0) != 0) {
            continue;
        }
        std::string name = line.substr(2, line.find_first_of(" ,", 2) - 2);
        ++options;
        std::string roff;
        for (char c : name) {
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        const bool listed = page.out.find(".B " + roff + "\n") != std::string::npos ||
                            page.out.find(".B " + roff + " \\fI") != std::string::npos;
        EXPECT_TRUE(listed) << name;
    }
    EXPECT_GE(options, 15u) << help.out;
    EXPECT_EQ(help.out.find("--man-page"), std::string::npos);
    for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n",
                                ".SH EXIT STATUS\n", ".SH FILES\n", ".SH EXAMPLES\n"}) {
        EXPECT_NE(page.out.find(section), std::string::npos) << section;
    }
    std::string libdir;
    for (char c : std::string(DQ_INSTALL_LIBDIR)) {
        libdir += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    EXPECT_NE(page.out.find("PREFIX/" + libdir + "/dq_current_block/libdq_current_block.so"), std::string::npos)
        << page.out;
    std::ofstream(root_ / "converter_sim.1") << page.out;
    const result shown = testing_support::run_program("/usr/bin/man", {"--warnings", "-l", (root_ / "converter_sim.1").string()}, root_);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos);
}

// The JSON read back by Python: the block's SHA-256 as hashlib gives it,
// the scenario, the options, and the figures the summary printed.
TEST_F(ConverterSimCli, SummaryJsonHoldsTheRunAndItsFigures)
{
    const std::string json = out("run.json");
    const result r = run_sim({"--duration", "0.25", "--vdc", "650", "--summary-json", json}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script =
        "import json, hashlib, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d['schema_version'], list(d)[0])\n"
        "print(d['block']['sha256'] == hashlib.sha256(open(d['block']['path'], 'rb').read()).hexdigest())\n"
        "print(d['program']['version'], d['engine']['name'], d['scenario']['vdc'], d['scenario']['model'])\n"
        "print(d['options']['csv'], d['options']['csv_every'], d['run']['block_calls'], d['run']['end_time_s'], "
        "d['options']['html'], d['options']['plot_window'], d['options']['html_windows'])\n"
        "s = d['stages'][0]\n"
        "print(len(d['stages']), '%.4f' % s['d']['mean'], '%.2f' % (1e3 * s['q']['settling_s']), "
        "s['d']['settling_state'], s['saturated'], '%.2f' % s['thd_percent'][2])\n";
    std::ofstream(root_ / "read.py") << script;
    const result py = testing_support::run_program(DQ_PYTHON, {(root_ / "read.py").string(), json}, root_);
    ASSERT_EQ(py.status, 0) << py.err;
    std::istringstream lines(py.out);
    std::string schema, sha, setup, options, stage;
    std::getline(lines, schema);
    std::getline(lines, sha);
    std::getline(lines, setup);
    std::getline(lines, options);
    std::getline(lines, stage);
    EXPECT_EQ(schema, "1 schema_version");  // the first key, so that a reader meets it first
    EXPECT_EQ(sha, "True");
    EXPECT_EQ(setup, std::string(DQ_PROJECT_VERSION) + " builtin 650 switching");
    EXPECT_EQ(options, "None 1 250000 0.25 None None None");
    // The same figures as the table: stage 1's d mean, q settling, and THD of ic.
    const std::vector<std::string> f = [&] {
        std::istringstream ss(stage);
        std::vector<std::string> w;
        for (std::string x; ss >> x;) {
            w.push_back(x);
        }
        return w;
    }();
    ASSERT_EQ(f.size(), 6u) << stage;
    EXPECT_EQ(f[0], "2");
    EXPECT_NE(r.out.find("1      0.000-0.200    d       1.000    " + f[1]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" " + f[2] + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" / " + f[5] + " %\n"), std::string::npos) << r.out;
    EXPECT_EQ(f[3], "settled");
    EXPECT_EQ(f[4], "False");
}

// Every number with a decimal point that an SVG prints as a text: the x
// axes' tick labels (the y axes' ticks of these runs are whole numbers).
std::vector<double> decimal_labels(const std::string& svg)
{
    std::vector<double> v;
    for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        const std::size_t from = svg.find('>', at) + 1, to = svg.find("</text>", from);
        const std::string t = svg.substr(from, to - from);
        char* end = nullptr;
        const double x = std::strtod(t.c_str(), &end);
        if (end != t.c_str() && *end == '\0' && t.find('.') != std::string::npos) {
            v.push_back(x);
        }
    }
    return v;
}

// --plot: the format by the name's extension (SVG from gnuplot's SVG
// terminal, PNG, nothing else: exit 2 and no file), the scenario in the
// title, and --plot-window draws that window only.
TEST_F(ConverterSimCli, PlotIsSvgOrPngWithTheScenarioInItsTitleAndDrawsItsWindow)
{
    const std::string svg = out("run.svg"), png = out("run.PNG");
    const result r = run_sim({"--duration", "0.25", "--r", "12", "--l", "0.02", "--quiet", "--plot", svg,
                              "--plot-window", "0.1995:0.201"},
                             root_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = slurp(svg);
    EXPECT_EQ(image.rfind("<?xml", 0), 0u);
    EXPECT_NE(image.find("<svg"), std::string::npos);
    EXPECT_NE(image.find(">dq current block: builtin engine, switching model, R 12 Ohm, L 20 mH, vdc 600 V, step 1 us, "
                         "0.25 s; window 0.1995 to 0.201 s</text>"),
              std::string::npos);
    for (const char* title : {">phase currents", ">voltage references after the min-max offset"}) {
        EXPECT_NE(image.find(title), std::string::npos) << title;
    }
    const std::vector<double> ticks = decimal_labels(image);
    EXPECT_GE(ticks.size(), 9u);  // three panels' x axes
    for (double t : ticks) {
        EXPECT_TRUE(t >= 0.1995 && t <= 0.201) << t << " lies outside the window";
    }
    // The whole run instead: ticks across it.
    ASSERT_EQ(run_sim({"--duration", "0.25", "--quiet", "--plot", svg}, root_).status, 0);
    const std::vector<double> whole = decimal_labels(slurp(svg));
    ASSERT_FALSE(whole.empty());
    EXPECT_DOUBLE_EQ(*std::max_element(whole.begin(), whole.end()), 0.25);

    ASSERT_EQ(run_sim({"--duration", "0.01", "--quiet", "--plot", png}, root_).status, 0);
    EXPECT_EQ(slurp(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    fs::remove(svg);
    fs::remove(png);
    const result pdf = run_sim({"--duration", "0.01", "--plot", out("run.pdf")}, root_);
    EXPECT_EQ(pdf.status, 2);
    EXPECT_NE(pdf.err.find("--plot '" + out("run.pdf") + "': the plot is drawn as PNG or SVG"), std::string::npos)
        << pdf.err;
    EXPECT_TRUE(files_in_out().empty());
}

// --html: one page, written like every other output (also to standard
// output, the report then on stderr), with the summary the terminal shows
// and the scenario in its title.
TEST_F(ConverterSimCli, HtmlPageHoldsTheSummaryTheScenarioAndTheData)
{
    const std::string html = out("run.html"), json = out("run.json");
    const result r = run_sim(
        {"--duration", "0.25", "--html", html, "--html-window", "0.1:0.1005", "--summary-json", json}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The JSON records the page and its window.
    std::ofstream(root_ / "read.py") << "import json, sys\n"
                                        "o = json.load(open(sys.argv[1]))['options']\n"
                                        "print(o['html'] == sys.argv[2], o['html_windows'], o['plot_window'])\n";
    const result py = testing_support::run_program(DQ_PYTHON, {(root_ / "read.py").string(), json, html}, root_);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "True [[0.1, 0.1005]] None\n");
    EXPECT_NE(r.out.find("html: " + html + "\n"), std::string::npos) << r.out;
    const std::string page = slurp(html);
    EXPECT_NE(page.find("<title>dq current block: builtin engine, switching model, R 10 Ohm, L 10 mH, vdc 600 V, step "
                        "1 us, 0.25 s</title>"),
              std::string::npos);
    // The terminal's table, line by line.
    const std::size_t table = r.out.find("stage  time [s]");
    ASSERT_NE(table, std::string::npos);
    std::istringstream lines(r.out.substr(table, r.out.find("html: ", table) - table));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(page.find(line), std::string::npos) << "the page lacks: " << line;
    }
    // Exact windows of 1 us calls: the first stage's [0, 9 ms], the user's
    // [100, 100.5 ms] and the second stage's [199, 209 ms].
    std::vector<std::size_t> calls;
    for (std::size_t at = page.find("\"calls\": "); at != std::string::npos; at = page.find("\"calls\": ", at + 1)) {
        calls.push_back(std::stoul(page.substr(at + 9)));
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], 9001u);
    EXPECT_NEAR(static_cast<double>(calls[1]), 500.5, 0.5);
    EXPECT_EQ(calls[2], 10001u);

    const result to_stdout = run_sim({"--duration", "0.01", "--html", "-"}, root_);
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(to_stdout.err.find("stage  time [s]"), std::string::npos);
}

// Paths whose bytes are not UTF-8 (0xFF in a folder's and in a file's
// name): the JSON is valid for a strict parser, and every path is recovered
// byte for byte from its `_bytes_hex` field.
TEST_F(ConverterSimCli, SummaryJsonOfPathsThatAreNotUtf8)
{
    const fs::path dir = root_ / "out\xff";
    fs::create_directories(dir);
    const std::string json = (dir / "run\xff.json").string(), csv = (dir / "rows\xfe.csv").string();
    const result r =
        run_sim({"--duration", "0.002", "--quiet", "--csv", csv, "--summary-json", json}, root_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script =
        "import json, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "d = json.loads(raw.decode('utf-8'))\n"
        "o = d['options']\n"
        "for key in ('summary_json', 'csv'):\n"
        "    print(bytes.fromhex(o[key + '_bytes_hex']).hex(), '\\ufffd' in o[key])\n"
        "print('path_bytes_hex' in d['block'], o['plot'])\n";
    std::ofstream(root_ / "read.py") << script;
    const result py = testing_support::run_program(DQ_PYTHON, {(root_ / "read.py").string(), json}, root_);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, host::bytes_hex(json) + " True\n" + host::bytes_hex(csv) + " True\nFalse None\n");
}

}  // namespace
