// Outputs that never replace anything but a regular file: the targets that
// are refused (each with its message, the target untouched and nothing left
// in its folder), what is published and how, and what is left when a
// signal, a write error or a closed pipe ends the output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/output/safe_output.h"
#include "support/child_process.h"
#include "support/sanitizers.h"
#include "support/scratch_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::scratch_dir;
using testing_support::slurp;

// Directory iteration has no fixed order, so the names are sorted to compare with literal lists.
// Dot files are included, which makes a leftover hidden temporary show up; subfolders are listed
// by name but not entered.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void write_text(host::safe_output& out, const std::string& text)
{
    out.write(text.data(), text.size());
}

// Uses lstat, so a symlink is described itself and not its target. The result holds the file type
// bits too; callers mask with 07777 to compare permissions.
unsigned mode_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Two names with one inode number on the same file system are the same file, so a changed number
// under a name shows that another file took it.
std::uint64_t inode_of(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_ino);
}

// ---- refused targets -----------------------------------------------------------

struct refused {
    // Shown through SCOPED_TRACE, so a failure inside the loop says which case it belongs to.
    std::string name;
    std::function<std::string(const scratch_dir&)> setup;  // makes the target, returns the path to give
    // A part of the error text to look for, not the whole of it.
    std::string message;
    // Making a device node takes privileges an ordinary user lacks.
    bool needs_root = false;
    // Root passes over permission bits, so a case that relies on a folder being closed would not
    // be refused.
    bool not_as_root = false;
};

