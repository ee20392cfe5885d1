/*
 * Generates reproducible sequences of calls for a block: simulation time, step and inputs. Each
 * call starts from plausible values, which the chosen profile then partly replaces with extreme,
 * tiny, odd or non-finite ones. Time, currents and fed-back voltages persist in the generator's
 * state between calls, while replaced inputs and times go only into the call itself. In the
 * realistic profile the currents answer the block's last voltages, so feed_back must run after
 * each block call and before next().
 */
#include "call_sequence.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace trajectory {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double LARGEST = std::numeric_limits<double>::max();
constexpr double SMALLEST_SUBNORMAL = std::numeric_limits<double>::denorm_min();
constexpr double SMALLEST_NORMAL = std::numeric_limits<double>::min();

constexpr double SAMPLE_PERIOD = 0.0001;  // [s] the block's update period
constexpr double FIRST_BREAKPOINT = 0.2;  // [s] reference schedule switches
constexpr double SECOND_BREAKPOINT = 0.5; // [s]

constexpr double NOMINAL_DC_LINK = 600.0;  // [V]
constexpr double DC_LINK_RIPPLE = 20.0;    // [V] +- around nominal
constexpr double DC_LINK_DIP = 350.0;      // [V] an occasional sag
// Without transients the walk stays within 0.3 / (1 - 0.995) = 60 A.
constexpr double CURRENT_DECAY = 0.995;    // random walk pulled back toward 0 A
constexpr double CURRENT_NOISE = 0.3;      // [A] per call
constexpr double NEUTRAL_NOISE = 0.05;     // [A] phase c off -(a + b)
constexpr double CURRENT_TRANSIENT = 40.0; // [A] occasional step
constexpr double LOAD_RESISTANCE = 0.5;    // [ohm] per phase, realistic profile's load
constexpr double LOAD_INDUCTANCE = 0.01;   // [H]
constexpr double SENSOR_NOISE = 0.05;      // [A]

constexpr int V_REF_FIRST_SLOT = DQ_OUT_V_REF_A;  // output slots 11..13: phase voltages after the offset [V]

// Copying the bits sets a NaN's sign and payload exactly, which a numeric literal cannot do.
double from_bits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A host's step: mostly the update period, also fractions and multiples of
// it, zero, arbitrary values and an occasional long step.
double mixed_step(sequence_rng& rng)
{
    // Of 16 equal chances, six give the update period and one gives zero. Only 12 and 13 draw a
    // second random number, so the number of draws differs from call to call.
    const unsigned k = rng.pick(16);
    if (k < 6) return SAMPLE_PERIOD;
    if (k < 8) return 0.00005;
    if (k == 8) return 0.00001;
    if (k == 9) return 0.00002;
    if (k == 10) return 0.00015;
    if (k == 11) return 0.0;
    if (k < 14) return rng.between(0.0, 2.0 * SAMPLE_PERIOD);
    if (k == 14) return 0.000025;
    return 0.001;
}

// Advances the simulation time by step, landing exactly on a breakpoint of
// the reference schedule when the step would jump over it.
void advance_time(call_generator::state& g, double step)
{
    // For example, 0.19995 + 0.0001 would pass 0.2, so time becomes exactly 0.2. A step of 1.0
    // from 0.1 also stops at 0.2, since the first breakpoint is tested first; the next such step
    // stops at 0.5.
    const double next = g.time + step;
    if (g.time < FIRST_BREAKPOINT && next > FIRST_BREAKPOINT) {
        g.time = FIRST_BREAKPOINT;
    } else if (g.time < SECOND_BREAKPOINT && next > SECOND_BREAKPOINT) {
        g.time = SECOND_BREAKPOINT;
    } else {
        g.time = next;
    }
}

// Random walk that ignores the block's voltages, so feed_back has no effect on the profiles that
// use it. A transient is added to the state, not just to the input, and fades by the decay: about
// half is left after 138 calls.
void realistic_currents(sequence_rng& rng, call_generator::state& g, double* in)
{
    g.ia = g.ia * CURRENT_DECAY + rng.between(-CURRENT_NOISE, CURRENT_NOISE);
    g.ib = g.ib * CURRENT_DECAY + rng.between(-CURRENT_NOISE, CURRENT_NOISE);
    if (rng.pick(500) == 0) {
        g.ia = g.ia + rng.between(-CURRENT_TRANSIENT, CURRENT_TRANSIENT);
    }
    in[1] = g.ia;
    in[2] = g.ib;
    // Phase c is derived from the other two, so the three currents sum to zero apart from the
    // small noise; g.ic is not used here.
    in[3] = -(g.ia + g.ib) + rng.between(-NEUTRAL_NOISE, NEUTRAL_NOISE);
}

