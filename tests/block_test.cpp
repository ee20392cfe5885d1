// The block end to end, as a host uses it: load the library file, resolve
// simuser, call it. Every test starts from a fresh load.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <set>
#include <vector>

#include "bit_compare.h"
#include "block_fixture.h"
#include "dq_block_contract.h"
#include "reference/worked_sequence.h"

using testing_support::fresh_block;
using testing_support::outputs_t;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Output slots.
enum slot : int {
    // The tests index phases as UPPER_A + p, LOWER_A + p and V_REF_A + p with p from 0 to 2, so
    // the A, B and C slots of a group must stay consecutive in the contract.
    UPPER_A = DQ_OUT_UPPER_COUNT_A, UPPER_B = DQ_OUT_UPPER_COUNT_B, UPPER_C = DQ_OUT_UPPER_COUNT_C,
    LOWER_A = DQ_OUT_LOWER_COUNT_A, LOWER_B = DQ_OUT_LOWER_COUNT_B, LOWER_C = DQ_OUT_LOWER_COUNT_C,
    THETA = DQ_OUT_THETA, ID_REF = DQ_OUT_ID_REF, ID_MEAS = DQ_OUT_ID_MEAS, IQ_REF = DQ_OUT_IQ_REF,
    IQ_MEAS = DQ_OUT_IQ_MEAS, V_REF_A = DQ_OUT_V_REF_A, V_REF_B = DQ_OUT_V_REF_B, V_REF_C = DQ_OUT_V_REF_C,
};
constexpr int OUTPUTS = DQ_OUTPUT_SLOTS;
constexpr int FIRST_SPARE = DQ_OUT_FIRST_SPARE;

// Slots that only updates change.
const int HELD_SLOTS[] = {UPPER_A, UPPER_B, UPPER_C, LOWER_A, LOWER_B, LOWER_C,
                          THETA, ID_MEAS, IQ_MEAS, V_REF_A, V_REF_B, V_REF_C};

// Taking the table as a reference to an array of OUTPUTS doubles makes a row of another length
// fail to compile. A mismatch does not stop the loop, so one run reports all the slots that
// differ.
void expect_slots(const outputs_t& out, const double (&expected)[OUTPUTS])
{
    for (int i = 0; i < OUTPUTS; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_BITS_EQ(out[static_cast<size_t>(i)], expected[i]);
    }
}

// Leaves out ID_REF and IQ_REF, which follow the time even on a holding call, and the spares. Pass
// a copy as before: fresh_block::call returns a reference to the fixture's own array, and the next
// call overwrites it.
void expect_held_equal(const outputs_t& actual, const outputs_t& before)
{
    for (int s : HELD_SLOTS) {
        SCOPED_TRACE("slot " + std::to_string(s));
        EXPECT_BITS_EQ(actual[static_cast<size_t>(s)], before[static_cast<size_t>(s)]);
    }
}

// The worked sequence (reference/worked_sequence.h).
TEST(WorkedSequence, FourCallsBitForBit)
{
    namespace ws = worked_sequence;
    fresh_block b;
    const outputs_t* out = nullptr;
    for (int k = 0; k < ws::CALL_COUNT; ++k) {
        SCOPED_TRACE("call " + std::to_string(k + 1));
        const ws::call& c = ws::CALLS[k];
        b.set_inputs(c.inputs[0], c.inputs[1], c.inputs[2], c.inputs[3]);
        out = &b.call(c.sim_time, c.time_step);
        // The first two calls update and are compared in full, and the holding call must repeat
        // the second row. The last call matches neither branch; its angle and measured current are
        // checked after the loop, through the pointer kept in out.
        if (k < 2) {
            expect_slots(*out, ws::OUTPUTS[k]);
        } else if (k == ws::HOLDING_CALL) {
            expect_slots(*out, ws::OUTPUTS[1]);  // holds whatever the inputs: the accumulator is 0.00005
        }
    }
    // 0.00005 + 0.00005 reaches the period again.
    EXPECT_BITS_EQ((*out)[THETA], ws::THETA_4);
    // For the measured current it is enough that it moved away from the value held since the
    // second call.
    EXPECT_NE((*out)[ID_MEAS], ws::OUTPUTS[1][ID_MEAS]);
}