// Building the table touches no files: each setup runs later, in a scratch folder of its own, so
// the cases cannot disturb one another.
std::vector<refused> refused_targets()
{
    // For targets that need no preparation: the path is only formed, nothing is created. The inner
    // lambda keeps the bare pointer, which is sound for the string literals passed here.
    const auto in = [](const char* name) {
        return [name](const scratch_dir& d) { return d.file(name); };
    };
    return {
        {"empty path", [](const scratch_dir&) { return std::string(); }, "empty path"},
        {"directory", [](const scratch_dir& d) { fs::create_directories(d.path() / "sub"); return d.file("sub"); },
         "is a directory"},
        {"name ending in a slash", in("new/"), "the path names a folder"},
        {"missing folder", in("none/run.csv"), "no such directory"},
        {"below a regular file", [](const scratch_dir& d) { return d.write("plain", "x") + "/run.csv"; },
         "Not a directory"},
        {"FIFO", [](const scratch_dir& d) { testing_support::make_fifo(d.file("fifo")); return d.file("fifo"); },
         "it is a FIFO (named pipe): an output replaces only a regular file (to write to standard output, give '-')"},
        {"symlink to a FIFO",
         [](const scratch_dir& d) {
             testing_support::make_fifo(d.file("fifo"));
             // The link text is relative, so it resolves against the folder that holds the link,
             // not the working directory.
             fs::create_symlink("fifo", d.path() / "link");
             return d.file("link");
         },
         "it is a FIFO (named pipe)"},
        {"socket", [](const scratch_dir& d) { testing_support::make_socket(d.file("sock")); return d.file("sock"); },
         "it is a socket"},
        {"character device (a null device)",
         [](const scratch_dir& d) { testing_support::make_device(d.file("null")); return d.file("null"); },
         "it is a character device", true},
        {"block device",
         [](const scratch_dir& d) { testing_support::make_device(d.file("blk"), true); return d.file("blk"); },
         "it is a block device", true},
        {"symlink to a device, as /dev/stdout to a terminal",
         [](const scratch_dir& d) {
             testing_support::make_device(d.file("tty"));
             fs::create_symlink(d.file("tty"), d.path() / "stdout");
             return d.file("stdout");
         },
         "it is a character device", true},
        {"symlink loop",
         [](const scratch_dir& d) {
             // a leads to b and b back to a, so following either never reaches a file.
             fs::create_symlink("b", d.path() / "a");
             fs::create_symlink("a", d.path() / "b");
             return d.file("a");
         },
         "too many levels of symbolic links"},
        {"read-only file (0444)",
         [](const scratch_dir& d) {
             // This case and the next are not marked not_as_root: root could open the file for
             // writing, yet the refusal is expected from the mode bits alone.
             const std::string p = d.write("ro.csv", "keep\n");
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return p;
         },
         "mode 0444"},
        {"symlink to a read-only file",
         [](const scratch_dir& d) {
             const std::string p = d.write("ro.csv", "keep\n");
             fs::permissions(p, fs::perms::owner_read);
             fs::create_symlink("ro.csv", d.path() / "link.csv");
             return d.file("link.csv");
         },
         "mode 0400"},
        {"file in a folder without write permission",
         [](const scratch_dir& d) {
             fs::create_directories(d.path() / "ro");
             // Mode 0500 still lets the owner list and enter the folder; what it denies is
             // creating an entry in it.
             fs::permissions(d.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
             return d.file("ro/run.csv");
         },
         "Permission denied", false, true},
    };
}

// Runs each case through setup, a snapshot, reserve and a comparison with the snapshot. Since
// reserve itself must throw, no data is written and commit is not reached.
TEST(SafeOutput, RefusesEveryTargetThatIsNotANewOrWritableRegularFile)
{
    bool skipped = false;
    for (const refused& c : refused_targets()) {
        SCOPED_TRACE(c.name);
        if ((c.needs_root && !testing_support::is_root()) || (c.not_as_root && testing_support::is_root())) {
            // Only cases missed for want of root count as skipped. One that must not run as root
            // is passed over without a mark, so a root run can still succeed.
            skipped = skipped || c.needs_root;
            continue;
        }
        const scratch_dir dir("safe_output");
        const std::string path = c.setup(dir);
        // Taken after setup and before reserve, so the case's own files are in the list and
        // whatever reserve might add would show as a difference.
        const std::vector<std::string> before = entries(dir.path());
        // symlink_status does not follow links, so a link swapped for its target's kind would be
        // noticed. A path that does not exist gives not_found instead of throwing, which suits the
        // empty and missing targets.
        const auto kind = fs::symlink_status(path).type();
        host::output_set outputs;
        try {
            outputs.reserve("--csv", path);
            // Reached only if reserve returned. ADD_FAILURE records the failure without leaving
            // the test, so the remaining cases still run.
            ADD_FAILURE() << "reserved";
        } catch (const host::output_error& e) {
            // The path is quoted as the caller gave it, not as resolved; for the empty path the
            // text begins "cannot write '': ".
            EXPECT_NE(std::string(e.what()).find("cannot write '" + path + "': "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(fs::symlink_status(path).type(), kind);
    }
    // A local run without root passes with the device cases left out, but under CI the same gap is
    // a failure, so they cannot drop out unnoticed.
    if (skipped && testing_support::ci_run()) {
        ADD_FAILURE() << "device cases need root; with CI=true they must run";
    }
}

TEST(SafeOutput, RefusesTheProgramsInputsByIdentityAndOneFileForTwoOutputs)
{
    const scratch_dir dir("safe_output");
    const std::string lib = dir.write("lib/libblock.so", "library bytes");
    const std::string net = dir.write("load.cir", "r1 a b 1\n");
    // The library gets two more names, one sharing its inode and one leading to it by link.
    // Comparing path strings would match neither.
    fs::create_hard_link(lib, dir.path() / "hard.so");
    fs::create_symlink(lib, dir.path() / "soft.so");
    dir.write("out.csv", "old\n");
    fs::create_symlink("out.csv", dir.path() / "out-link.csv");
    fs::create_hard_link(dir.path() / "out.csv", dir.path() / "out-hard.csv");

    // readlink writes no terminating null, so the string is built from the returned length. The
    // link names the running test executable, which is what protect_program has to recognise here.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string program(self, static_cast<std::size_t>(n));

    // The first four rows reach one library file by its own path, a hard link, a symlink and a
    // path with detours. The message names the protected path, whichever spelling was asked for.
    const struct {
        std::string path;
        std::string message;
    } inputs[] = {
        {lib, "it is the block library '" + lib + "'"},
        {dir.file("hard.so"), "it is the block library"},
        {dir.file("soft.so"), "it is the block library"},
        {dir.file("lib/../lib/./libblock.so"), "it is the block library"},
        {net, "it is the netlist '" + net + "'"},
        {program, "it is the program itself"},
    };
    for (const auto& c : inputs) {
        SCOPED_TRACE(c.path);
        // A fresh set for each case, so that no reservation or protected file carries over from
        // the one before.
        host::output_set outputs;
        // Protected before reserve is called, because the refusal is expected at the reservation
        // and not first at commit.
        outputs.protect("the block library", lib);
        outputs.protect("the netlist", net);
        outputs.protect_program();
        try {
            outputs.reserve("--plot", c.path);
            ADD_FAILURE() << "reserved";
        } catch (const host::output_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("an output never replaces one of the program's inputs"),
                      std::string::npos)
                << e.what();
        }
    }
    // Each pair names one destination in two ways. new.csv does not exist yet, so that pair has no
    // inode to compare and must be matched by its folder and name. The last pair shows that
    // standard output, too, goes to one output only.
    const struct {
        std::string first, second;
    } twice[] = {
        {dir.file("out.csv"), dir.file("out.csv")},
        {dir.file("out.csv"), dir.file("out-link.csv")},
        {dir.file("out.csv"), dir.file("out-hard.csv")},
        {dir.file("new.csv"), dir.file("lib/../new.csv")},
        {"-", "-"},
    };
    for (const auto& c : twice) {
        SCOPED_TRACE(c.first + " and " + c.second);
        host::output_set outputs;
        // Held in a variable so that the first output is still alive while the second is reserved.
        const std::unique_ptr<host::safe_output> first = outputs.reserve("--csv", c.first);
        try {
            outputs.reserve("--plot", c.second);
            ADD_FAILURE() << "reserved twice";
        } catch (const host::output_error& e) {
            // The options appear in the order of reservation, and the path quoted is the second
            // one as given.
            EXPECT_NE(std::string(e.what()).find("--csv and --plot name the same file '" + c.second + "'"),
                      std::string::npos)
                << e.what();
        }
    }
    // Nothing was committed, so the old contents stand and neither new.csv nor a temporary file is
    // there. In the sorted list out-hard.csv and out-link.csv come before out.csv because '-'
    // sorts before '.'.
    EXPECT_EQ(slurp(dir.file("out.csv")), "old\n");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"hard.so", "lib", "load.cir", "out-hard.csv",
                                                              "out-link.csv", "out.csv", "soft.so"}));
}

