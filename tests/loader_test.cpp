// The loader's errors name the path and the reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "block_fixture.h"
#include "dq_block_contract.h"
#include "loader/block_loader.h"

namespace {

namespace fs = std::filesystem;

// Returns the load error's text, or an empty string when the library opens; the searches in the
// test then fail, so an unexpected success is caught too.
std::string load_error(const std::string& path)
{
    try {
        loader::block_library::open(path);
    } catch (const loader::block_load_error& e) {
        return e.what();
    }
    return "";
}

TEST(BlockLoader, ReportsEachKindOfFailureWithPathAndReason)
{
    const fs::path dir = fs::temp_directory_path() / ("dq-loader-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string text_file = (dir / "not-a-library.so").string();
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the loader opens it.
    std::ofstream(text_file) << "this is not a shared library\n";

    struct row {
        std::string path;
        std::string reason;
    };
    const row rows[] = {
        {(dir / "missing.so").string(), "no such file"},
        {dir.string(), "is a directory"},
        {"/dev/zero", "not a regular file"},
        {text_file, "not a loadable library"},
        {DQ_NO_EXPORT_PATH, "does not export 'simuser'"},
    };
    for (const row& r : rows) {
        const std::string msg = load_error(r.path);
        EXPECT_NE(msg.find("'" + r.path + "'"), std::string::npos) << msg;
        EXPECT_NE(msg.find(r.reason), std::string::npos) << msg;
    }
    fs::remove_all(dir);
}

TEST(BlockLoader, FreshLoadsHaveTheirOwnStateAndLeaveNoCopyBehind)
{
    std::string copy_dir = fs::temp_directory_path().string();
    // Counts the names that start with "dqblock-" and contain this process's id, so that copies
    // held by other test processes running at the same time do not disturb the result.
    auto count_copies = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(copy_dir)) {
            n += e.path().filename().string().rfind("dqblock-", 0) == 0 &&
                 e.path().filename().string().find(std::to_string(getpid())) != std::string::npos;
        }
        return n;
    };
    {
        loader::block_library a = loader::block_library::open_fresh(testing_support::block_path());
        loader::block_library b = loader::block_library::open_fresh(testing_support::block_path());
        double in[DQ_INPUT_SLOTS] = {600, 10, -5, -5};
        double out_a[DQ_OUTPUT_SLOTS];
        double out_b[DQ_OUTPUT_SLOTS];
        // a is called twice and b once. Each call advances theta by 2 pi * 60 * 0.0001 = 0.0377,
        // so a must read 0.0754 and b 0.0377; with shared state b would continue from a's angle.
        a.simuser()(0, 0.0001, in, out_a);
        a.simuser()(0, 0.0001, in, out_a);
        b.simuser()(0, 0.0001, in, out_b);
        EXPECT_EQ(out_a[DQ_OUT_THETA], 0.07539822369600001);
        EXPECT_EQ(out_b[DQ_OUT_THETA], 0.037699111848000004);
        EXPECT_EQ(a.path(), testing_support::block_path());
    }
    // Counted after the inner scope has ended, because both libraries must be destroyed first.
    EXPECT_EQ(count_copies(), 0);
}

// A process that ends without closing its fresh load (as a death test's child
// does) leaves no copy behind either.
TEST(BlockLoader, FreshLoadLeavesNoCopyWhenTheProcessEndsWithoutClosingIt)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const loader::block_library lib = loader::block_library::open_fresh(testing_support::block_path());
        // _Exit runs no destructors, so lib is never closed in the child; the exit code only tells
        // whether a function was found.
        std::_Exit(lib.simuser() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The closing dash keeps child 123 from matching a copy of process 1234.
    const std::string prefix = "dqblock-" + std::to_string(child) + "-";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_NE(e.path().filename().string().rfind(prefix, 0), 0u) << "left " << e.path();
    }
}

}  // namespace