// Doubles near 0.0001 lie about 1.36e-20 apart. If the first update left exactly 0, the next step
// brings the accumulator one double short of the period. Adding 1e-20 covers more than half of
// that gap, so the sum rounds up to 0.0001 and the gate opens. A tiny remainder from the first
// update could open it one call early.
TEST(SampleGate, FirstUpdateLeavesAccumulatorAtExactlyZero)
{
    fresh_block b;
    b.set_inputs(600, 1, 2, 3);
    const double theta1 = b.call(0.0, 0.0001)[THETA];
    // With an accumulator of exactly 0, the largest step below the period holds ...
    EXPECT_BITS_EQ(b.call(0.0001, std::nextafter(0.0001, 0.0))[THETA], theta1);
    // ... and the smallest further step reaches it.
    EXPECT_NE(b.call(0.0001, 1e-20)[THETA], theta1);
}

// The calls expected to update are first_update, first_update + every and so on, up to calls. Step
// 0.00002 with 5 and 5 over 60 calls gives 5, 10, ..., 60.
struct gate_case {
    double step;
    int calls;
    int first_update;  // 0: no update at all
    int every;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// gate_case. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const gate_case& c, std::ostream* os)
{
    *os << "step " << c.step << " s over " << c.calls << " calls";
}

class SampleGate : public ::testing::TestWithParam<gate_case> {};

// Recognises an update by a change of THETA, which moves about 0.0377 per update. Even 60 updates
// reach only about 2.26, short of the wrap at pi. Starting the comparison at 0 keeps holding calls
// before the first update out of the list, because the angle reads 0 until then.
TEST_P(SampleGate, UpdatesOnTheExpectedCalls)
{
    const gate_case& gc = GetParam();
    fresh_block b;
    b.set_inputs(600, 3, -1, -2);
    std::vector<int> updated;
    double t = 0;
    double theta = 0;
    for (int k = 1; k <= gc.calls; ++k) {
        const outputs_t out = b.call(t, gc.step);
        if (out[THETA] != theta) {
            updated.push_back(k);
        }
        theta = out[THETA];
        t = t + gc.step;
    }
    std::vector<int> expected;
    // A first_update of 0 has to leave the list empty; without this test the loop would start at
    // call 0, which does not exist.
    if (gc.first_update > 0) {
        for (int k = gc.first_update; k <= gc.calls; k += gc.every) {
            expected.push_back(k);
        }
    }
    EXPECT_EQ(updated, expected);
}

// GoogleTest needs unique test names made of letters, digits and underscores, hence the whole
// number of nanoseconds. Adding 0.5 before the cast rounds to nearest, so a product just under
// 10000 still gives 10000.
INSTANTIATE_TEST_SUITE_P(StepSizes, SampleGate,
                         ::testing::Values(gate_case{0.00001, 60, 10, 10},
                                           gate_case{0.00005, 60, 2, 2},
                                           gate_case{0.00002, 60, 5, 5},
                                           gate_case{0.0001, 60, 1, 1},
                                           gate_case{0.00015, 60, 1, 1},
                                           gate_case{0.0, 60, 0, 1}),
                         [](const ::testing::TestParamInfo<gate_case>& param_info) {
                             // step in nanoseconds: 10000ns, 50000ns, ...
                             return "step_" + std::to_string(static_cast<long>(param_info.param.step * 1e9 + 0.5)) + "ns";
                         });

// Before any update the held slots must read positive zero, while the references already show the
// stage of time 0.
TEST(SampleGate, ZeroStepNeverUpdatesAndSchedulesFromTheFirstCall)
{
    fresh_block b;
    b.set_inputs(600, 10, -5, -5);
    for (int k = 0; k < 100; ++k) {
        const outputs_t& out = b.call(0.0, 0.0);
        EXPECT_EQ(out[ID_REF], 1.0);
        EXPECT_EQ(out[IQ_REF], 3.0);
        for (int s : HELD_SLOTS) {
            ASSERT_BITS_EQ(out[static_cast<size_t>(s)], 0.0) << "slot " << s;
        }
    }
}

struct schedule_case {
    double sim_time;
    double id_ref;
    double iq_ref;
};

// A breakpoint belongs to the stage it starts: the double just below 0.2 still gives 1 and 3, and
// 0.2 itself gives 5 and 7. NaN compares false with both breakpoints and is expected in the last
// stage, like a very late time.
TEST(ReferenceSchedule, AtAndAroundTheBreakpoints)
{
    const schedule_case cases[] = {
        {-1.0, 1, 3},
        {0.0, 1, 3},
        {0.1999, 1, 3},
        {std::nextafter(0.2, 0.0), 1, 3},
        {0.2, 5, 7},
        {std::nextafter(0.2, 1.0), 5, 7},
        {std::nextafter(0.5, 0.0), 5, 7},
        {0.5, 0, 10},
        {std::nextafter(0.5, 1.0), 0, 10},
        {1e9, 0, 10},
        {INF, 0, 10},
        {-INF, 1, 3},
        {NaN, 0, 10},
    };
    fresh_block b;  // zero steps: only the references change
    for (const schedule_case& c : cases) {
        SCOPED_TRACE(testing_support::describe(c.sim_time));
        const outputs_t& out = b.call(c.sim_time, 0.0);
        EXPECT_BITS_EQ(out[ID_REF], c.id_ref);
        EXPECT_BITS_EQ(out[IQ_REF], c.iq_ref);
    }
}

TEST(HoldingCall, ShowsNewReferencesWithTheLastMeasuredCurrents)
{
    fresh_block b;
    b.set_inputs(600, 10, -5, -5);
    // This must be a copy. As a reference it would name the same array as held below, and the
    // comparison would hold whatever the block did.
    const outputs_t updated = b.call(0.1999, 0.0001);
    b.set_inputs(600, 99, 99, 99);
    // Half a period after an update keeps the gate closed, so the currents of 99 must not show in
    // any held slot, although the time has just entered the second stage.
    const outputs_t& held = b.call(0.2, 0.00005);
    EXPECT_EQ(held[ID_REF], 5.0);
    EXPECT_EQ(held[IQ_REF], 7.0);
    expect_held_equal(held, updated);
}

// A holding call that changes the references leaves the integrators alone:
// the next update is the same as without that call.
TEST(HoldingCall, LeavesTheIntegratorsUnchanged)
{
    // Both blocks get the same two updating calls. The extra calls have a zero step, so they do
    // not move the accumulator and the second update falls on the same call in both. Had they
    // integrated an error against 5, 7 or 0, 10, the voltage references of that update would
    // differ.
    fresh_block plain;
    fresh_block with_hold;
    plain.set_inputs(600, 2, -1, -1.5);
    with_hold.set_inputs(600, 2, -1, -1.5);

    plain.call(0.0, 0.0001);
    with_hold.call(0.0, 0.0001);
    with_hold.call(0.35, 0.0);  // references 5, 7 for this call only
    with_hold.call(0.6, 0.0);   // references 0, 10 for this call only
    const outputs_t a = plain.call(0.0001, 0.0001);
    const outputs_t b = with_hold.call(0.0001, 0.0001);
    for (size_t s = 0; s < OUTPUTS; ++s) {
        SCOPED_TRACE("slot " + std::to_string(s));
        EXPECT_BITS_EQ(b[s], a[s]);
    }
}

// Update 83, at index 82, gives 83 * 0.0376991 = 3.12903, still below pi. Update 84 would give
// 3.16673, and subtracting 6.28319 leaves -3.11646.
TEST(AngleGenerator, WrapsFirstAtUpdate84)
{
    fresh_block b;
    b.set_inputs(600, 0, 0, 0);
    std::vector<double> theta;
    for (int k = 0; k < 200; ++k) {
        theta.push_back(b.call(k * 0.0001, 0.0001)[THETA]);
    }
    EXPECT_BITS_EQ(theta[0], worked_sequence::OUTPUTS[0][THETA]);
    EXPECT_BITS_EQ(theta[82], 3.1290262833840012);
    EXPECT_BITS_EQ(theta[83], -3.116459912767999);
    for (size_t k = 0; k < theta.size(); ++k) {
        EXPECT_GE(theta[k], -3.141592654);
        EXPECT_LT(theta[k], 3.141592654);
    }
}

TEST(OutputVector, SparesAreZeroAndNothingBeyondSlot22IsTouched)
{
    fresh_block b;
    constexpr double SENTINEL = -123.25;
    double out[32];
    for (double& x : out) {
        x = SENTINEL;
    }
    double in[8] = {600, 10, -5, -5, SENTINEL, SENTINEL, SENTINEL, SENTINEL};
    const double in_before[8] = {600, 10, -5, -5, SENTINEL, SENTINEL, SENTINEL, SENTINEL};
    const double steps[] = {0.0001, 0.00003, 0.0, 0.00015};
    for (double dt : steps) {
        // Refilled before each call, so that zeros left by the previous call cannot pass for a
        // write by this one. The slots from OUTPUTS on are filled just once, so a stray write by
        // any of the calls stays visible.
        for (int s = FIRST_SPARE; s < OUTPUTS; ++s) {
            out[s] = SENTINEL;
        }
        b.lib.simuser()(0.0, dt, in, out);
        for (int s = FIRST_SPARE; s < OUTPUTS; ++s) {
            EXPECT_BITS_EQ(out[s], 0.0) << "slot " << s;
        }
        for (int s = OUTPUTS; s < 32; ++s) {
            EXPECT_BITS_EQ(out[s], SENTINEL) << "slot " << s;
        }
        for (int s = 0; s < 8; ++s) {
            EXPECT_BITS_EQ(in[s], in_before[s]) << "input slot " << s;
        }
    }
}

// ---- memory discipline ------------------------------------------------------

// The 4 inputs at one edge of a read-only page and the 23 outputs at one edge
// of a writable page, each next to an inaccessible page: any access outside
// the slots, or any write to the inputs, faults.
struct guarded_vectors {
    // With end, the last slot touches the guard page and an index too high faults; with start, the
    // first slot does and a negative index faults. One layout cannot catch both.
    enum class edge { end, start };