// Where standard output already goes (a shell's `> file`) is not replaced
// under it: the CSV would land in the new file and the summary in the old.
TEST(SafeOutput, RefusesTheFileThatStandardOutputGoesTo)
{
    const scratch_dir dir("safe_output");
    const std::string path = dir.write("out.txt", "");
    // Text still buffered for the real standard output has to go out first, or it would land in
    // the scratch file after the switch.
    std::fflush(stdout);
    // Keeps the original standard output open so that it can be put back after the check.
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    // The message is only stored here and checked once standard output is restored; a failure
    // reported during the switch would be printed into the scratch file. If reserve does not
    // throw, it stays empty and the check fails.
    std::string message;
    try {
        host::output_set().reserve("--csv", path);
    } catch (const host::output_error& e) {
        message = e.what();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_NE(message.find("it is where standard output goes: to write it there, give '-'"), std::string::npos)
        << message;
}

// ---- publication ---------------------------------------------------------------

class Publication : public testing::TestWithParam<bool> {
protected:
    // Handed to output_set: true asks for a temporary file with a name beside the target, false
    // for one without a folder entry. Each TEST_P below runs once with either.
    bool named() const { return GetParam(); }
};

TEST_P(Publication, ANewFileAppearsWholeAtCommitAndNotBefore)
{
    const scratch_dir dir("safe_output");
    const std::string path = dir.file("run.csv");
    host::output_set outputs(named());
    const std::unique_ptr<host::safe_output> out = outputs.reserve("--csv", path);
    std::string text;
    // Gives 188890 bytes: 88890 digits and 20000 times the 5 characters of ",1.5\n". That is more
    // than the 100000 a later test uses to get past the buffer, so the file is put together from
    // more than one write.
    for (int k = 0; k < 20000; ++k) {
        text += std::to_string(k) + ",1.5\n";
    }
    write_text(*out, text);
    // Before commit: nothing under the target's name; a named temporary
    // file is hidden beside it.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(entries(dir.path()).size(), named() ? 1u : 0u);
    out->commit();
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"run.csv"});
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode_of(path) & 07777u, 0666u & ~mask);
    EXPECT_EQ(out->written_path(), path);
}

