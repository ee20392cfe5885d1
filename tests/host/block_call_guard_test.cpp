// A block that crashes during a run: the process says which block and at
// what simulated time, removes its temporary files and exits with the run's
// failure status; a block that writes outside its vectors is reported.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "host/port/block_call_guard.h"
#include "host/output/safe_output.h"
#include "loader/block_loader.h"
#include "support/child_process.h"
#include "support/sanitizers.h"
#include "support/scratch_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::scratch_dir;

constexpr int RUN_FAILED = 1;
constexpr double STEP = 1e-6;

struct child_end {
    int status = 0;
    std::string err;
};

// Runs body in a child whose stderr goes to a file; no core file.
child_end in_child(const scratch_dir& dir, const std::function<void()>& body)
{
    const std::string err = dir.file("stderr.txt");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        std::freopen(err.c_str(), "w", stderr);
        body();
        ::_exit(0);
    }
    child_end r;
    r.status = testing_support::wait_for(pid);
    r.err = testing_support::slurp(err);
    fs::remove(err);
    return r;
}

// Calls the block every host step from 0 up to (not including) `until`.
std::string run_until(loader::simuser_fn entry, double until)
{
    loader::guarded_vectors v;
    v.inputs()[DQ_IN_VDC] = 600.0;
    for (long k = 0;; ++k) {
        const double t = static_cast<double>(k) * STEP;
        if (t >= until) {
            return "";
        }
        if (!host::call_block(entry, t, STEP, v)) {
            return v.damage() + " at t = " + std::to_string(t);
        }
    }
}

TEST(BlockCallGuard, ACrashInTheBlockNamesItAndTheSimulatedTimeAndLeavesNothing)
{
    const struct {
        const char* path;
        const char* signal;
    } cases[] = {
        {DQ_MISBEHAVING_SEGV_ON_CALL_AT_10MS, "SIGSEGV (invalid memory access)"},
        {DQ_MISBEHAVING_BUS_ON_CALL_AT_10MS, "SIGBUS (bus error)"},
        {DQ_MISBEHAVING_ABORT_ON_CALL_AT_10MS, "SIGABRT (abort)"},
        {DQ_MISBEHAVING_FPE_ON_CALL_AT_10MS, "SIGFPE (arithmetic exception)"},
        {DQ_MISBEHAVING_STACK_OVERFLOW_ON_CALL_AT_10MS, "SIGSEGV (invalid memory access)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const scratch_dir dir("block_call_guard");
        const scratch_dir out("block_call_guard_out");
        const child_end r = in_child(dir, [&] {
            host::output_set outputs(true);  // a named temporary file: one that would be left
            const std::unique_ptr<host::safe_output> csv = outputs.reserve("--csv", out.file("run.csv"));
            csv->write("partial\n", 8);
            const loader::block_library lib = loader::block_library::open(c.path);
            const host::block_call_guard guard(c.path, RUN_FAILED);
            run_until(lib.simuser(), 1.0);
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
        EXPECT_EQ(WEXITSTATUS(r.status), RUN_FAILED);
        EXPECT_EQ(r.err, std::string("converter_sim: error: the block '") + c.path +
                             "' crashed at t = 0.01 s (simulated) with " + c.signal + "\n");
        EXPECT_TRUE(fs::is_empty(out.path())) << "left " << fs::directory_iterator(out.path())->path();
    }
}

TEST(BlockCallGuard, AWriteOutsideTheVectorsIsReportedWithTheTimeOfTheCall)
{
    const struct {
        const char* path;
        std::string damage;
    } cases[] = {
        {DQ_MISBEHAVING_WRITE_PAST_OUTPUTS_AT_10MS,
         "wrote beyond its last output slot " + std::to_string(DQ_OUTPUT_SLOTS - 1) + " (1 slot past the vector)"},
        {DQ_MISBEHAVING_WRITE_INPUTS_AT_10MS, "wrote into its input slot 2 (ib)"},
        {DQ_BLOCK_PATH, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const loader::block_library lib = loader::block_library::open_fresh(c.path);
        const host::block_call_guard guard(c.path, RUN_FAILED);
        const std::string got = run_until(lib.simuser(), 0.02);
        EXPECT_EQ(got, c.damage.empty() ? "" : c.damage + " at t = 0.010000");
    }
}

// A crash outside a call of the block is not the block's: it takes its
// usual course.
TEST(BlockCallGuard, ACrashOutsideTheBlockTakesItsUsualCourse)
{
    const scratch_dir dir("block_call_guard");
    const child_end r = in_child(dir, [] {
        const host::block_call_guard guard("unused.so", RUN_FAILED);
        ::raise(SIGSEGV);
    });
    if (testing_support::sanitizer_takes(SIGSEGV)) {
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0);
        EXPECT_EQ(r.err.find("converter_sim"), std::string::npos) << r.err;
        return;
    }
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_EQ(r.err, "");
}

extern "C" void rounds_upward(double, double, double*, double* outputs)
{
    std::fesetround(FE_UPWARD);
    outputs[0] = 0.0;
}

extern "C" void behaves(double, double, double*, double* outputs)
{
    outputs[0] = 0.0;
}

}  // namespace

// The host's floating-point controls are its own again after every call,
// and the calls that changed them are counted with the time of the first.
TEST(BlockCallGuard, TheFloatingPointControlsAreRestoredAfterEveryCall)
{
    host::call_marks marks;
    host::call_marks* before = &host::current_call_marks();
    host::use_call_marks(&marks);
    loader::guarded_vectors v;
    const host::fp_control host_fp = host::read_fp_control();
    EXPECT_TRUE(host::call_block(behaves, 0.0, STEP, v, host_fp));
    EXPECT_EQ(marks.fp_restores, 0u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_TRUE(host::call_block(rounds_upward, k * STEP, STEP, v, host_fp));
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }
    EXPECT_EQ(marks.fp_restores, 3u);
    EXPECT_EQ(marks.fp_first_time, STEP);
    EXPECT_EQ(marks.calls, 4u);
    host::use_call_marks(before);
}

// Each vector in its own page between inaccessible ones: an address there
// is named as its vector's slot; a write beyond the trailing guard slots
// faults.
TEST(BlockCallGuard, AnAddressNearAVectorIsNamedAsItsSlotAndBeyondTheGuardsItFaults)
{
    loader::guarded_vectors v;
    bool output = false;
    long slot = 0;
    ASSERT_TRUE(v.slot_at(v.outputs() + 31, output, slot));
    EXPECT_TRUE(output);
    EXPECT_EQ(slot, 31);
    ASSERT_TRUE(v.slot_at(v.inputs() - 1, output, slot));
    EXPECT_FALSE(output);
    EXPECT_EQ(slot, -1);
    ASSERT_TRUE(v.slot_at(v.inputs() + 2, output, slot));
    EXPECT_EQ(slot, 2);
    const double elsewhere = 0.0;
    EXPECT_FALSE(v.slot_at(&elsewhere, output, slot));
    EXPECT_EQ(loader::guarded_vectors::current(), &v);
    loader::guarded_vectors* const seen = &v;
    const scratch_dir dir("block_call_guard");
    const child_end r = in_child(dir, [seen] {
        volatile double* past = seen->outputs() + DQ_OUTPUT_SLOTS + loader::guarded_vectors::GUARD_SLOTS;
        *past = 1.0;
    });
    if (testing_support::sanitizer_takes(SIGSEGV)) {
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0);
        return;
    }
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
}