    // The order matters: page has to be known before map_pair uses it, and the inputs have to be
    // stored before their page turns read-only, or the constructor itself would fault.
    explicit guarded_vectors(edge e)
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        in_map = map_pair();
        out_map = map_pair();
        char* in_page = e == edge::end ? in_map : in_map + page;
        char* out_page = e == edge::end ? out_map : out_map + page;
        char* in_guard = e == edge::end ? in_map + page : in_map;
        char* out_guard = e == edge::end ? out_map + page : out_map;
        in = e == edge::end ? reinterpret_cast<double*>(in_page + page) - DQ_INPUT_SLOTS : reinterpret_cast<double*>(in_page);
        // With a 4096-byte page the 23 outputs take 184 bytes and start at offset 3912, so out[23]
        // is the first double of the guard page. The offset is a multiple of 8, which keeps the
        // doubles aligned.
        out = e == edge::end ? reinterpret_cast<double*>(out_page + page) - OUTPUTS : reinterpret_cast<double*>(out_page);
        in[0] = 600;
        in[1] = 10;
        in[2] = -5;
        in[3] = -5;
        protect(in_page, PROT_READ);
        protect(in_guard, PROT_NONE);
        protect(out_guard, PROT_NONE);
    }
    ~guarded_vectors()
    {
        munmap(in_map, 2 * page);
        munmap(out_map, 2 * page);
    }
    // The object owns both mappings; a copy would unmap them a second time.
    guarded_vectors(const guarded_vectors&) = delete;
    guarded_vectors& operator=(const guarded_vectors&) = delete;