TEST_P(Publication, AnExistingFileIsReplacedWithItsModeKept)
{
    const scratch_dir dir("safe_output");
    const std::string path = dir.write("run.csv", "old contents\n");
    // Sets 0640 explicitly, a mode that a new file under the common mask 022 would not get (0644),
    // so that keeping it can be told from creating afresh.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_hard_link(path, dir.path() / "other-name.csv");
    // The hard link made above keeps the old inode in use after the replacement, so its number
    // cannot be given to the new file and the later comparison is reliable.
    const std::uint64_t old_inode = inode_of(path);
    host::output_set outputs(named());
    const std::unique_ptr<host::safe_output> out = outputs.reserve("--csv", path);
    write_text(*out, "new\n");
    EXPECT_EQ(slurp(path), "old contents\n");  // untouched until commit
    out->commit();
    EXPECT_EQ(slurp(path), "new\n");
    EXPECT_EQ(mode_of(path) & 07777u, 0640u);
    // A new file took the name: another hard link keeps the old contents.
    EXPECT_NE(inode_of(path), old_inode);
    EXPECT_EQ(slurp(dir.file("other-name.csv")), "old contents\n");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"other-name.csv", "run.csv"}));
}

TEST_P(Publication, ASymlinkIsFollowedAndItsTargetWrittenInItsOwnFolder)
{
    const scratch_dir dir("safe_output");
    const std::string target = dir.write("data/real.csv", "old\n");
    fs::create_directories(dir.path() / "links");
    // Builds chain.csv -> links/run.csv -> ../data/real.csv. The relative step counts from links,
    // so resolving it from the scratch folder or the working directory would miss the file.
    fs::create_symlink("../data/real.csv", dir.path() / "links" / "run.csv");
    fs::create_symlink(dir.file("links/run.csv"), dir.path() / "chain.csv");
    // The target does not exist but its folder does, so publishing through the link creates
    // data/created.csv.
    fs::create_symlink("../data/created.csv", dir.path() / "links" / "dangling.csv");
    host::output_set outputs(named());
    const std::unique_ptr<host::safe_output> a = outputs.reserve("--csv", dir.file("chain.csv"));
    const std::unique_ptr<host::safe_output> b = outputs.reserve("--plot", dir.file("links/dangling.csv"));
    // written_path gives the end of the chain, not the name that was asked for.
    EXPECT_EQ(a->written_path(), target);
    write_text(*a, "through two links\n");
    write_text(*b, "created\n");
    a->commit();
    b->commit();
    EXPECT_EQ(slurp(target), "through two links\n");
    EXPECT_EQ(slurp(dir.file("data/created.csv")), "created\n");
    // Renaming a file over the given path would have turned the link into a regular file; these
    // checks show that each link in both chains survived.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "chain.csv"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "links" / "run.csv"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "links" / "dangling.csv"));
    // Both listings are exact, so they also show that no temporary file stayed in the target's
    // folder or in the links' folder.
    EXPECT_EQ(entries(dir.path() / "data"), (std::vector<std::string>{"created.csv", "real.csv"}));
    EXPECT_EQ(entries(dir.path() / "links"), (std::vector<std::string>{"dangling.csv", "run.csv"}));
}

