// converter_sim against hostile inputs, end to end: a netlist that tries to
// run a command or read a device, outputs aimed at what must not be
// replaced, broken and crashing block libraries, runaway and non-finite
// runs, and what ends a run from outside. Every case runs converter_sim in
// a scratch folder of its own (also its HOME and TMPDIR) and checks its
// exit code, its message, that no summary is printed from a failed run,
// and that nothing in the folder changed other than the outputs a
// successful case writes: no command ran (the marker file a hostile
// netlist tries to make never appears) and no file was written.
#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/hostile_run.h"
#include "support/sanitizers.h"
#include "support/scratch_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::hostile_options;
using testing_support::hostile_result;
using testing_support::scratch_dir;

// The cases below pair this code with runs that were refused or stopped for what they met, and
// EXIT_USAGE with arguments that were rejected. A run ended by a signal has neither: its case
// expects -1 and names the signal in killed_by.
constexpr int EXIT_RUN_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr const char* STAR = "ra leg_a n 10\nrb leg_b n 10\nrc leg_c n 10\n";
// Seconds of simulated time. The test blocks that misbehave at 10 ms do so halfway through such a
// run, after many good calls.
constexpr const char* SHORT_RUN = "0.02";

// The netlist cases also run on a power stage (--power-stage): its first
// three lines then take the place of the star's, the bridge in an include.
bool stage_mode = false;
constexpr const char* STAGE_HEAD = ".include bridge.cir\nvsrc src dc_n {vdc}\nrsrc src dc_p 0.1\n";
// Two capacitors in series share vdc, each starting at vdc/2. The subcircuit leg2 is one
// half-bridge: two switches, each with a diode in the opposite direction across it. It is placed
// three times, once per phase.
constexpr const char* BRIDGE = "c1 dc_p 0 1m ic={vdc/2}\nc2 0 dc_n 1m ic={vdc/2}\n"
                               ".model sw sw(vt=0.5 vh=0 ron=1m roff=1meg)\n.model dsw d(is=1e-12 rs=1m)\n"
                               ".subckt leg2 p n out g1 g2\ns1 p out g1 0 sw\nd1 out p dsw\n"
                               "s2 out n g2 0 sw\nd2 n out dsw\n.ends\n"
                               "xa dc_p dc_n phase_a gate_a1 gate_a2 leg2\nxb dc_p dc_n phase_b gate_b1 gate_b2 leg2\n"
                               "xc dc_p dc_n phase_c gate_c1 gate_c2 leg2\n";

std::string load_head()
{
    // The setup functions call this when a case runs, not when its table is built, so stage_mode
    // has to hold its value for as long as run_cases() is working.
    return stage_mode ? STAGE_HEAD : STAR;
}

// A case's folder: d/ is the working directory and HOME, d/tmp the
// TMPDIR, d/out where outputs go, d/in the inputs.
struct place {
    // Not owned: the folder belongs to run_cases(), and a place is valid only while that
    // scratch_dir lives. Setup functions take the place as an argument and capture none.
    const scratch_dir& dir;
    std::string d() const { return dir.path().string(); }
    std::string out(const std::string& name) const { return dir.file("out/" + name); }
    std::string in(const std::string& name) const { return dir.file("in/" + name); }
    std::string write_in(const std::string& name, const std::string& text) const
    {
        return dir.write("in/" + name, text);
    }
    // In lower case: ngspice turns a whole command line into lower case.
    std::string marker() const { return dir.file("marker"); }
    std::string shell() const { return "shell touch " + marker() + "\n"; }
    std::string copy_of(const std::string& from, const std::string& name) const
    {
        // A case that aims an output at a library or program, or resizes one, works on this copy,
        // so the file in the build folder is not what it puts at risk.
        fs::copy_file(from, in(name), fs::copy_options::overwrite_existing);
        return in(name);
    }
};

// The tables fill this aggregate by position, so the order of the fields is part of every row. A
// new field belongs at the end and needs a default; one put in the middle would shift the values
// of the longer rows.
struct hostile_case {
    std::string name;
    // Runs before the folder is recorded, so the files it makes count as the starting state and
    // not as changes.
    std::function<std::vector<std::string>(const place&)> setup;  // makes its files, returns the arguments
    int exit_code;
    // Looked for as a part of stderr, not as the whole of it. An empty string is found in any
    // text, so a case with "" checks nothing here.
    std::string message;                 // on stderr ("{d}" stands for the folder)
    // Compared as whole strings with the recorded changes, so a folder name does not cover the
    // files in it. A listed path may be added or altered, but the case does not fail if it stays
    // as it was.
    std::vector<std::string> may_change = {};  // paths below the folder that a successful case writes
    // Making a device node needs root. Without root such a case is left out, which run_cases()
    // turns into a failure on a CI run.
    bool needs_root = false;
    // Such a case is passed over without a word in a build that has no ngspice engine.
    bool needs_ngspice = false;
    // Called after the setup and after the working directory is set, so it can change any option,
    // the working directory included. When it is null the options keep their defaults.
    std::function<void(hostile_options&, const place&)> tweak = nullptr;
    // With 0 the run has to end by itself: a crash of converter_sim then fails the case even if
    // its message was right.
    int killed_by = 0;  // the signal that ends the run (exit_code is then -1)
    // Called after the setup, so it can name a program that the setup has just copied into the
    // folder.
    std::function<std::string(const place&)> program = nullptr;  // another converter_sim than the build's
    // The search respects upper and lower case, so the text must be given in the form in which a
    // message would quote it.
    std::string never_said = {};  // text that must not appear on stderr or stdout (when not empty)
    // More to check of the result (e.g. standard output against a well-behaved run's).
    std::function<void(const hostile_result&, const place&)> check = nullptr;
};

// Messages stay a few lines long, whatever a netlist holds.
constexpr std::size_t MAX_MESSAGE_BYTES = 2000;

std::string in_dir(std::string text, const std::string& dir)
{
    // The search goes on behind the inserted path. A folder whose own name held "{d}" would
    // otherwise be replaced again and again without end.
    for (std::size_t k = text.find("{d}"); k != std::string::npos; k = text.find("{d}", k + dir.size())) {
        text.replace(k, 3, dir);
    }
    return text;
}

// The converter_sim under test: this build's, or the one DQ_HOSTILE_PROGRAM
// names (to show that a case fails on another converter_sim, e.g. an older
// one).
std::string build_program()
{
    // A variable that is set but empty counts as not set, so clearing it in a script brings back
    // this build's program.
    const char* other = std::getenv("DQ_HOSTILE_PROGRAM");
    return other && *other ? std::string(other) : std::string(DQ_CONVERTER_SIM);
}