    char* map_pair() const
    {
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::abort();
        }
        return static_cast<char*>(p);
    }
    // mprotect needs a page-aligned address, so p has to be the start of a mapping or that start
    // plus one page.
    void protect(char* p, int prot) const
    {
        if (mprotect(p, page, prot) != 0) {
            std::abort();
        }
    }

    size_t page = 0;
    char* in_map = nullptr;
    char* out_map = nullptr;
    double* in = nullptr;
    double* out = nullptr;
};

// Runs updating and holding calls on guarded vectors; exits 0 when the
// outputs are those of the worked sequence.
[[noreturn]] void run_guarded(guarded_vectors::edge e)
{
    guarded_vectors g(e);
    fresh_block b;
    const loader::simuser_fn f = b.lib.simuser();
    f(0.0, 0.0001, g.in, g.out);
    f(0.0001, 0.0001, g.in, g.out);
    f(0.0002, 0.00005, g.in, g.out);
    const double* second = worked_sequence::OUTPUTS[1];
    // Taken before the long loop below overwrites the outputs. The third call added half a period
    // and held, so the values must still be those of the second row.
    const bool ok = g.out[THETA] == second[THETA] && g.out[UPPER_B] == second[UPPER_B] &&
                    g.out[V_REF_C] == second[V_REF_C] && g.out[DQ_OUTPUT_SLOTS - 1] == 0.0;
    // Steps of 0.3 periods mix holding and updating calls, around 300 updates in all. The values
    // are not checked here; a stray access would end the process.
    for (int k = 0; k < 1000; ++k) {
        f(k * 3e-5, 3e-5, g.in, g.out);
    }
    // Ends the child process at once, without running destructors or exit handlers; the exit code
    // carries the result to EXPECT_EXIT.
    std::_Exit(ok ? 0 : 1);
}