TEST_P(Publication, AnOutputDroppedWithoutCommitLeavesNothing)
{
    const scratch_dir dir("safe_output");
    const std::string old = dir.write("old.csv", "keep\n");
    {
        // The inner block makes the outputs and their set go out of scope before the folder is
        // examined. The destructors do the cleaning up, with no call to commit or to anything that
        // cancels.
        host::output_set outputs(named());
        const std::unique_ptr<host::safe_output> a = outputs.reserve("--csv", dir.file("new.csv"));
        const std::unique_ptr<host::safe_output> b = outputs.reserve("--plot", old);
        write_text(*a, std::string(200000, 'x'));
        write_text(*b, std::string(200000, 'y'));
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.csv"});
    EXPECT_EQ(slurp(old), "keep\n");
}

// What stands at the target is checked again at commit.
TEST_P(Publication, ATargetThatChangedDuringTheRunIsNotReplaced)
{
    const scratch_dir dir("safe_output");
    const std::string lib = dir.write("lib.so", "library");
    // Nothing is at this path when it is reserved, so the reservation is accepted; the FIFO
    // appears only afterwards.
    const std::string fifo = dir.file("became-fifo.csv");
    const std::string linked = dir.write("became-link.csv", "old\n");
    host::output_set outputs(named());
    outputs.protect("the block library", lib);
    const std::unique_ptr<host::safe_output> a = outputs.reserve("--csv", fifo);
    const std::unique_ptr<host::safe_output> b = outputs.reserve("--plot", linked);
    testing_support::make_fifo(fifo);
    fs::remove(linked);
    // The name now leads to the protected library's inode. It is still a writable regular file, so
    // a check of kind or mode alone would let it through; commit has to compare it with the
    // protected files again.
    fs::create_hard_link(lib, linked);
    const struct {
        host::safe_output* out;
        const char* message;
    } cases[] = {{a.get(), "it is a FIFO"}, {b.get(), "it is the block library"}};
    // Both commits are tried even if the first one wrongly succeeds, since the failure is recorded
    // without ending the loop.
    for (const auto& c : cases) {
        try {
            c.out->commit();
            ADD_FAILURE() << "published over " << c.out->target();
        } catch (const host::output_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(slurp(lib), "library");
}

// testing::Bool() yields false and true; the lambda turns them into the test name endings
// "unnamed" and "named".
INSTANTIATE_TEST_SUITE_P(UnnamedAndNamedTemporaries, Publication, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "named" : "unnamed"; });

// ---- what ends an output -------------------------------------------------------

// Runs body in a child process; returns its wait status.
int in_child(const std::function<int()>& body)
{
    // Flushes all open output streams before the fork; otherwise the child would hold a copy of
    // the buffered text and could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            // No exception may leave this block, or the child would carry on as a second copy of
            // the test program. It ends through _exit, which skips exit handlers and static
            // destructors. Expectations failing in a child do not reach the parent's results, so
            // body reports by its return value; 98 stands for an exception.
            rc = body();
        } catch (...) {
            rc = 98;
        }
        ::_exit(rc);
    }
    return testing_support::wait_for(pid);
}

// A child that has reserved an output and written to it is ended by a
// signal: it dies by that signal and leaves nothing in the folder.
TEST(SafeOutputEnd, EveryCatchableSignalLeavesNothingBehind)
{
    // SIGKILL and SIGSTOP are absent because no process can catch them. These 15 signals with both
    // kinds of temporary file make 30 children, each with its own scratch folder.
    const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                           SIGXCPU, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS};
    for (bool named : {false, true}) {
        for (int sig : signals) {
            SCOPED_TRACE(std::string(named ? "named " : "unnamed ") + std::to_string(sig));
            const scratch_dir dir("safe_output");
            dir.write("old.csv", "keep\n");
            const int status = in_child([&] {
                // Several of these signals dump core by default; a limit of 0 keeps such files
                // from being written.
                struct rlimit no_core {0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                host::output_set outputs(named);
                const std::unique_ptr<host::safe_output> a = outputs.reserve("--csv", dir.file("new.csv"));
                const std::unique_ptr<host::safe_output> b = outputs.reserve("--plot", dir.file("old.csv"));
                write_text(*a, std::string(100000, 'x'));
                write_text(*b, std::string(100000, 'y'));
                ::raise(sig);
                // Reached only if the signal did not end the process. The child then exits
                // normally, which the check on the wait status reports.
                return 0;
            });
            // Where a sanitizer handles the signal itself, the process ends with an error exit
            // instead of dying by the signal, so only a nonzero status can be asked for. The
            // folder must be just as clean.
            if (testing_support::sanitizer_takes(sig)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "status " << status;
            } else {
                ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
                EXPECT_EQ(WTERMSIG(status), sig);
            }
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.csv"});
            EXPECT_EQ(slurp(dir.file("old.csv")), "keep\n");
        }
    }
}