// One call in 1000 sees the dip, for that call alone; the others lie between 580 and 620 V.
double realistic_dc_link(sequence_rng& rng)
{
    if (rng.pick(1000) == 0) {
        return DC_LINK_DIP;
    }
    return NOMINAL_DC_LINK + rng.between(-DC_LINK_RIPPLE, DC_LINK_RIPPLE);
}

// The array is taken by reference so that its length is deduced: a value added to a table is
// picked up without further change.
template <std::size_t N>
double one_of(sequence_rng& rng, const double (&values)[N])
{
    return values[rng.pick(static_cast<unsigned>(N))];
}

// The realistic profile closes the loop: a three-phase R-L load driven by the
// block's last phase voltages (without their common-mode part), integrated
// with forward Euler over the host's step but at most one update period per
// call (the block updates at most once per call), measured with sensor noise.
void load_currents(sequence_rng& rng, call_generator::state& g, double step, double* in)
{
    // A zero or negative step leaves the currents as they are; only fresh sensor noise changes the
    // inputs.
    if (step > 0.0) {
        // Removing the mean makes the three driving voltages sum to zero, so the currents keep a
        // zero sum up to rounding.
        const double common = (g.v[0] + g.v[1] + g.v[2]) / 3.0;
        // At most 0.0001 / 0.01 = 0.01: from 0 A, a phase voltage of 10 V adds 0.1 A in one call.
        // The cap also keeps the Euler factor 1 - 0.5 * 0.01 = 0.995 below one, so the currents
        // decay stably.
        const double k = (step < SAMPLE_PERIOD ? step : SAMPLE_PERIOD) / LOAD_INDUCTANCE;
        g.ia = g.ia + ((g.v[0] - common) - LOAD_RESISTANCE * g.ia) * k;
        g.ib = g.ib + ((g.v[1] - common) - LOAD_RESISTANCE * g.ib) * k;
        g.ic = g.ic + ((g.v[2] - common) - LOAD_RESISTANCE * g.ic) * k;
    }
    // The noise goes into the inputs only and does not build up in the integrated currents.
    in[1] = g.ia + rng.between(-SENSOR_NOISE, SENSOR_NOISE);
    in[2] = g.ib + rng.between(-SENSOR_NOISE, SENSOR_NOISE);
    in[3] = g.ic + rng.between(-SENSOR_NOISE, SENSOR_NOISE);
}

