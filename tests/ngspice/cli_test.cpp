// converter_sim --engine ngspice as a user runs it: failures of ngspice are
// reported with a non-zero exit and leave no file behind; a run reads none of
// the user's ngspice start-up files and prints nothing of ngspice's unless
// asked; its CSV has the built-in engine's columns, starts at rest at 0 s,
// replays to the bit and keeps its volt-seconds with any --csv-every.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/output/csv_writer.h"
#include "host/system/sha256.h"
#include "support/child_process.h"
#include "support/csv_table.h"
#include "support/replay_check.h"

namespace {

namespace fs = std::filesystem;

using testing_support::slurp;
using result = testing_support::child_result;

// Runs converter_sim with args in the directory cwd, with the environment
// variables env set on top of this process's.
result run_sim(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& capture,
               const std::vector<std::pair<std::string, std::string>>& env = {})
{
    testing_support::child_options opts;
    opts.cwd = cwd;
    opts.env = env;
    return testing_support::run_program(DQ_CONVERTER_SIM, args, capture, opts);
}

// Sorted because a directory iterator gives no fixed order; the callers compare whole lists with
// ==.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

constexpr const char* STAR = "ra leg_a pa 10\nla pa n 10m\nrb leg_b pb 10\nlb pb n 10m\nrc leg_c pc 10\nlc pc n 10m\n";

// Gives each test an empty directory tree and runs the program in it. The folder out receives only
// the files a run was asked to write, while captured output and input netlists have folders of
// their own, so listing out shows exactly what a run left behind.
class NgspiceCli : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id separates test processes that run side by side. Tests in one process
        // share the path, so the tree is cleared before each test as well as after it.
        root_ = fs::temp_directory_path() / ("ngspice_cli-" + std::to_string(getpid()));
        fs::remove_all(root_);
        for (const char* d : {"out", "capture", "netlists"}) {
            fs::create_directories(root_ / d);
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes a netlist and returns its full path, which stays valid whatever working directory the
    // run is given. The stream closes within its statement, so the file is complete before the
    // program reads it.
    std::string netlist(const std::string& name, const std::string& text) const
    {
        const fs::path p = root_ / "netlists" / name;
        std::ofstream(p) << text;
        return p.string();
    }
    result run(const std::vector<std::string>& args, const fs::path& cwd,
               const std::vector<std::pair<std::string, std::string>>& env = {}) const
    {
        return run_sim(args, cwd, root_ / "capture", env);
    }

    fs::path root_;
};

// Each case asks for a CSV and a plot and must fail with all of its messages on stderr and neither
// file on disk. The cases fail at different times: some when the netlist is checked or loaded,
// others in the middle of the simulation.
TEST_F(NgspiceCli, FailuresOfNgspiceExitNonZeroWithTheirMessageAndLeaveNoFile)
{
    const std::string broken = netlist("broken.cir", std::string(STAR) + "qx pa n pb nosuchmodel\n");
    // From 5 ms on, node y has no solution: ngspice gives up there.
    const std::string aborting =
        netlist("aborting.cir", std::string(STAR) + "bx y 0 v=u(time-5m)*(v(y)+1)\nry y 0 1\n");
    // In ngspice an external source takes its value from the calling program, which a load netlist
    // cannot supply.
    const std::string foreign = netlist("foreign.cir", std::string(STAR) + "vx y 0 external\nry y 0 1\n");
    const std::string analysis = netlist("analysis.cir", std::string(STAR) + ".tran 1u 10m\n");
    // The example stage with the same unsolvable node as above: until 5 ms the step function u is
    // 0 and holds y at 0 V, afterwards the source demands v(y) = v(y) + 1.
    const std::string aborting_stage = netlist(
        "aborting_stage.cir", slurp(DQ_SOURCE_DIR "/examples/power_stage/two_level.cir") + "bx y 0 v=u(time-5m)*(v(y)+1)\nry y 0 1\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> messages;
    } cases[] = {
        {{"--netlist", broken},
         {"ngspice cannot load the netlist '" + broken + "'", "ngspice: could not find a valid modelname",
          "(ngspice's line 8 is netlist '" + broken + "', line 7)"}},
        {{"--netlist", aborting},
         {"the ngspice run of the netlist '" + aborting + "' failed (last accepted time point 0.005 s of 0.02 s)",
          "ngspice aborted the simulation", "ngspice: doAnalyses: TRAN:  Timestep too small"}},
        {{"--power-stage", aborting_stage, "--topology", "two-level"},
         {"the ngspice run of the power stage '" + aborting_stage + "' with the generated netlist failed",
          "ngspice aborted the simulation", "ngspice: doAnalyses: TRAN:  Timestep too small"}},
        {{"--netlist", foreign},
         {"netlist '" + foreign + "', line 7: 'vx ... external' does not belong in a load netlist: external sources"}},
        {{"--netlist", analysis}, {"line 7: '.tran' does not belong in a load netlist"}},
        {{"--netlist", (root_ / "netlists" / "missing.cir").string()}, {"--netlist: File does not exist"}},
    };
    const std::string csv = (root_ / "out" / "run.csv").string(), png = (root_ / "out" / "run.png").string();
    for (const auto& c : cases) {
        std::vector<std::string> args{"--engine", "ngspice", "--duration", "0.02", "--csv", csv, "--plot", png};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const result r = run(args, root_);
        EXPECT_NE(r.status, 0);
        for (const std::string& m : c.messages) {
            EXPECT_TRUE(contains(r.err, m)) << "expected: " << m << "\nstderr:\n" << r.err;
        }
        // The aborting cases have already simulated 5 ms by the time they fail, so this also
        // covers output that was begun and then given up. All cases share the folder, so a file
        // left by one would fail the later ones too.
        EXPECT_TRUE(names_in(root_ / "out").empty());
    }
}

// The plot's and the page's titles say what was simulated: the engine, the
// model, the netlist in place of R and L, and the netlist's SHA-256.
TEST_F(NgspiceCli, PlotAndPageNameTheNetlistAndItsSha256)
{
    const std::string star = netlist("star.cir", STAR);
    // SVG and HTML are both text, so the titles can be searched for in the files as they are.
    const std::string svg = (root_ / "out" / "run.svg").string(), html = (root_ / "out" / "run.html").string();
    const result r = run({"--engine", "ngspice", "--netlist", star, "--duration", "0.005", "--quiet", "--plot", svg,
                          "--html", html},
                         root_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Hashed from the file just written, so the circuit can change without an expected hash having
    // to be edited.
    const std::string sha = host::sha256_of_file(star);
    const std::string line = "ngspice engine, switching model, netlist " + star + ", vdc 600 V, steps as ngspice "
                             "chooses, 0.005 s";
    std::ifstream svg_in(svg), html_in(html);
    const std::string image((std::istreambuf_iterator<char>(svg_in)), std::istreambuf_iterator<char>());
    const std::string page((std::istreambuf_iterator<char>(html_in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(image, "dq current block: " + line)) << line;
    EXPECT_TRUE(contains(image, "netlist " + star + " (SHA-256 " + sha + ")"));
    EXPECT_TRUE(contains(page, "<title>dq current block: " + line + "</title>"));
    // The path is compared as it stands, which works only while it holds no character that the
    // page escapes, such as an ampersand.
    EXPECT_TRUE(contains(page, "<tr><th>netlist</th><td>" + star + " (SHA-256 " + sha + ")</td></tr>"));
}

// One rule: an option that the run would not use is a usage error, and so
// is a --max-step that ngspice cannot take.
TEST_F(NgspiceCli, OptionsTheRunWouldNotUseAndStepsNgspiceCannotTakeAreRefused)
{
    const std::string star = netlist("star.cir", STAR);
    const std::string stage = DQ_SOURCE_DIR "/examples/power_stage/npc.cir";
    const std::vector<std::string> ngspice{"--engine", "ngspice"};
    // Takes the first list by value, so the shared ngspice arguments stay unchanged and every row
    // can extend them again.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // An empty message marks a run that must succeed. Several rows sit exactly on a limit:
    // --max-step 1e-4 is the largest step accepted, while a dead time of 5e-5 s equals half the
    // carrier period and must already be refused.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--netlist", star}, "--netlist is not used by this run: it names the ngspice engine's load circuit"},
        {{"--max-step", "1e-6"}, "--max-step is not used by this run: it bounds ngspice's steps"},
        {{"--ngspice-log"}, "--ngspice-log is not used by this run"},
        {with(ngspice, {"--step", "1e-6"}), "--step is not used by this run: it sets the built-in engine's host step"},
        {with(ngspice, {"--netlist", star, "--r", "5"}), "--r is not used by this run: it sets the R-L star load"},
        {with(ngspice, {"--netlist", star, "--l", "0.01"}), "--l is not used by this run"},
        {with(ngspice, {"--max-step", "1e5"}), "--max-step 1e+05 s is not a step ngspice can take: give one from 1e-09 s to 0.0001 s"},
        {with(ngspice, {"--max-step", "1e-4"}), ""},
        {with(ngspice, {"--max-step", "inf"}), "--max-step inf s is not a step ngspice can take"},
        {with(ngspice, {"--max-step", "nan"}), "--max-step nan s is not a step"},
        {with(ngspice, {"--max-step", "-1e-6"}), "--max-step -1e-06 s is not a step"},
        {with(ngspice, {"--max-step", ""}), "--max-step: an empty value is not a number"},
        {{"--r", ""}, "--r: an empty value is not a number"},
        {{"--vdc", " "}, "--vdc: an empty value is not a number"},
        {{"--csv-every", ""}, "--csv-every: an empty value is not a number"},
        {{"--csv-every", "10"}, "--csv-every is not used by this run: it thins the CSV; add --csv"},
        {{"--power-stage", stage, "--topology", "npc"}, "--power-stage is not used by this run: it names the ngspice"},
        {with(ngspice, {"--topology", "npc"}), "--topology is not used by this run: it names the bridge of a power "
                                               "stage; add --power-stage"},
        {with(ngspice, {"--dead-time", "1e-6"}), "--dead-time is not used by this run"},
        {with(ngspice, {"--gate-on", "12"}), "--gate-on is not used by this run"},
        {with(ngspice, {"--gate-off", "-5"}), "--gate-off is not used by this run"},
        {with(ngspice, {"--power-stage", stage}), "--power-stage needs --topology two-level, npc or t-type"},
        {with(ngspice, {"--power-stage", stage, "--topology", "npc", "--dead-time", "5e-5"}),
         "--dead-time must be at least 0 and less than half a carrier period (5e-05 s), got 5e-05"},
        {with(ngspice, {"--power-stage", stage, "--topology", "npc", "--gate-on", "0"}),
         "--gate-on and --gate-off must be finite and differ"},
        {with(ngspice, {"--power-stage", stage, "--topology", "npc", "--model", "averaged"}),
         "--power-stage switches its bridge: it runs the switching model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The short duration keeps the accepted run quick; it is added to the refused ones as
        // well, so that all rows differ only in the options under test.
        const result r = run(with(c.args, {"--duration", "0.001", "--quiet"}), root_);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.err;  // a usage error
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The bound keeps the error short: a message followed by a long help text or by ngspice's
        // own output would exceed it.
        EXPECT_LT(r.err.size(), 400u) << r.err;
    }
}

// A run with a power stage: the DC link in the summary, the CSV (in.vdc the
// measured link, the rails and the midpoint's drift), the JSON, and the
// scope page (the DC link's and the midpoint's panels, the stage's file with
// its SHA-256, the terminal's DC-link lines); a page without a power stage
// has neither panel.
TEST_F(NgspiceCli, PowerStageRunShowsItsDcLinkInSummaryCsvJsonAndPage)
{
    const std::string stage = DQ_SOURCE_DIR "/examples/power_stage/npc.cir";
    const std::string csv = (root_ / "out" / "run.csv").string(), json = (root_ / "out" / "run.json").string();
    const std::string html = (root_ / "out" / "run.html").string();
    // Run without --quiet, because the summary on stdout is checked below.
    const result r = run({"--engine", "ngspice", "--duration", "0.002", "--power-stage", stage, "--topology", "npc",
                          "--dead-time", "1e-6", "--csv", csv, "--summary-json", json, "--html", html},
                         root_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = slurp(html);
    const std::string sha = host::sha256_of_file(stage);
    // The literals are wrapped in std::string because the list also holds concatenated strings,
    // and a braced list in a range-for needs a single element type.
    for (const std::string& part :
         {std::string("\"id\": \"dclink\""), std::string("\"id\": \"midpoint\""), std::string("\"name\": \"vdc\""),
          std::string("\"name\": \"midpoint_drift\""), "power stage " + stage + " (npc), vdc 600 V",
          "<tr><th>power stage</th><td>" + stage + " (npc, SHA-256 " + sha + ")</td></tr>",
          std::string("DC link v(dc_p) - v(dc_n):")}) {
        EXPECT_TRUE(contains(page, part)) << part;
    }
    for (const char* part : {"power stage: npc, dead time 1 us, gates 1 V on / 0 V off", "pulses dropped by the dead time",
                             "reltol 1e-4 (engine default)", "DC link v(dc_p) - v(dc_n):",
                             "midpoint drift mean / max [V]"}) {
        EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
    std::ifstream in(csv);
    const testing_support::csv_table t = testing_support::read_csv(in);
    ASSERT_GT(t.rows.size(), 100u);
    for (std::size_t k = 1; k < t.rows.size(); ++k) {
        const double p = t.at(k, "stage.v_dc_p [V]"), n = t.at(k, "stage.v_dc_n [V]");
        // Equality is exact, so the CSV must print enough digits for every double to read back
        // unchanged. Rails of 301 V and -299 V, for example, give a link of 600 V and a drift of 1
        // V.
        ASSERT_EQ(t.at(k, "in.vdc [V]"), p - n) << "row " << k;
        ASSERT_EQ(t.at(k, "stage.v_midpoint_drift [V]"), 0.5 * (p + n)) << "row " << k;
    }
    const std::string j = slurp(json);
    // The fragments include spaces and a line break, so a change in the JSON's layout breaks them
    // even when the values are right. The last one accepts a largest drift written as 0.02 but not
    // one of 1.5.
    for (const std::string& part :
         {"\"power_stage\": {\n    \"file\": \"" + stage + "\"", "\"sha256\": \"" + host::sha256_of_file(stage) + "\"",
          std::string("\"topology\": \"npc\""), std::string("\"dead_time_s\": 1e-06"), std::string("\"gate_on_v\": 1,"),
          std::string("\"gate_off_v\": 0,"), std::string("\"dropped_pulses\": "), std::string("\"reltol\": \"1e-4\""),
          std::string("\"reltol_from\": \"engine default\""), std::string("\"dc_link\": ["),
          std::string("\"midpoint_drift_max_v\": 0.")}) {
        EXPECT_TRUE(contains(j, part)) << part << "\n" << j.substr(0, 3000);
    }
    // without a power stage the JSON says so, and the page has no DC-link panels
    const result ideal =
        run({"--engine", "ngspice", "--duration", "0.001", "--summary-json", json, "--html", html, "--quiet"}, root_);
    // This run writes to the same two paths as the first, so it must have succeeded before they
    // are read; otherwise the first run's text could be checked instead.
    ASSERT_EQ(ideal.status, 0) << ideal.err;
    EXPECT_TRUE(contains(slurp(json), "\"power_stage\": null"));
    const std::string ideal_page = slurp(html);
    // Finding the counts panel shows that panels are still written in this spelling, without which
    // the absence checked next would prove nothing.
    EXPECT_TRUE(contains(ideal_page, "\"id\": \"counts\""));
    EXPECT_FALSE(contains(ideal_page, "\"id\": \"dclink\"") || contains(ideal_page, "\"name\": \"vdc\""));
}

// Plants start-up files that would echo a marker, then runs twice: once normally, where nothing of
// ngspice may show, and once with its log switched on. The second run matters because the first
// could have read the files and merely hidden their output.
TEST_F(NgspiceCli, RunReadsNoStartupFileAndIsQuietUnlessAsked)
{
    // Start-up files that would speak if ngspice read them: a .spiceinit in
    // the working directory and a spinit where SPICE_SCRIPTS points.
    const fs::path work = root_ / "work";
    fs::create_directories(work / "scripts");
    std::ofstream(work / ".spiceinit") << "echo STARTUP-FILE-SPICEINIT-READ\n";
    std::ofstream(work / "scripts" / "spinit") << "echo STARTUP-FILE-SPINIT-READ\n";
    // Both variables lead to the planted scripts folder, and the runs below use work as their
    // directory, where the planted .spiceinit lies.
    const std::vector<std::pair<std::string, std::string>> env{{"SPICE_SCRIPTS", (work / "scripts").string()},
                                                               {"SPICE_USERINIT_DIR", (work / "scripts").string()}};
    // Listed after the files are planted and before the first run, so the later comparisons show
    // whether a run added or removed anything in its working directory.
    const std::vector<std::string> before = names_in(work);
    const std::string csv = (root_ / "out" / "run.csv").string(), png = (root_ / "out" / "run.png").string();

    const result quiet = run({"--engine", "ngspice", "--duration", "0.05", "--csv", csv, "--plot", png}, work, env);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    // Nothing failed and no log was requested, so stderr must be completely empty; the program's
    // own summary belongs on stdout.
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(contains(quiet.out, "converter_sim: ngspice engine, switching model")) << quiet.out;
    EXPECT_TRUE(contains(quiet.out, "ngspice accepted ")) << quiet.out;
    EXPECT_FALSE(contains(quiet.out, "STARTUP-FILE"));
    // The whole list is compared, so a temporary file left beside the two outputs fails as well.
    // The expected names are in sorted order, as names_in returns them.
    EXPECT_EQ(names_in(root_ / "out"), (std::vector<std::string>{"run.csv", "run.png"}));
    EXPECT_EQ(names_in(work), before);

    const result logged = run({"--engine", "ngspice", "--duration", "0.01", "--ngspice-log"}, work, env);
    ASSERT_EQ(logged.status, 0) << logged.err;
    // With the log on, ngspice's lines arrive on stderr behind the prefix "ngspice: ". Seeing the
    // circuit's title there shows that its output really gets through, which gives the next check
    // its meaning.
    EXPECT_TRUE(contains(logged.err, "ngspice: Circuit: * dq current block in closed loop")) << logged.err;
    EXPECT_FALSE(contains(logged.err, "STARTUP-FILE")) << logged.err;
    EXPECT_FALSE(contains(logged.out, "STARTUP-FILE"));
    EXPECT_EQ(names_in(work), before);
}

// Runs both models through the same checks: the header, the sign of zero, the first and last rows,
// and a replay of the recorded calls through the block.
TEST_F(NgspiceCli, CsvStartsAtRestAndReplaysToTheBit)
{
    for (const char* model : {"switching", "averaged"}) {
        SCOPED_TRACE(model);
        const std::string csv = (root_ / "out" / "run.csv").string();
        const result r = run({"--engine", "ngspice", "--model", model, "--duration", "0.02", "--csv", csv, "--quiet"},
                             root_);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = slurp(csv);
        // The line feed is part of the comparison, since the substring ends one character after
        // its position.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), host::csv_header());
        // No field is -0: a branch current of 0 is a load current of +0.
        EXPECT_EQ(text.find(",-0,"), std::string::npos);
        // The last field of a row is followed by a line feed instead of a comma. The search is
        // done on the text because -0 equals 0 once it is parsed as a number.
        EXPECT_EQ(text.find(",-0\n"), std::string::npos);
        const testing_support::csv_table t = testing_support::read_csv_file(csv);
        ASSERT_GT(t.rows.size(), 1000u);
        EXPECT_EQ(t.at(0, "call.sim_time [s]"), 0.0);
        EXPECT_EQ(t.at(0, "call.time_step [s]"), 0.0);
        EXPECT_EQ(t.at(0, "in.ia [A]"), 0.0);
        EXPECT_EQ(t.at(0, "out.iq_ref [A]"), 3.0);
        // The last call must fall on the requested duration exactly, not merely within a step of
        // it.
        EXPECT_EQ(t.at(t.rows.size() - 1, "call.sim_time [s]"), 0.02);
        // An empty text stands for a replay without mismatch; otherwise the text appears in the
        // failure and says what differed.
        EXPECT_EQ(testing_support::replay_mismatch(t, DQ_BLOCK_PATH), "");
    }
}

// ngspice's points fall anywhere in a carrier period: the volt-seconds of
// the whole run, per leg, are the same with every row and with every 10th.
TEST_F(NgspiceCli, VoltSecondsOfTheRunDoNotDependOnCsvEvery)
{
    const char* legs[3] = {"model.v_leg_a [V]", "model.v_leg_b [V]", "model.v_leg_c [V]"};
    // The first index is the run (every row, or every 10th), the second the leg. The sums
    // accumulate, so they must start at zero.
    double vs[2][3] = {};
    const char* every[2] = {"1", "10"};
    for (int e = 0; e < 2; ++e) {
        // Both runs write the same file; each table is read before the next run replaces it.
        const std::string csv = (root_ / "out" / "run.csv").string();
        const result r =
            run({"--engine", "ngspice", "--duration", "0.02", "--csv", csv, "--csv-every", every[e], "--quiet"}, root_);
        ASSERT_EQ(r.status, 0) << r.err;
        const testing_support::csv_table t = testing_support::read_csv_file(csv);
        // Each row's voltage is held until the next row's time, so the last row adds nothing.
        // Writing k + 1 < size also avoids the unsigned wrap that size - 1 would give for an empty
        // table.
        for (std::size_t k = 0; k + 1 < t.rows.size(); ++k) {
            const double dt = t.at(k + 1, "call.sim_time [s]") - t.at(k, "call.sim_time [s]");
            for (int p = 0; p < 3; ++p) {
                // In the thinned CSV dt also spans the rows left out, so the totals agree when a
                // kept row carries the mean voltage up to the next kept one: 300 V for 2 us and
                // then -300 V for 1 us must appear as 100 V over 3 us.
                vs[e][p] += t.at(k, legs[p]) * dt;
            }
        }
    }
    for (int p = 0; p < 3; ++p) {
        // The tolerance leaves room for rounding in the sums, but not for a voltage sampled at a
        // single point in place of the mean.
        EXPECT_NEAR(vs[1][p], vs[0][p], 1e-12) << legs[p] << " [V s]";
        // Rules out an empty agreement, in which both sums match only because they are zero.
        EXPECT_GT(std::fabs(vs[0][p]), 1e-3) << legs[p];
    }
}

}  // namespace