// SIGKILL cannot be caught: with an unnamed temporary file there is still
// nothing to leave behind.
TEST(SafeOutputEnd, SigkillLeavesNothingBehind)
{
    const scratch_dir dir("safe_output");
    dir.write("old.csv", "keep\n");
    // The child sends one byte through this pipe once both outputs are written. Without it the
    // kill could come before there was anything to leave behind.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    // Forks directly because in_child waits for the child to end, while here the parent has to act
    // while it is still running.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The default set is used, not the named kind: a temporary file with a folder entry would
        // outlive a process that gets no chance to remove it.
        host::output_set outputs;
        const std::unique_ptr<host::safe_output> a = outputs.reserve("--csv", dir.file("new.csv"));
        const std::unique_ptr<host::safe_output> b = outputs.reserve("--plot", dir.file("old.csv"));
        write_text(*a, std::string(300000, 'x'));
        write_text(*b, std::string(300000, 'y'));
        [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child's byte arrives. The child then sits in pause with both outputs still
    // open, so the kill finds them uncommitted.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    const int status = testing_support::wait_for(pid);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.csv"});
}

// A write that fails (here: past the file size limit) says so, and the
// output leaves nothing.
TEST(SafeOutputEnd, AFailedWriteGivesAMessageAndLeavesNothing)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const scratch_dir dir("safe_output");
        dir.write("old.csv", "keep\n");
        // Placed beside the scratch folder, not in it, so that it does not appear in the listing
        // checked below. The process id keeps test programs running at the same time apart.
        const std::string message_file = dir.file("../safe_output_message-" + std::to_string(::getpid()));
        const int status = in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Passing the limit normally kills the process with SIGXFSZ; with that ignored, the
            // write fails with EFBIG, the "File too large" of the message. The limits are lowered
            // in the child so that the test program keeps its own. The message file is small
            // enough to fit under 4096 bytes.
            struct rlimit small {4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &small);
            host::output_set outputs(named);
            const std::unique_ptr<host::safe_output> out = outputs.reserve("--csv", dir.file("old.csv"));
            try {
                // Write and commit share the try block because buffered data may meet the limit in
                // either. Status 3 tells the parent that output_error was caught, 0 that the
                // output wrongly went through.
                write_text(*out, std::string(100000, 'x'));
                out->commit();
            } catch (const host::output_error& e) {
                std::ofstream(message_file) << e.what();
                return 3;
            }
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        EXPECT_NE(slurp(message_file).find("cannot write '" + dir.file("old.csv") + "': File too large"),
                  std::string::npos)
            << slurp(message_file);
        fs::remove(message_file);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.csv"});
        EXPECT_EQ(slurp(dir.file("old.csv")), "keep\n");
    }
}

// "-" reaches standard output only when it is published (a run that fails
// writes nothing there); a reader that has gone is a message.
TEST(SafeOutputEnd, StandardOutputIsWrittenAtCommitAndABrokenPipeIsAMessage)
{
    const scratch_dir dir("safe_output");
    const std::string captured = dir.file("stdout.txt");
    // Runs in a child so that redirecting standard output leaves the test program's own untouched.
    const int streamed = in_child([&] {
        const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        host::output_set outputs;
        const std::unique_ptr<host::safe_output> out = outputs.reserve("--csv", "-");
        write_text(*out, std::string(100000, 'a'));  // past the buffer: still held back
        // Takes the size of the captured file between the two writes. It must still be 0 then,
        // though 100000 bytes were handed over; any other size makes the child return 4.
        struct stat st {};
        ::fstat(STDOUT_FILENO, &st);
        write_text(*out, "end\n");
        out->commit();
        return st.st_size == 0 ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(streamed));
    EXPECT_EQ(WEXITSTATUS(streamed), 0);
    EXPECT_EQ(slurp(captured), std::string(100000, 'a') + "end\n");

    const std::string message_file = dir.file("message.txt");
    const int broken = in_child([&] {
        ::signal(SIGPIPE, SIG_IGN);
        // Closing the read end leaves the pipe without a reader, so writing to it fails with
        // EPIPE. SIGPIPE is ignored first, as it would otherwise end the child before the error
        // could be reported. Status 5 means the pipe could not be made, which is told apart from a
        // missing message.
        int p[2];
        if (::pipe(p) != 0) {
            return 5;
        }
        ::close(p[0]);
        ::dup2(p[1], STDOUT_FILENO);
        host::output_set outputs;
        const std::unique_ptr<host::safe_output> out = outputs.reserve("--csv", "-");
        try {
            write_text(*out, std::string(100000, 'a'));
            out->commit();
        } catch (const host::output_error& e) {
            std::ofstream(message_file) << e.what();
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(broken));
    EXPECT_EQ(WEXITSTATUS(broken), 3);
    // Compared whole, unlike the file messages: for "-" the text speaks of standard output and
    // quotes no path.
    EXPECT_EQ(slurp(message_file), "cannot write to standard output: its reader has gone (broken pipe)");
}

}  // namespace