// Each layout runs in a child process. A fault kills it by a signal, which does not count as exit
// code 0, so both stray accesses and wrong outputs fail the test.
TEST(MemoryDiscipline, NoAccessOutsideTheSlotsAndNoWriteToTheInputs)
{
    EXPECT_EXIT(run_guarded(guarded_vectors::edge::end), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run_guarded(guarded_vectors::edge::start), ::testing::ExitedWithCode(0), "");
}

// The guard itself: these accesses do fault.
TEST(MemoryDiscipline, TheGuardPagesCatchStrayAccesses)
{
    // In this style the child starts the test binary anew and runs just the one death test,
    // instead of continuing from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({
        guarded_vectors g(guarded_vectors::edge::end);
        g.out[OUTPUTS] = 1.0;
    }, "");
    EXPECT_DEATH({
        guarded_vectors g(guarded_vectors::edge::end);
        g.in[0] = 1.0;
    }, "");
    // The volatile target keeps the compiler from dropping a read whose value is not used.
    EXPECT_DEATH({
        guarded_vectors g(guarded_vectors::edge::end);
        volatile double x = g.in[DQ_INPUT_SLOTS];
        (void)x;
    }, "");
    EXPECT_DEATH({
        guarded_vectors g(guarded_vectors::edge::start);
        volatile double x = g.in[-1];
        (void)x;
    }, "");
}

// ---- zero and non-finite inputs -----------------------------------------------

TEST(NonFinite, DcLinkVoltageOfZeroInfinityAndNaN)
{
    struct dc_case {
        double vdc;
        double upper[3];
        double lower[3];
    };
    // With currents 10, -5, -5 the first update's phase voltages are
    // -162.99..., +162.99..., +57.84...: negative, positive, positive.
    const dc_case cases[] = {
        {0.0, {0, INF, INF}, {-INF, 7500, 7500}},
        {-0.0, {INF, 0, 0}, {7500, -INF, -INF}},
        {INF, {0, 0, 0}, {7500, 7500, 7500}},
        {NaN, {NaN, NaN, NaN}, {7500, 7500, 7500}},
    };
    // The phase voltages must match the worked first row for each vdc, so the DC voltage may
    // affect just the counts. Over a zero vdc a negative voltage shows as -INF in the lower count
    // and a positive one as INF in the upper count; -0.0 swaps the two. A new block per case keeps
    // each call a first update.
    for (const dc_case& c : cases) {
        SCOPED_TRACE("vdc " + testing_support::describe(c.vdc));
        fresh_block b;
        b.set_inputs(c.vdc, 10, -5, -5);
        const outputs_t& out = b.call(0.0, 0.0001);
        EXPECT_BITS_EQ(out[V_REF_A], worked_sequence::OUTPUTS[0][V_REF_A]);
        EXPECT_BITS_EQ(out[V_REF_B], worked_sequence::OUTPUTS[0][V_REF_B]);
        EXPECT_BITS_EQ(out[V_REF_C], worked_sequence::OUTPUTS[0][V_REF_C]);
        for (int p = 0; p < 3; ++p) {
            // NaN is tested by kind, since its sign and payload are not part of the expectation.
            if (std::isnan(c.upper[p])) {
                EXPECT_TRUE(std::isnan(out[static_cast<size_t>(UPPER_A + p)])) << "phase " << p;
            } else {
                EXPECT_BITS_EQ(out[static_cast<size_t>(UPPER_A + p)], c.upper[p]) << "phase " << p;
            }
            EXPECT_BITS_EQ(out[static_cast<size_t>(LOWER_A + p)], c.lower[p]) << "phase " << p;
        }
    }
}

TEST(NonFinite, AllZeroInputsGiveInfiniteCountsWithoutCrashing)
{
    fresh_block b;
    b.set_inputs(0, 0, 0, 0);
    const outputs_t& out = b.call(0.0, 0.0001);
    EXPECT_BITS_EQ(out[ID_MEAS], 0.0);
    EXPECT_BITS_EQ(out[IQ_MEAS], 0.0);
    // Errors 1 and 3 give vd = 20, vq = 60: no phase voltage is exactly zero.
    for (int p = 0; p < 3; ++p) {
        const double v = out[static_cast<size_t>(V_REF_A + p)];
        // The branches below sort the expected counts by the sign of the voltage, and a zero would
        // belong to neither.
        ASSERT_NE(v, 0.0);
        const double upper = out[static_cast<size_t>(UPPER_A + p)];
        const double lower = out[static_cast<size_t>(LOWER_A + p)];
        if (v > 0) {
            EXPECT_EQ(lower, 7500.0);
            EXPECT_EQ(upper, INF);
        } else {
            EXPECT_EQ(lower, -INF);
            EXPECT_BITS_EQ(upper, 0.0);
        }
    }
}