// Builds one call in a fixed order: time, step, DC link, currents, the profile's replacements,
// then the advance of time. All draws come from one generator, so adding, removing or moving a
// draw changes every later value for the same seed.
block_call next_call(input_profile profile, sequence_rng& rng, call_generator::state& g)
{
    block_call call{};
    // The call carries the time before its own step; the step moves g.time for the following call.
    call.sim_time = g.time;
    call.time_step = mixed_step(rng);
    call.inputs[0] = realistic_dc_link(rng);

    if (profile == input_profile::realistic) {
        load_currents(rng, g, call.time_step, call.inputs);
    } else {
        realistic_currents(rng, g, call.inputs);
    }

    switch (profile) {
    case input_profile::realistic:
        break;
    case input_profile::extreme_dc_link: {
        static const double dc_links[] = {0.0, -0.0, SMALLEST_SUBNORMAL, SMALLEST_NORMAL, 1e-300, 1e-3,
                                          -NOMINAL_DC_LINK, 1e300, LARGEST, NOMINAL_DC_LINK};
        call.inputs[0] = one_of(rng, dc_links);
        break;
    }
    case input_profile::tiny_currents: {
        static const double tiny[] = {0.0, -0.0, SMALLEST_SUBNORMAL, -SMALLEST_SUBNORMAL, SMALLEST_NORMAL,
                                      -SMALLEST_NORMAL, 1e-310, -1e-310, 1e-300, 1e-12};
        for (int slot = 1; slot <= 3; ++slot) {
            call.inputs[slot] = rng.pick(4) == 0 ? rng.between(-1e-12, 1e-12) : one_of(rng, tiny);
        }
        break;
    }
    case input_profile::huge_currents: {
        static const double huge[] = {1e150, -1e150, 1e300, -1e300, LARGEST, -LARGEST, 1e20, -1e20};
        // The slot is drawn on every call, even when no huge value follows, and at most one phase
        // is replaced.
        const int slot = 1 + static_cast<int>(rng.pick(3));
        if (rng.pick(8) == 0) {
            call.inputs[slot] = one_of(rng, huge);
        }
        break;
    }
    case input_profile::odd_steps: {
        // The neighbours of the sample period from nextafter, one unit either side, exercise
        // comparisons against the period at their edges.
        static const double steps[] = {0.0, -SAMPLE_PERIOD, 1e-20, SMALLEST_SUBNORMAL, 1.0, 1e10, -1e10,
                                       SAMPLE_PERIOD, std::nextafter(SAMPLE_PERIOD, 0.0),
                                       std::nextafter(SAMPLE_PERIOD, 1.0), -0.0};
        static const double times[] = {-1.0, -0.0, FIRST_BREAKPOINT, SECOND_BREAKPOINT,
                                       std::nextafter(FIRST_BREAKPOINT, 0.0), std::nextafter(SECOND_BREAKPOINT, 0.0),
                                       1e300, -1e300, LARGEST, 0.1999};
        if (rng.pick(2) == 0) {
            // The replaced step also drives advance_time below, so a negative one moves the
            // generator's time back and a breakpoint can be met again.
            call.time_step = one_of(rng, steps);
        }
        if (rng.pick(3) == 0) {
            // Changes the reported time only; g.time goes on from its own value, so the next call
            // can jump back.
            call.sim_time = one_of(rng, times);
        }
        break;
    }
    case input_profile::non_finite_time: {
        static const double times[] = {NOT_A_NUMBER, INF, -INF};
        static const double dc_links[] = {INF, -INF, NOT_A_NUMBER};
        if (rng.pick(4) == 0) {
            call.sim_time = one_of(rng, times);
        }
        if (rng.pick(8) == 0) {
            call.inputs[0] = one_of(rng, dc_links);
        }
        break;
    }
    case input_profile::non_finite_current: {
        static const double bad[] = {NOT_A_NUMBER, INF, -INF};
        if (rng.pick(400) == 0) {
            const unsigned slot = 1 + rng.pick(3);
            call.inputs[slot] = one_of(rng, bad);
        }
        break;
    }
    case input_profile::non_finite_step: {
        static const double bad[] = {NOT_A_NUMBER, INF, -INF};
        // When the step is not finite, the generator's time stands still for this call.
        if (rng.pick(1500) == 0) {
            call.time_step = one_of(rng, bad);
        }
        break;
    }
    case input_profile::hostile_values: {
        static const double values[] = {
            from_bits(0x7ff8000000000001ULL),  // quiet NaN, payload 1
            from_bits(0xfff8000000000abcULL),  // negative quiet NaN, payload 0xabc
            from_bits(0x7ff0000000000005ULL),  // signalling NaN
            INF, -INF, 0.0, -0.0, SMALLEST_SUBNORMAL, -SMALLEST_NORMAL, LARGEST, -LARGEST,
            1e-200, 10.0, -5.0, NOMINAL_DC_LINK, 3.5,
        };
        static const double steps[] = {SAMPLE_PERIOD, 0.00005, 0.00001, 2.0 * SAMPLE_PERIOD, 0.0};
        // Each input is replaced independently with a chance of one in three, so several hostile
        // values can meet in one call.
        for (double& x : call.inputs) {
            if (rng.pick(3) == 0) {
                x = one_of(rng, values);
            }
        }
        // Always replaces the step from mixed_step, whose draws have still been used up.
        call.time_step = rng.pick(500) == 0 ? INF : one_of(rng, steps);
        break;
    }
    }

    // Adding a NaN would make g.time NaN for all later calls, and an infinite step past the last
    // breakpoint would leave it infinite.
    if (std::isfinite(call.time_step)) {
        advance_time(g, call.time_step);
    }
    return call;
}

}  // namespace

call_generator::call_generator(input_profile profile, std::uint64_t seed) : profile_(profile), rng_(seed) {}

block_call call_generator::next()
{
    return next_call(profile_, rng_, state_);
}

// The voltages stay in the state until the next feed_back, and only load_currents reads them. The
// array must reach at least to V_REF_FIRST_SLOT + 2.
void call_generator::feed_back(const double* outputs)
{
    for (int phase = 0; phase < 3; ++phase) {
        state_.v[phase] = outputs[V_REF_FIRST_SLOT + phase];
    }
}

// This is SplitMix64: a counter with an odd increment, followed by an invertible mix, so any seed
// works, zero included, and no value repeats within 2^64 draws.
std::uint64_t sequence_rng::next()
{
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The top 53 bits fit a double exactly, so the result is a multiple of 2^-53 from 0 up to 1 -
// 2^-53, never 1.
double sequence_rng::uniform()
{
    return static_cast<double>(next() >> 11) * 0x1p-53;
}

// lo can occur; hi can be reached only through rounding. The difference hi - lo must not overflow.
double sequence_rng::between(double lo, double hi)
{
    return lo + (hi - lo) * uniform();
}

// Gives 0 to n - 1; n must not be zero. The bias of the remainder is negligible for the small n
// used here, and absent when n is a power of two such as 16.
unsigned sequence_rng::pick(unsigned n)
{
    return static_cast<unsigned>(next() % n);
}

}  // namespace trajectory