// Gives the arguments of an ngspice run on one file. In stage_mode the file is passed as a power
// stage with a two-level topology instead of as a load netlist, so one table of cases serves both.
// The arguments in more go last.
std::vector<std::string> ngspice_run(const std::string& netlist, std::vector<std::string> more = {})
{
    std::vector<std::string> args{"--engine", "ngspice", "--duration", SHORT_RUN, "--netlist", netlist};
    if (stage_mode) {
        args = {"--engine", "ngspice", "--duration", SHORT_RUN, "--power-stage", netlist, "--topology", "two-level"};
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs each case in a new folder: setup, tweak, record of the folder, run, checks. The checks are
// EXPECTs, which do not leave the function, so one failing case still lets the others run;
// SCOPED_TRACE puts the case's name on each failure.
void run_cases(const std::vector<hostile_case>& cases)
{
    bool skipped_root = false;
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is skipped rather than failed at once, so that a developer without root still
        // gets the results of the others. The flag carries the fact to the end of the loop.
        if (c.needs_root && !testing_support::is_root()) {
            skipped_root = true;
            continue;
        }
#if !DQ_HAVE_NGSPICE
        if (c.needs_ngspice) {
            continue;
        }
#endif
        // The harness gets its own folder for what it captures. Inside the case's folder those
        // files would show up as changes made by the run.
        const scratch_dir capture("hostile_capture");
        const scratch_dir dir("hostile");
        // Made before the folder is recorded, so that these three directories are not reported as
        // new.
        for (const char* sub : {"tmp", "out", "in"}) {
            fs::create_directories(dir.path() / sub);
        }
        const place p{dir};
        const std::vector<std::string> args = c.setup(p);
        hostile_options o;
        o.cwd = dir.path();
        if (c.tweak) {
            c.tweak(o, p);
        }
        // This has to come after the setup and the tweak, which may both create files, and before
        // the run. From here on every difference is put down to converter_sim.
        const testing_support::tree_snapshot before = testing_support::snapshot(dir.path());
        const std::string program = c.program ? c.program(p) : build_program();
        const hostile_result r = testing_support::run_hostile(program, args, capture.path(), o);
        EXPECT_FALSE(r.timed_out) << "hung";
        // With killed_by at 0 this demands a normal end. A signal case demands the signal itself,
        // so a program that catches SIGTERM and then exits with a code of its own fails here.
        EXPECT_EQ(r.term_signal, c.killed_by) << "ended by signal " << r.term_signal << "; stderr: " << r.err;
        EXPECT_EQ(r.exit_code, c.exit_code) << "stderr: " << r.err;
        // The folder's name differs from run to run, so it is put into the expected text only now.
        // The quoted stderr is cut to 4000 characters to keep a failure readable when a message
        // has swollen to megabytes.
        EXPECT_NE(r.err.find(in_dir(c.message, p.d())), std::string::npos) << "stderr: " << r.err.substr(0, 4000);
        // The bound holds for successful runs too. It is what catches a message that repeats a 10
        // MB name in full, even when the expected words are also in it.
        EXPECT_LE(r.err.size(), MAX_MESSAGE_BYTES) << "stderr: " << r.err.substr(0, 4000);
        if (!c.never_said.empty()) {
            EXPECT_EQ((r.err + r.out).find(c.never_said), std::string::npos) << "said: " << r.err << r.out;
        }
        if (c.exit_code != 0) {
            // These two words, with two spaces between them, are looked for as the mark of a
            // printed summary. A successful case is not checked for them, since it may or may not
            // print one.
            EXPECT_EQ(r.out.find("stage  time"), std::string::npos) << "printed a summary: " << r.out;
        }
        // Checked apart from the list of changes, so that a command that ran is named as such and
        // no may_change entry can excuse it.
        EXPECT_FALSE(fs::exists(p.marker())) << "a command ran";
        std::vector<std::string> unexpected;
        for (const std::string& change : testing_support::changes(before, testing_support::snapshot(dir.path()))) {
            bool allowed = false;
            for (const std::string& m : c.may_change) {
                // A change is a mark, a space and the path below the folder: "+ " for a new file
                // and "~ " for an altered one. With "in/real.csv" allowed, "~ in/real.csv" passes,
                // while a change with another mark or path is unexpected.
                allowed = allowed || change == "+ " + m || change == "~ " + m;
            }
            if (!allowed) {
                unexpected.push_back(change);
            }
        }
        EXPECT_TRUE(unexpected.empty()) << "changed in the folder: " << ::testing::PrintToString(unexpected);
        // Called last, while both folders still exist, so a check may read files through the place
        // as well as the captured output.
        if (c.check) {
            c.check(r, p);
        }
    }
    // Elsewhere a missing root only means fewer cases. On CI it would hide them for good behind a
    // green result, so there it fails, once for the whole table.
    if (skipped_root && testing_support::ci_run()) {
        ADD_FAILURE() << "cases that make device nodes need root; with CI=true they must run";
    }
}

// ---- netlist names that stand for the engine's vectors, options split at
// commas, and messages that quote little and nothing of a private file ------

std::vector<hostile_case> netlist_name_cases()
{
    const auto top = [](const std::string& tail) {
        return [tail](const place& p) { return ngspice_run(p.write_in("load.cir", load_head() + tail)); };
    };
    const auto private_include = [](const std::string& inner) {
        return [inner](const place& p) {
            ::chmod(p.write_in("secret.cir", inner).c_str(), 0600);
            return ngspice_run(p.write_in("load.cir", load_head() + ".include secret.cir\n"));
        };
    };
    // 10 << 20 is 10,485,760 characters. The card in the table has a dot in front, hence the
    // 10485761 bytes in its expected message. The include case matches only the digits "10485",
    // which leaves the last three open.
    const std::string big(10u << 20, 'x');
    std::vector<hostile_case> c = {
        {"a node named vleg_a#branch", top("rx leg_a vleg_a#branch 1\nlx vleg_a#branch n 1m\n"), EXIT_RUN_FAILED,
         "line 4: 'vleg_a#branch': a name with '#' stands for one of ngspice's own vectors"},
        {"a node named time", top("rx leg_a time 1\n"), EXIT_RUN_FAILED, "'time' is the name of ngspice's time vector"},
        {"an option after a comma", top(".option abstol=1e-12,interp\n"), EXIT_RUN_FAILED,
         "line 4: '.option interp' does not belong in a load netlist"},
        {"a 10 MB card name", top("." + big + "\n"), EXIT_RUN_FAILED, "... (10485761 bytes)' does not belong"},
        {"a 10 MB include name", top(".include " + big + "\n"), EXIT_RUN_FAILED, "... (10485"},
        {"a refused card of a private include", private_include("news:$y$SECRETHASH:20228:0:99999:7:::\n"),
         EXIT_RUN_FAILED, "secret.cir', line 1 (included from '{d}/in/load.cir', line 4): the card is not taken",
         {}, false, true, nullptr, 0, nullptr, "SECRETHASH"},
        {"ngspice quoting a private include", private_include("qsecrethash 0 0 0 nomodel\n"), EXIT_RUN_FAILED,
         "(ngspice's messages are not quoted: the netlist includes '{d}/in/secret.cir', which not everyone may read",
         {}, false, true, nullptr, 0, nullptr, "secrethash"},
    };
    // Set here for the whole table, so a row need not spell out the fields before this one and a
    // new row cannot forget it.
    for (hostile_case& h : c) {
        h.needs_ngspice = true;
    }
    return c;
}

// ---- netlists that try to run a command or read what is not a netlist ---------------

std::vector<hostile_case> netlist_cases()
{
    // Writes the same text under both names, so a card may be an .include of inc.cir or a .lib of
    // models.lib. The folder's path goes into the text here because it is not known before the
    // setup runs.
    const auto with_include = [](const std::string& card, const std::string& inner) {
        return [card, inner](const place& p) {
            p.write_in("inc.cir", in_dir(inner, p.d()));
            p.write_in("models.lib", in_dir(inner, p.d()));
            return ngspice_run(p.write_in("load.cir", load_head() + card + "\n"));
        };
    };
    // Like the helper of the same name in netlist_name_cases(), but the tail may also name the
    // folder as {d}.
    const auto top = [](const std::string& tail) {
        return [tail](const place& p) { return ngspice_run(p.write_in("load.cir", load_head() + in_dir(tail, p.d()))); };
    };
    const std::string control = ".control\nshell touch {d}/marker\n.endc\n";
    std::vector<hostile_case> c = {
        {".control in an .include", with_include(".include inc.cir", control), EXIT_RUN_FAILED,
         "included file '{d}/in/inc.cir', line 1 (included from '{d}/in/load.cir', line 4): '.control' does not belong"},
        {".control in a .lib section", with_include(".lib models.lib fast", ".lib fast\n" + control + ".endl\n"),
         EXIT_RUN_FAILED, "included file '{d}/in/models.lib', line 2"},
        {".controls in the netlist", top(".controls\nshell touch {d}/marker\n.endcs\n"), EXIT_RUN_FAILED,
         "netlist '{d}/in/load.cir', line 4: '.controls' does not belong"},
        {".control_ in the netlist", top(".control_\nshell touch {d}/marker\n.endc_\n"), EXIT_RUN_FAILED,
         "line 4: '.control_' does not belong"},
        {".incl", with_include(".incl inc.cir", control), EXIT_RUN_FAILED, "'.control' does not belong"},
        {".includex", with_include(".includex inc.cir", control), EXIT_RUN_FAILED, "'.control' does not belong"},
        {"*# command line", top("*#shell touch {d}/marker\n"), EXIT_RUN_FAILED,
         "'*#' starts an ngspice command line"},
        {"$# command line", top("$#shell touch {d}/marker\n"), EXIT_RUN_FAILED,
         "'$#' starts an ngspice command line"},
        {"filesource model", top("a1 %v([leg_a n]) src\n.model src filesource(file=\"{d}/in/x.txt\")\n"),
         EXIT_RUN_FAILED, "does not belong"},
        {".option that writes", top(".options rawfile={d}/marker\n"), EXIT_RUN_FAILED,
         "'.options rawfile' does not belong"},
        {".meas", top(".meas tran x max v(leg_a)\n"), EXIT_RUN_FAILED, "'.meas' does not belong"},
        {"included FIFO",
         [](const place& p) {
             // Opening a FIFO for reading blocks until someone opens it for writing, and here
             // nobody does. A program that opened it before looking at its type would hang and be
             // reported as such.
             testing_support::make_fifo(p.in("pipe.cir"));
             return ngspice_run(p.write_in("load.cir", load_head() + ".include pipe.cir\n"));
         },
         EXIT_RUN_FAILED, "cannot include '{d}/in/pipe.cir': it is a FIFO (named pipe), not a regular file"},
        {"a file that includes itself",
         [](const place& p) { return ngspice_run(p.write_in("load.cir", load_head() + ".include load.cir\n")); },
         EXIT_RUN_FAILED, "'{d}/in/load.cir' includes itself"},
        {"included directory",
         [](const place& p) {
             // A directory can be opened for reading on Linux and fails only at the read, so the
             // message has to come from a look at the type.
             fs::create_directories(p.in("models"));
             return ngspice_run(p.write_in("load.cir", load_head() + ".include models\n"));
         },
         EXIT_RUN_FAILED, "cannot include '{d}/in/models': it is a directory"},
        {"included /proc/self/mem",
         [](const place& p) {
             // Linux shows this file as a regular one, so a test of the type lets it pass. The
             // failure comes from reading at address 0, where nothing is mapped, which is why the
             // expected words differ from those for a FIFO or a directory.
             return ngspice_run(p.write_in("load.cir", load_head() + ".include /proc/self/mem\n"));
         },
         EXIT_RUN_FAILED, "cannot include '/proc/self/mem': cannot read it"},
        {"the netlist itself a FIFO",
         [](const place& p) {
             // Only the name is used here, without write_in(): writing text to the FIFO would
             // block the test itself.
             testing_support::make_fifo(p.in("load.cir"));
             return ngspice_run(p.in("load.cir"));
         },
         EXIT_RUN_FAILED, "cannot read the netlist '{d}/in/load.cir': it is a FIFO (named pipe)"},
        {"included device",
         [](const place& p) {
             // A device node made in the folder, under the name of a well-known one. If a run
             // replaced or removed it, the comparison of the folder would show it and the system's
             // own node would be untouched.
             testing_support::make_device(p.in("null"));
             return ngspice_run(p.write_in("load.cir", load_head() + ".include null\n"));
         },
         EXIT_RUN_FAILED, "it is a character device", {}, true},
    };
    for (hostile_case& h : c) {
        h.needs_ngspice = true;
    }
    return c;
}

// ---- outputs aimed at what must not be replaced --------------------------------------

std::vector<hostile_case> output_cases()
{
    // Aims --csv at a device node inside the folder, not at the one in /dev. An output written to
    // a temporary file and renamed would replace the node itself, and the comparison of the folder
    // would show that.
    const auto device_csv = [](const char* name) {
        return [name](const place& p) {
            testing_support::make_device(p.in(name));
            return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.in(name)};
        };
    };
    return {
        {"--csv onto a null device", device_csv("null"), EXIT_RUN_FAILED,
         "cannot write '{d}/in/null': it is a character device", {}, true},
        {"--csv through a symlink to a terminal-like device (as /dev/stdout)",
         [](const place& p) {
             // The output's name is a symlink, so a look at the link alone sees no device. The
             // refusal has to come from the file the link leads to.
             testing_support::make_device(p.in("tty"));
             fs::create_symlink(p.in("tty"), p.in("stdout"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.in("stdout")};
         },
         EXIT_RUN_FAILED, "it is a character device: an output replaces only a regular file (to write to standard "
                          "output, give '-')",
         {}, true},
        {"--csv onto a FIFO",
         [](const place& p) {
             // Opening a FIFO for writing blocks while it has no reader, so the type has to be
             // known before the file is opened.
             testing_support::make_fifo(p.in("fifo"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.in("fifo")};
         },
         EXIT_RUN_FAILED, "it is a FIFO (named pipe)"},
        {"--csv onto a socket",
         [](const place& p) {
             testing_support::make_socket(p.in("sock"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.in("sock")};
         },
         EXIT_RUN_FAILED, "it is a socket"},
        {"--csv onto a read-only file",
         [](const place& p) {
             // Replacing a file by a rename needs write permission on its folder, not on the file,
             // and root may write in spite of the mode. The refusal therefore has to come from
             // looking at the mode, which the message quotes.
             const std::string f = p.write_in("ro.csv", "keep\n");
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", f};
         },
         EXIT_RUN_FAILED, "mode 0444"},
        {"--csv onto the block library",
         [](const place& p) {
             // One file is both the library that is loaded and the target of the output. It is a
             // copy, so the library the other tests use stays whole if the refusal fails.
             const std::string lib = p.copy_of(DQ_BLOCK_PATH, "libblock.so");
             return std::vector<std::string>{"--duration", SHORT_RUN, "--block", lib, "--csv", lib};
         },
         EXIT_RUN_FAILED, "it is the block library '{d}/in/libblock.so'"},
        {"--csv onto a hard link of the block library",
         [](const place& p) {
             // A hard link is a second name for the same file. Comparing paths, even resolved
             // ones, does not find it; the file's identity (device and inode) does.
             const std::string lib = p.copy_of(DQ_BLOCK_PATH, "libblock.so");
             fs::create_hard_link(lib, p.in("other-name.so"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--block", lib, "--csv", p.in("other-name.so")};
         },
         EXIT_RUN_FAILED, "it is the block library"},
        {"--csv onto the netlist",
         [](const place& p) {
             // Always the star, whatever stage_mode says, since the message names a netlist. This
             // table is run only as load netlists.
             const std::string net = p.write_in("load.cir", STAR);
             return ngspice_run(net, {"--csv", net});
         },
         EXIT_RUN_FAILED, "it is the netlist '{d}/in/load.cir'", {}, false, true},
        {"--csv onto an included file",
         [](const place& p) {
             // The star is split over two files and is complete when both are read. The output's
             // target is not named on the command line as an input, so the clash is known only
             // once the netlist's includes are known.
             p.write_in("part.cir", "rc leg_c n 10\n");
             const std::string net = p.write_in("load.cir", "ra leg_a n 10\nrb leg_b n 10\n.include part.cir\n");
             return ngspice_run(net, {"--csv", p.in("part.cir")});
         },
         EXIT_RUN_FAILED, "it is an included netlist file '{d}/in/part.cir'", {}, false, true},
        {"--csv onto the program itself (a copy run from the folder)",
         [](const place& p) {
             // The copy is also what runs, through the program field at the end of this row, so
             // the link in the folder is a second name of the running program. The block library
             // is given explicitly from the build.
             const std::string exe = p.copy_of(DQ_CONVERTER_SIM, "converter_sim");
             fs::create_hard_link(exe, p.in("sim-link"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--block", DQ_BLOCK_PATH, "--csv",
                                             p.in("sim-link")};
         },
         EXIT_RUN_FAILED, "it is the program itself", {}, false, false, nullptr, 0,
         [](const place& p) { return p.in("converter_sim"); }},
        {"--csv and --plot onto one file through a symlink",
         [](const place& p) {
             // The link's target is relative to out/ and does not exist yet. There are no two
             // files to compare, so the clash has to be found by following the link to the name it
             // would have.
             fs::create_symlink("run.csv", p.out("link.png"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.out("run.csv"), "--plot",
                                             p.out("link.png")};
         },
         EXIT_RUN_FAILED, "--csv and --plot name the same file"},
        {"--csv through a symlink writes its target and keeps the symlink",
         [](const place& p) {
             // The only case here that succeeds. in/real.csv may change, but out/run.csv is not in
             // the list, so a run that replaced the symlink by a regular file would fail the case.
             p.write_in("real.csv", "old\n");
             fs::create_symlink(p.in("real.csv"), p.out("run.csv"));
             return std::vector<std::string>{"--duration", SHORT_RUN, "--model", "averaged", "--csv",
                                             p.out("run.csv"), "--csv-every", "100"};
         },
         0, "", {"in/real.csv"}},
    };
}

// ---- block libraries that are broken, or crash ---------------------------------------

// A copy of the block library whose dynamic section points its string
// table far outside the file: the dynamic loader faults reading it.
std::string damaged_dynamic_section(const place& p)
{
    // Works on the bytes in memory: from the ELF header to the program headers, from there to the
    // dynamic segment, and in it to the DT_STRTAB entry. All sizes and headers stay as they were,
    // so unlike the cut libraries this one looks complete.
    std::string b = testing_support::slurp(DQ_BLOCK_PATH);
    Elf64_Ehdr eh;
    // The structures are copied out with memcpy because a string's buffer promises no alignment
    // for them and casting the pointer would break the aliasing rules.
    std::memcpy(&eh, b.data(), sizeof eh);
    for (int k = 0; k < eh.e_phnum; ++k) {
        Elf64_Phdr ph;
        std::memcpy(&ph, b.data() + eh.e_phoff + static_cast<std::size_t>(k) * sizeof ph, sizeof ph);
        // The test of the type stands in the loop's condition, so other segments are passed over
        // without a step. An entry is read only if it lies wholly within the segment's bytes in
        // the file.
        for (std::size_t off = ph.p_offset; ph.p_type == PT_DYNAMIC && off + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz;
             off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, b.data() + off, sizeof d);
            if (d.d_tag == DT_STRTAB) {
                d.d_un.d_ptr = 0x7fff00000000ULL;
                // d is a copy, so the change has to be put back into the buffer. The loop does not
                // stop at the first match.
                std::memcpy(&b[off], &d, sizeof d);
            }
        }
    }
    return p.dir.write("in/damaged.so", b);
}

std::vector<hostile_case> library_cases()
{
    std::vector<hostile_case> c;
    // The step is 11288 / 19 = 594 in whole numbers, so the lengths run 1000, 1594, ... up to
    // 12286: 20 cases that cut the file at different places in its headers and sections.
    for (std::size_t length = 1000; length <= 12288; length += (12288 - 1000) / 19) {
        c.push_back({"block library cut to " + std::to_string(length) + " bytes",
                     [length](const place& p) {
                         std::string b = testing_support::slurp(DQ_BLOCK_PATH);
                         // The smaller of the two lengths is taken because resize() would
                         // otherwise fill a short library up with zero bytes instead of cutting
                         // it.
                         b.resize(std::min(length, b.size()));
                         return std::vector<std::string>{"--duration", SHORT_RUN, "--block", p.write_in("cut.so", b),
                                                         "--csv", p.out("run.csv")};
                     },
                     EXIT_RUN_FAILED, "cannot load block '{d}/in/cut.so': not a loadable library"});
    }
    // Gives a setup for a library that is used where it lies. out/run.csv is in no may_change list
    // here, so a failed run that left even an empty CSV fails its case.
    const auto block = [](const std::string& path) {
        return [path](const place& p) {
            return std::vector<std::string>{"--duration", SHORT_RUN, "--block", path, "--csv", p.out("run.csv")};
        };
    };
    c.push_back({"block library with a damaged dynamic section",
                 [](const place& p) {
                     // The damaged file is written during the setup and so belongs to the starting
                     // state. Its crash has to happen in a child process: if converter_sim itself
                     // died, the check on term_signal would fail.
                     return std::vector<std::string>{"--duration", SHORT_RUN, "--block", damaged_dynamic_section(p),
                                                     "--csv", p.out("run.csv")};
                 },
                 EXIT_RUN_FAILED, "cannot load block '{d}/in/damaged.so': loading it crashed a child process with SIGSEGV"});
    c.push_back({"block that crashes while loading", block(DQ_MISBEHAVING_CRASH_ON_LOAD), EXIT_RUN_FAILED,
                 "loading it crashed a child process with SIGSEGV"});
    c.push_back({"block library that is a FIFO",
                 [](const place& p) {
                     // Loading a library means opening it, and opening a FIFO without a writer
                     // blocks, so the file's type has to be checked first.
                     testing_support::make_fifo(p.in("fifo.so"));
                     return std::vector<std::string>{"--duration", SHORT_RUN, "--block", p.in("fifo.so"), "--csv",
                                                     p.out("run.csv")};
                 },
                 EXIT_RUN_FAILED, "cannot load block '{d}/in/fifo.so': not a regular file"});
    // Each row is used twice, as a part of the case's name and as the end of its expected message,
    // after the quoted path of the block. The time is 0.01 s in all of them, which also pins down
    // which call gets the blame.
    const struct {
        const char* path;
        const char* what;
    } crashes[] = {
        {DQ_MISBEHAVING_SEGV_ON_CALL_AT_10MS, "crashed at t = 0.01 s (simulated) with SIGSEGV"},
        {DQ_MISBEHAVING_BUS_ON_CALL_AT_10MS, "crashed at t = 0.01 s (simulated) with SIGBUS"},
        {DQ_MISBEHAVING_ABORT_ON_CALL_AT_10MS, "crashed at t = 0.01 s (simulated) with SIGABRT"},
        {DQ_MISBEHAVING_WRITE_PAST_OUTPUTS_AT_10MS, "wrote beyond its last output slot 22 (1 slot past the vector) at "
                                                    "t = 0.01 s"},
        {DQ_MISBEHAVING_WRITE_INPUTS_AT_10MS, "wrote into its input slot 2 (ib) at t = 0.01 s"},
    };
    for (const auto& k : crashes) {
        c.push_back({std::string("block: ") + k.what, block(k.path), EXIT_RUN_FAILED,
                     std::string("the block '") + k.path + "' " + k.what});
    }
    return c;
}

// ---- runaway and non-finite runs, exit codes -----------------------------------------

std::vector<hostile_case> run_cases_table()
{
    // Adds a CSV output to the arguments, so that a run that is refused or stopped also has to
    // show that it left no file.
    const auto args = [](std::vector<std::string> a) {
        return [a](const place& p) {
            std::vector<std::string> out = a;
            out.push_back("--csv");
            out.push_back(p.out("run.csv"));
            return out;
        };
    };
    // 1e9 s at 100 s a step is only 1e7 host steps, so that row meets the limit on carrier periods
    // instead. 1.7e308 is still a finite double and passes as an argument; the overflow comes in
    // the run. 1e+296 is finite too, but its square is not, while that of 1e+150 is. The row
    // without a value has its own setup, since args() would append --csv right behind --step.
    return {
        {"a host step that crosses a million carrier periods", args({"--duration", "1e9", "--step", "100"}),
         EXIT_USAGE, "carrier periods"},
        {"10^15 host steps", args({"--duration", "1e9"}), EXIT_USAGE, "host steps"},
        {"ngspice smallest step", args({"--engine", "ngspice", "--max-step", "1e-20"}), EXIT_USAGE, "--max-step",
         {}, false, true},
        {"ngspice time points", args({"--engine", "ngspice", "--duration", "1e6"}), EXIT_USAGE, "time points", {},
         false, true},
        {"vdc 1.7e308", args({"--vdc", "1.7e308", "--duration", SHORT_RUN}), EXIT_RUN_FAILED,
         "the run stopped at t = 1e-06 s (simulated): the phase current ia is inf"},
        {"R 0, L 1e-300", args({"--r", "0", "--l", "1e-300", "--duration", SHORT_RUN}), EXIT_RUN_FAILED,
         "(simulated): the phase current ia is 1e+296 A, beyond the 1e+150 A the analysis can take"},
        {"a block that returns NaN", args({"--block", DQ_MISBEHAVING_NAN_OUTPUTS_AT_10MS, "--duration", SHORT_RUN}),
         EXIT_RUN_FAILED, "the run stopped at t = 0.01 s (simulated): the block's output upper_count_a is nan"},
        {"a block that returns NaN, ngspice",
         args({"--engine", "ngspice", "--block", DQ_MISBEHAVING_NAN_OUTPUTS_AT_10MS, "--duration", SHORT_RUN}),
         EXIT_RUN_FAILED, "(simulated): the block's output upper_count_a is nan", {}, false, true},
        {"unknown option", args({"--bogus"}), EXIT_USAGE, "--bogus"},
        {"a value that is not a number", args({"--step", "abc"}), EXIT_USAGE, "--step"},
        {"an option without its value", [](const place&) { return std::vector<std::string>{"--step"}; }, EXIT_USAGE,
         "--step"},
        {"a value out of range", args({"--step", "0"}), EXIT_USAGE, "step must be positive"},
    };
}

// ---- what ends a run from outside ----------------------------------------------------

std::vector<hostile_case> ending_cases()
{
    // Thirty simulated seconds keep the run busy when the signal arrives. The old plot has to
    // survive unchanged and out/run.csv must not appear, as no change is allowed.
    const auto long_run = [](const place& p) {
        p.write_in("old.png", "keep\n");
        return std::vector<std::string>{"--duration", "30", "--csv", p.out("run.csv"), "--plot", p.in("old.png")};
    };
    // Sends the signal 300,000 us, or 0.3 s, after the start.
    const auto signal_once_running = [](int sig) {
        return [sig](hostile_options& o, const place&) {
            o.signal = sig;
            o.signal_after_us = 300000;
        };
    };
    // A signal case expects exit code -1, an empty message and the signal in killed_by. SIGKILL
    // cannot be caught, so no clean-up code in the killed process can account for an unchanged
    // folder there.
    return {
        {"SIGQUIT", long_run, -1, "", {}, false, false, signal_once_running(SIGQUIT), SIGQUIT},
        {"SIGKILL", long_run, -1, "", {}, false, false, signal_once_running(SIGKILL), SIGKILL},
        {"SIGTERM", long_run, -1, "", {}, false, false, signal_once_running(SIGTERM), SIGTERM},
        {"SIGINT while ngspice starts",
         [](const place& p) {
             return std::vector<std::string>{"--engine", "ngspice", "--duration", "5", "--csv", p.out("run.csv")};
         },
         -1, "", {}, false, true,
         [](hostile_options& o, const place&) {
             // 20 ms after the start instead of 300, to reach the time in which the engine is
             // being set up.
             o.signal = SIGINT;
             o.signal_after_us = 20000;
         },
         SIGINT},
        {"the CSV to a closed standard output",
         [](const place& p) {
             // The CSV goes to a pipe that nobody reads, and a plot is asked for as well. When the
             // stream fails, the plot must not be left behind as the only output.
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", "-", "--plot", p.out("run.png")};
         },
         EXIT_RUN_FAILED, "cannot write to standard output: its reader has gone (broken pipe)", {}, false, false,
         [](hostile_options& o, const place&) { o.stdout_closed_pipe = true; }},
        {"the summary to a closed standard output",
         [](const place& p) {
             // The CSV could be written here; only the summary has nowhere to go. The case allows
             // no change, so a report that fails must also keep the CSV from appearing.
             return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.out("run.csv")};
         },
         EXIT_RUN_FAILED, "cannot write the report to its stream: its reader has gone (broken pipe)", {}, false, false,
         [](hostile_options& o, const place&) { o.stdout_closed_pipe = true; }},
    };
}

// ---- what the block and ngspice do inside the worker -------------------------------------

// standard output of converter_sim with another block, as a well-behaved
// run gives it (the line that names the block dropped).
std::string stdout_with(const std::string& block, std::vector<std::string> args)
{
    // This second run has its own folders. It is called from a case's check, when the case's
    // folder has been compared already, and must not mix its files with those.
    const scratch_dir capture("hostile_capture");
    const scratch_dir dir("hostile");
    fs::create_directories(dir.path() / "tmp");
    args.push_back("--block");
    args.push_back(block);
    hostile_options o;
    o.cwd = dir.path();
    const hostile_result r = testing_support::run_hostile(build_program(), args, capture.path(), o);
    // A reference run that fails is reported here with its stderr, so a difference found by the
    // caller is not mistaken for an effect of the block under test.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::string without_block_line(const std::string& text)
{
    // Cuts from the first "block: " to the end of that line. Two runs with different libraries
    // differ there by name, so both texts go through this before they are compared. Text without
    // such a line comes back unchanged.
    const std::size_t at = text.find("block: ");
    return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

// Nested definitions, one inside the other, `depth` deep.
std::string nested_subcircuits(int depth)
{
    // For depth 2 this gives the star, .subckt s1, .subckt s2, one resistor, .ends s2 and .ends
    // s1. Nothing places an instance of them, so only the reading of the definitions is put to the
    // test.
    std::string t = STAR;
    for (int k = 1; k <= depth; ++k) {
        t += ".subckt s" + std::to_string(k) + " a b\n";
    }
    t += "r1 a b 1\n";
    // Counts down because the innermost definition has to be closed first.
    for (int k = depth; k >= 1; --k) {
        t += ".ends s" + std::to_string(k) + "\n";
    }
    return t;
}

// `levels` subcircuits of three instances of the one below: 3^levels resistors.
std::string exploding_subcircuits(int levels)
{
    // The text grows by a few lines per level while the circuit triples. With 22 levels it stands
    // for 3^22 = 31,381,059,609 resistors. The third leg is left out here because the top instance
    // x0 takes its place.
    std::string t = "ra leg_a n 10\nrb leg_b n 10\n.subckt l0 a b\nr1 a b 1\n.ends l0\n";
    for (int k = 1; k <= levels; ++k) {
        const std::string below = "l" + std::to_string(k - 1);
        t += ".subckt l" + std::to_string(k) + " a b\nx1 a b " + below + "\nx2 a b " + below + "\nx3 a b " + below +
             "\n.ends l" + std::to_string(k) + "\n";
    }
    return t + "x0 leg_c n l" + std::to_string(levels) + "\n";
}

std::string long_parameter_card(int lines)
{
    // One logical card: each line that starts with '+' continues the one before. The first line
    // holds p0, so the loop starts at 1 and the card has exactly the asked number of lines, p0 to
    // p99999 for 100,000.
    std::string t = std::string(STAR) + ".param p0=1\n";
    for (int k = 1; k < lines; ++k) {
        t += "+ p" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    }
    return t;
}

// The cases in which foreign code, a block or ngspice, misbehaves while it runs. Each failure has
// to become a message that names the culprit and the moment, with the old outputs left alone; the
// blocks that only print or change the rounding mode have to leave the results as they were.
std::vector<hostile_case> contained_cases()
{
    // Asks for two outputs, one of which exists already. After a failure run.csv must still hold
    // its old text and run.json must not exist; either change would be unexpected.
    const auto block = [](const std::string& path, std::vector<std::string> more = {}) {
        return [path, more](const place& p) {
            std::vector<std::string> a{"--duration", SHORT_RUN, "--block", path, "--csv", p.out("run.csv"),
                                       "--summary-json", p.out("run.json")};
            a.insert(a.end(), more.begin(), more.end());
            p.dir.write("out/run.csv", "old csv\n");
            return a;
        };
    };
    // Takes a function instead of the text, so the large netlists are built when their case runs
    // and not at all when it is skipped. The old CSV serves as in block().
    const auto netlist = [](std::function<std::string()> text, std::vector<std::string> more = {}) {
        return [text, more](const place& p) {
            p.dir.write("out/run.csv", "old csv\n");
            std::vector<std::string> a = ngspice_run(p.write_in("load.cir", text()), {"--csv", p.out("run.csv")});
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
    };
    const std::string b = "the block '";
    // The last output slot is 22, so slot 31 lies 31 - 22 = 9 slots past it and slot 40 lies 18
    // past, as the messages say. Those two hit the guard page and crash on the spot, unlike the
    // write one slot past the vector in library_cases().
    std::vector<hostile_case> c = {
        {"a block that calls exit(0) in a call", block(DQ_MISBEHAVING_EXIT0_ON_CALL_AT_10MS), EXIT_RUN_FAILED,
         b + DQ_MISBEHAVING_EXIT0_ON_CALL_AT_10MS +
             "' ended the process with exit status 0 during its call at t = 0.01 s (simulated)"},
        {"a block that calls _exit(0) in a call", block(DQ_MISBEHAVING_UNDERSCORE_EXIT0_ON_CALL_AT_10MS),
         EXIT_RUN_FAILED,
         b + DQ_MISBEHAVING_UNDERSCORE_EXIT0_ON_CALL_AT_10MS +
             "' ended the process with exit status 0 during its call at t = 0.01 s (simulated)"},
        {"a block whose constructor exits outside the trial load", block(DQ_MISBEHAVING_EXIT0_OUTSIDE_PROBE),
         EXIT_RUN_FAILED,
         b + DQ_MISBEHAVING_EXIT0_OUTSIDE_PROBE +
             "' ended the process with exit status 0 while it was loaded (in its constructors)"},
        {"a block that forks", block(DQ_MISBEHAVING_FORK_ON_CALL_AT_10MS), EXIT_RUN_FAILED,
         b + DQ_MISBEHAVING_FORK_ON_CALL_AT_10MS +
             "' started a process of its own (fork) during its call at t = 0.01 s (simulated)"},
        {"a block with its own SIGSEGV handler that crashes", block(DQ_MISBEHAVING_OWN_SEGV_HANDLER_ON_CALL_AT_10MS),
         EXIT_RUN_FAILED, b + DQ_MISBEHAVING_OWN_SEGV_HANDLER_ON_CALL_AT_10MS + "' crashed at t = 0.01 s (simulated) with SIGSEGV"},
        {"a block that spins forever, --timeout 1.5", block(DQ_MISBEHAVING_SPIN_ON_CALL_AT_10MS, {"--timeout", "1.5"}),
         EXIT_RUN_FAILED,
         "the run did not finish within --timeout 1.5 s: stopped during its call at t = 0.01 s (simulated) (the block '"},
        // The bound of one call without --timeout (5 s).
        {"a block that spins forever", block(DQ_MISBEHAVING_SPIN_ON_CALL_AT_10MS), EXIT_RUN_FAILED,
         b + DQ_MISBEHAVING_SPIN_ON_CALL_AT_10MS + "' did not return from its call at t = 0.01 s (simulated) within 5 s"},
        {"a block that writes output slot 31", block(DQ_MISBEHAVING_WRITE_SLOT_31_AT_10MS), EXIT_RUN_FAILED,
         b + DQ_MISBEHAVING_WRITE_SLOT_31_AT_10MS +
             "' crashed at t = 0.01 s (simulated) with SIGSEGV (invalid memory access): an access to output slot 31, "
             "9 slots past the end of the vector, hit its guard page"},
        {"a block that writes output slot 40", block(DQ_MISBEHAVING_WRITE_SLOT_40_AT_10MS), EXIT_RUN_FAILED,
         "an access to output slot 40, 18 slots past the end of the vector, hit its guard page"},
        {"a block file of 65 MiB (sparse)",
         [](const place& p) {
             const std::string big = p.copy_of(DQ_BLOCK_PATH, "big.so");
             // Extends the copy with a hole that takes no disk space: 65 << 20 is the 68157440
             // bytes in the message. The beginning is still the good library, so its size is the
             // only ground for refusing it.
             fs::resize_file(big, std::uintmax_t{65} << 20);
             return std::vector<std::string>{"--duration", SHORT_RUN, "--block", big, "--csv", p.out("run.csv")};
         },
         EXIT_RUN_FAILED,
         "cannot load block '{d}/in/big.so': the file has 68157440 bytes, more than a block library can have (at "
         "most 64 MiB): refused before it is read"},
    };
    // With "-" the output goes to standard output, the very stream the block prints to. The
    // block's line has to arrive on stderr, where the case looks for its message, and must not be
    // mixed into the CSV or JSON.
    for (const char* out : {"--csv", "--summary-json"}) {
        const std::string option = out;
        c.push_back({"a block that prints, " + option + " -",
                     [option](const place&) {
                         return std::vector<std::string>{"--duration", SHORT_RUN, "--model", "averaged", "--block",
                                                         DQ_MISBEHAVING_PRINT_AT_10MS, option, "-"};
                     },
                     0, "block: called at 0.01", {}, false, false, nullptr, 0, nullptr, {},
                     [option](const hostile_result& r, const place&) {
                         std::string reference =
                             stdout_with(DQ_MISBEHAVING_BEHAVES, {"--duration", SHORT_RUN, "--model", "averaged", option, "-"});
                         // The JSON of two different blocks cannot be equal, so only its frame is
                         // checked: it starts with the brace, ends with the newline and holds none
                         // of the block's text.
                         if (option == "--summary-json") {  // the JSON names the block and its SHA-256
                             EXPECT_EQ(r.out.find("block: "), std::string::npos) << r.out;
                             EXPECT_EQ(r.out.front(), '{');
                             EXPECT_EQ(r.out.back(), '\n');
                             return;
                         }
                         // The CSV does not depend on the block's file, so it has to equal the
                         // well-behaved run's byte for byte. One stray line or one lost row is
                         // enough to fail.
                         EXPECT_EQ(r.out, reference);
                     }});
    }
    c.push_back({"a block that changes the rounding mode",
                 [](const place&) {
                     // The run succeeds and only warns. The check then compares the numbers with a
                     // well-behaved block's: arithmetic that went on in the changed rounding mode
                     // could show up as different digits.
                     return std::vector<std::string>{"--duration", SHORT_RUN, "--model", "averaged", "--block",
                                                     DQ_MISBEHAVING_ROUNDING_ON_CALL};
                 },
                 0,
                 b + DQ_MISBEHAVING_ROUNDING_ON_CALL +
                     "' changed the floating-point controls (rounding, subnormals or traps) in ",
                 {}, false, false, nullptr, 0, nullptr, {},
                 [](const hostile_result& r, const place&) {
                     EXPECT_EQ(without_block_line(r.out),
                               without_block_line(stdout_with(DQ_MISBEHAVING_BEHAVES,
                                                              {"--duration", SHORT_RUN, "--model", "averaged"})));
                 }});
    c.push_back({"a block that changes the rounding mode, ngspice",
                 [](const place&) {
                     // The same block with ngspice as the engine, whose own arithmetic runs
                     // between the calls and would feel a rounding mode that was left changed.
                     return std::vector<std::string>{"--engine", "ngspice", "--duration", SHORT_RUN, "--block",
                                                     DQ_MISBEHAVING_ROUNDING_ON_CALL};
                 },
                 0, "' changed the floating-point controls", {}, false, true, nullptr, 0, nullptr, {},
                 [](const hostile_result& r, const place&) {
                     EXPECT_EQ(without_block_line(r.out),
                               without_block_line(stdout_with(DQ_MISBEHAVING_BEHAVES,
                                                              {"--engine", "ngspice", "--duration", SHORT_RUN})));
                 }});
    // nan stands here because it compares false with any bound, so a test such as "less than zero"
    // alone lets it through. The empty string is an argument that is present but holds no number.
    for (const char* bad : {"-1", "", "nan", "1e10"}) {
        c.push_back({std::string("--timeout '") + bad + "'",
                     [bad](const place& p) {
                         return std::vector<std::string>{"--duration", SHORT_RUN, "--timeout", bad, "--csv",
                                                         p.out("run.csv")};
                     },
                     EXIT_USAGE, "--timeout"});
    }
    // One output on a full disk (a file size limit): every other output untouched, no summary.
    const auto full = [](hostile_options& o, const place&) { o.file_size_limit = 1200; };
    c.push_back({"--summary-json on a full disk, --csv fine",
                 [](const place& p) {
                     // --csv-every 1000000 keeps the CSV small enough for the limit, so only the
                     // JSON fails. The old CSV must stay all the same, because the outputs are
                     // replaced together or not at all.
                     p.dir.write("out/run.csv", "old csv\n");
                     return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.out("run.csv"), "--csv-every",
                                                     "1000000", "--summary-json", p.out("run.json")};
                 },
                 EXIT_RUN_FAILED, "cannot write '{d}/out/run.json': File too large", {}, false, false, full});
    c.push_back({"--plot on a full disk",
                 [](const place& p) {
                     // The same with the plot as the output that does not fit. The old CSV has to
                     // keep its text although a new one could be written.
                     p.dir.write("out/run.csv", "old csv\n");
                     return std::vector<std::string>{"--duration", SHORT_RUN, "--csv", p.out("run.csv"), "--csv-every",
                                                     "1000000", "--plot", p.out("run.png")};
                 },
                 EXIT_RUN_FAILED, "cannot write the plot", {}, false, false, full});
    // ngspice inside the worker.
    std::vector<hostile_case> n = {
        {"19 nested .subckt definitions", netlist([] { return nested_subcircuits(19); }), EXIT_RUN_FAILED,
         "the netlist '{d}/in/load.cir'"},
#if !defined(DQ_TEST_ASAN)  // AddressSanitizer reports a stack overflow itself (and at length)
        {"a recursive .func", netlist([] { return std::string(STAR) + ".func f(x) {f(x)+1}\nrx leg_a 0 {f(1)}\n"; }),
         EXIT_RUN_FAILED, "ngspice crashed with SIGSEGV (invalid memory access) while reading the netlist '{d}/in/load.cir'"},
        {"two .funcs that call each other",
         netlist([] { return std::string(STAR) + ".func f(x) {g(x)+1}\n.func g(x) {f(x)+1}\nrx leg_a 0 {f(1)}\n"; }),
         EXIT_RUN_FAILED, "ngspice crashed with SIGSEGV (invalid memory access) while reading the netlist '{d}/in/load.cir'"},
#endif
        {"100,000 lines of .param continuations, --timeout 1",
         netlist([] { return long_parameter_card(100000); }, {"--timeout", "1"}), EXIT_RUN_FAILED,
         "the run did not finish within --timeout 1 s: stopped while reading the netlist '{d}/in/load.cir' (ngspice at work)"},
        // The bound of ngspice's parse without --timeout (10 s).
        {"100,000 lines of .param continuations",
         netlist([] { return long_parameter_card(100000); }), EXIT_RUN_FAILED,
         "ngspice did not finish reading the netlist '{d}/in/load.cir' within 10 s (the bound of a netlist's parse "
         "time): stopped"},
        {"22 levels of 3 subcircuit instances, --timeout 1",
         netlist([] { return exploding_subcircuits(22); }, {"--timeout", "1"}), EXIT_RUN_FAILED,
         "the run did not finish within --timeout 1 s: stopped while reading the netlist '{d}/in/load.cir' (ngspice at work)"},
    };
    // The ngspice cases are gathered apart so that the flag can be set on them alone; the block
    // cases above also run in a build without the engine.
    for (hostile_case& h : n) {
        h.needs_ngspice = true;
        c.push_back(h);
    }
    // The 15 s are longer than the program's own bounds, 5 s for a block's call and 10 s for a
    // netlist's parse, so its message comes before the harness gives up. The full-disk cases bring
    // their own tweak and keep the default time.
    for (hostile_case& h : c) {
        if (!h.tweak) {  // a hang is a failure, found in 15 s (an older converter_sim hangs on some)
            h.tweak = [](hostile_options& o, const place&) { o.timeout_ms = 15000; };
        }
    }
    return c;
}

TEST(Hostile, WhatTheBlockAndNgspiceDoStaysInTheWorker)
{
    run_cases(contained_cases());
}

TEST(Hostile, Netlists)
{
    run_cases(netlist_cases());
}

TEST(Hostile, NetlistNamesOptionsAndQuoting)
{
    run_cases(netlist_name_cases());
}

// Every netlist case on a power stage: refused the same way, its messages
// naming the power stage.
std::vector<hostile_case> as_power_stage(std::vector<hostile_case> cases)
{
    for (hostile_case& c : cases) {
        // The old setup is copied out first because c.setup is about to be replaced; the new
        // function has to call the old one and not itself. bridge.cir is written before it, since
        // STAGE_HEAD includes that file.
        const auto setup = c.setup;
        c.setup = [setup](const place& p) {
            p.write_in("bridge.cir", BRIDGE);
            return setup(p);
        };
        for (const char* from : {"netlist '", "the netlist includes"}) {
            const std::string was(from);
            const std::string now = was == "netlist '" ? "power stage '" : "the power stage includes";
            // Continues behind the text just put in, so each place is replaced once.
            for (std::size_t k = c.message.find(was); k != std::string::npos; k = c.message.find(was, k + now.size())) {
                c.message.replace(k, was.size(), now);
            }
        }
    }
    return cases;
}

TEST(Hostile, PowerStageFiles)
{
    // Has to be set before run_cases(), since the setups read it while they run. It is reset at
    // the end because other tests in the same process expect the star.
    stage_mode = true;
    run_cases(as_power_stage(netlist_cases()));
    run_cases(as_power_stage(netlist_name_cases()));
    stage_mode = false;
}

TEST(Hostile, Outputs)
{
    run_cases(output_cases());
}

TEST(Hostile, BlockLibraries)
{
    run_cases(library_cases());
}

TEST(Hostile, RunawayAndNonFiniteRunsAndUsageErrors)
{
    run_cases(run_cases_table());
}

TEST(Hostile, WhatEndsARunFromOutside)
{
    run_cases(ending_cases());
}

// ngspice's start-up enters a private folder for a moment; a SIGINT at any
// moment of it, or of the run, leaves nothing behind, also with a relative
// output path (the outputs have no name, every temporary path is absolute).
TEST(Hostile, SigintsAtRandomMomentsOfAnNgspiceRunLeaveNothing)
{
#if !DQ_HAVE_NGSPICE
    // Without this the test would pass with nothing done, as run_cases() leaves out each case that
    // needs ngspice.
    GTEST_SKIP() << "no ngspice engine in this build";
#endif
    std::vector<hostile_case> c;
    std::uint32_t state = 12345;
    // Most of them in the first 20 ms, where ngspice starts (its working
    // directory is another for about a millisecond there).
    for (int k = 0; k < 80; ++k) {
        // A fixed seed and a simple generator give the same delays on every run, so a failing case
        // can be repeated by its name. The unsigned arithmetic wraps around at 2^32, which is well
        // defined.
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so eight are dropped. The
        // first state is 3554416254; shifted it is 13884438, and modulo 20000 that gives 4438 us.
        // The last ten of the 80 cases spread over 300 ms.
        const long delay = static_cast<long>((state >> 8) % (k < 70 ? 20000u : 300000u));
        c.push_back({"SIGINT after " + std::to_string(delay) + " us",
                     [](const place&) {
                         // A relative path is resolved against the directory the process is in at
                         // that moment. Should it be used while the engine's start-up has moved
                         // elsewhere, the file would land in the wrong place.
                         return std::vector<std::string>{"--engine", "ngspice", "--duration", "5", "--csv",
                                                         "out/run.csv"};
                     },
                     -1, "", {}, false, true,
                     [delay](hostile_options& o, const place&) {
                         o.signal = SIGINT;
                         o.signal_after_us = delay;
                     },
                     SIGINT});
    }
    // Each delay gets a folder of its own, so files left by one run cannot be blamed on another.
    run_cases(c);
}

}  // namespace

// Two outputs replace two old files as one set: a SIGTERM at any moment,
// the publication included, leaves both old or both new, never a new CSV
// beside an old JSON, and no hidden file.
TEST(Hostile, ASigtermAtAnyMomentLeavesTheOutputsAllOldOrAllNew)
{
    // Shared by the timing runs and the signalled runs, which have to do the same work for the
    // measured time to mean anything. The output paths are added for each run.
    const std::vector<std::string> args = {"--duration", SHORT_RUN, "--model", "averaged", "--quiet"};
    // The moments span twice a run, as long as the longer of two runs takes on this machine
    // (and build): some fall before the publication, some after the run.
    long run_us = 0;
    // Two complete runs, each in a new folder. The ASSERT leaves the test if one fails, since no
    // useful delays can be drawn without a time.
    for (int k = 0; k < 2; ++k) {
        const scratch_dir capture("hostile_capture");
        const scratch_dir dir("hostile");
        fs::create_directories(dir.path() / "tmp");
        hostile_options o;
        o.cwd = dir.path();
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--csv", dir.file("run.csv"), "--summary-json", dir.file("run.json")});
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(testing_support::run_hostile(build_program(), a, capture.path(), o).exit_code, 0);
        // Keeps the longer time, so that one lucky fast run does not make the range of delays too
        // short.
        run_us = std::max(run_us, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                        std::chrono::steady_clock::now() - start)
                                                        .count()));
    }
    std::uint32_t state = 4242;
    // Only runs whose two files agree are counted, as new or as old. Both counts must end above
    // zero; otherwise the signals all fell on one side of the publication and the test has shown
    // little.
    int both_new = 0, both_old = 0;
    for (int k = 0; k < 40; ++k) {
        state = state * 1103515245u + 12345u;
        // Adding one makes the upper end possible: if a run takes 50,000 us, the delays go from 0
        // to 100,000.
        const long delay = static_cast<long>((state >> 8) % static_cast<std::uint32_t>(2 * run_us + 1));
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay) + " us");
        const scratch_dir capture("hostile_capture");
        const scratch_dir dir("hostile");
        fs::create_directories(dir.path() / "tmp");
        // The texts are known and differ from anything a run writes, so comparing the content
        // later tells old from new without looking at times or sizes.
        const std::string csv = dir.write("run.csv", "old csv\n"), json = dir.write("run.json", "old json\n");
        hostile_options o;
        o.cwd = dir.path();
        o.signal = SIGTERM;
        o.signal_after_us = delay;
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--csv", csv, "--summary-json", json});
        const hostile_result r = testing_support::run_hostile(build_program(), a, capture.path(), o);
        // Judged by content and not by how the run ended: a signal that arrives just after the
        // publication leaves new files although the process was killed.
        const bool csv_new = testing_support::slurp(csv) != "old csv\n";
        const bool json_new = testing_support::slurp(json) != "old json\n";
        EXPECT_EQ(csv_new, json_new) << "exit " << r.exit_code << ", signal " << r.term_signal;
        // Both ends are right here. A signal that comes too late finds the run finished with exit
        // code 0; an earlier one has to end it as SIGTERM.
        EXPECT_TRUE(r.exit_code == 0 || r.term_signal == SIGTERM) << r.err;
        std::vector<std::string> names;
        // The iterator leaves out only "." and "..", so hidden temporary files are listed as well.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            names.push_back(e.path().filename().string());
        }
        // The order in which a directory is listed is not specified, and the comparison that
        // follows needs a fixed one.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"run.csv", "run.json", "tmp"}));
        (csv_new ? both_new : both_old) += csv_new == json_new;
    }
    // The moments cover both ends.
    EXPECT_GT(both_new, 0) << "a run takes " << run_us << " us";
    EXPECT_GT(both_old, 0) << "a run takes " << run_us << " us";
}