// The bad value is present for one call, yet the voltages of the next call, with finite currents,
// are still NaN because the integrators kept it. The angle does not depend on the currents and
// must go on as in the worked sequence.
TEST(NonFinite, NaNOrInfiniteCurrentPoisonsTheIntegratorsForGood)
{
    const double bad[] = {NaN, INF, -INF};
    for (double x : bad) {
        for (int phase = 1; phase <= 3; ++phase) {
            SCOPED_TRACE("current " + std::to_string(phase) + " = " + testing_support::describe(x));
            fresh_block b;
            b.set_inputs(600, 1, 2, -3);
            // Index 0 is the DC voltage, so phases 1 to 3 address the currents directly.
            b.in[static_cast<size_t>(phase)] = x;
            b.call(0.0, 0.0001);
            b.set_inputs(600, 1, 2, -3);
            const outputs_t& out = b.call(0.0001, 0.0001);  // finite again
            EXPECT_BITS_EQ(out[THETA], worked_sequence::OUTPUTS[1][THETA]);
            for (int p = 0; p < 3; ++p) {
                EXPECT_TRUE(std::isnan(out[static_cast<size_t>(UPPER_A + p)]));
                EXPECT_EQ(out[static_cast<size_t>(LOWER_A + p)], 7500.0);
                EXPECT_TRUE(std::isnan(out[static_cast<size_t>(V_REF_A + p)]));
            }
        }
    }
}

TEST(NonFinite, TimeStepNaNOrMinusInfinityStopsUpdatesForGood)
{
    for (double dt : {NaN, -INF}) {
        SCOPED_TRACE(testing_support::describe(dt));
        fresh_block b;
        b.set_inputs(600, 10, -5, -5);
        const outputs_t first = b.call(0.0, 0.0001);
        b.call(0.0001, dt);
        for (int k = 0; k < 20; ++k) {
            const outputs_t& out = b.call(0.3, 0.001);
            EXPECT_EQ(out[ID_REF], 5.0);
            expect_held_equal(out, first);
        }
    }
}

// Taking a finite period off an infinite accumulator leaves it infinite, so later calls update
// even with a zero step.
TEST(NonFinite, InfiniteTimeStepUpdatesOnEveryLaterCall)
{
    fresh_block b;
    b.set_inputs(600, 10, -5, -5);
    double theta = b.call(0.0, INF)[THETA];
    for (int k = 0; k < 10; ++k) {
        const double next = b.call(0.0, 0.0)[THETA];
        EXPECT_NE(next, theta);
        theta = next;
    }
}

// Comparing all the slots, voltages included, shows that the stage chosen for NaN already acts in
// the update of that same call. The two reference checks at the end pin the stage itself, which
// agreement between the blocks would not.
TEST(NonFinite, NaNTimeSelectsTheLastStageForTheSameCallsUpdate)
{
    fresh_block nan_time;
    fresh_block late_time;
    nan_time.set_inputs(600, 10, -5, -5);
    late_time.set_inputs(600, 10, -5, -5);
    const outputs_t a = nan_time.call(NaN, 0.0001);
    const outputs_t b = late_time.call(0.5, 0.0001);
    for (size_t s = 0; s < OUTPUTS; ++s) {
        EXPECT_BITS_EQ(a[s], b[s]) << "slot " << s;
    }
    EXPECT_EQ(a[ID_REF], 0.0);
    EXPECT_EQ(a[IQ_REF], 10.0);
}

// A host that runs a second simulation without unloading carries the state on.
TEST(Lifecycle, StateLivesAsLongAsTheLoad)
{
    fresh_block b;
    b.set_inputs(600, 10, -5, -5);
    b.call(0.0, 0.0001);
    // Time 0 does not reset anything: the angle is that of a second update, not of a first.
    const outputs_t second_sim_first_call = b.call(0.0, 0.0001);  // a "restart" at time 0
    EXPECT_BITS_EQ(second_sim_first_call[THETA], worked_sequence::OUTPUTS[1][THETA]);
    // Loaded while b is still open, this copy must start again from the first worked angle, so the
    // two loads share no state.
    fresh_block reloaded;
    reloaded.set_inputs(600, 10, -5, -5);
    EXPECT_BITS_EQ(reloaded.call(0.0, 0.0001)[THETA], worked_sequence::OUTPUTS[0][THETA]);
}

}  // namespace
