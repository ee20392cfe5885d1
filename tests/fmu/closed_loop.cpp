/*
 * Runs the controller in closed loop with a simulated three-phase R-L load and records the inputs,
 * then replays them open loop. At each of the uneven communication points the DC-link voltage and
 * load currents are stored as inputs, the controller steps, and its phase voltages carry the
 * currents to the next point. The two replay functions feed back nothing: they make the recorded
 * calls in order, one output row per step, so their results can be compared row by row.
 */
#include "closed_loop.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "dq_controller.h"
#include "loader/block_loader.h"

namespace fmu_test {
namespace {

constexpr double END_TIME = 0.6;                    // [s] past both breakpoints
constexpr double BREAKPOINTS[] = {0.2, 0.5};        // [s] of the reference schedule
constexpr double MIN_STEP = 2e-5;                   // [s] twice fmusim's closeness of two times
// One pass adds up to 1.964 ms. An entry below MIN_STEP would not add a point but move the last
// one on.
constexpr double STEP_PATTERN[] = {37e-6, 100e-6, 53e-6, 150e-6, 20e-6, 113e-6,
                                   71e-6, 250e-6, 41e-6, 100e-6, 29e-6, 1e-3};  // [s]

constexpr double NOMINAL_DC_LINK = 600.0;  // [V]
constexpr double DC_LINK_RIPPLE = 5.0;     // [V] amplitude
constexpr double RIPPLE_FREQUENCY = 360.0; // [Hz] six-pulse rectifier ripple
constexpr double TWO_PI = 6.283185307179586;
constexpr double LOAD_RESISTANCE = 10.0;   // [ohm] per phase, as converter_sim's default
constexpr double LOAD_INDUCTANCE = 0.01;   // [H]
constexpr int PHASES = 3;

std::vector<double> communication_points()
{
    std::vector<double> t{0.0};
    for (std::size_t k = 0; t.back() < END_TIME; ++k) {
        const double now = t.back();
        double next = now + STEP_PATTERN[k % (sizeof STEP_PATTERN / sizeof STEP_PATTERN[0])];
        for (double breakpoint : BREAKPOINTS) {
            // Both comparisons are strict: with now equal to the breakpoint, next would be pulled
            // back to now and the loop would never advance.
            if (now < breakpoint && next > breakpoint) {
                next = breakpoint;
            }
        }
        // For example, from 0.19999 s the clipped step to 0.2 s is only 10 us, so the point at
        // 0.19999 s itself becomes 0.2 s and the interval before it grows by 10 us.
        if (next - now < MIN_STEP) {
            t.back() = next;  // land on the breakpoint one point earlier
        } else {
            t.push_back(next);
        }
    }
    return t;
}

double dc_link(double time)
{
    return NOMINAL_DC_LINK + DC_LINK_RIPPLE * std::sin(TWO_PI * RIPPLE_FREQUENCY * time);
}

// The star's currents after h with the block's phase voltages (their common
// part does not drive an isolated star): the exact R-L response.
void advance_load(double (&current)[PHASES], const output_row& out, double h)
{
    const double v[PHASES] = {out[DQ_OUT_V_REF_A], out[DQ_OUT_V_REF_B], out[DQ_OUT_V_REF_C]};
    const double common = (v[0] + v[1] + v[2]) / 3.0;
    // Holds for any h while the voltages stay constant: L/R is 1 ms, so a 100 us step keeps
    // exp(-0.1), about 0.905, of the distance to the settled current.
    const double decay = std::exp(-LOAD_RESISTANCE * h / LOAD_INDUCTANCE);
    for (int p = 0; p < PHASES; ++p) {
        const double settled = (v[p] - common) / LOAD_RESISTANCE;
        current[p] = settled + (current[p] - settled) * decay;
    }
}

struct controller_deleter {
    void operator()(dq_controller* c) const { dq_controller_destroy(c); }
};
using controller_ptr = std::unique_ptr<dq_controller, controller_deleter>;

controller_ptr new_controller()
{
    controller_ptr c(dq_controller_create());
    if (!c) {
        throw std::runtime_error("dq_controller_create failed");
    }
    return c;
}

}  // namespace

trajectory closed_loop_trajectory()
{
    trajectory t;
    t.times = communication_points();
    const controller_ptr c = new_controller();
    double current[PHASES] = {0.0, 0.0, 0.0};
    output_row out{};
    for (std::size_t k = 0; k < t.times.size(); ++k) {
        t.inputs.push_back({dc_link(t.times[k]), current[0], current[1], current[2]});
        // The last point gets inputs but no step, since no interval follows it.
        if (k + 1 == t.times.size()) {
            break;
        }
        const block_call call = t.call(k);
        dq_controller_step(c.get(), call.sim_time, call.time_step, call.inputs.data(), out.data());
        advance_load(current, out, call.time_step);
    }
    for (std::size_t k = 1; k < t.inputs.size(); ++k) {
        if (std::memcmp(t.inputs[k].data(), t.inputs[k - 1].data(), sizeof(input_row)) == 0) {
            throw std::logic_error("two communication points with the same inputs: fmusim would merge them");
        }
    }
    return t;
}

std::vector<output_row> controller_outputs(const trajectory& t)
{
    // A new controller, so no state from the recording run leaks into the replay.
    const controller_ptr c = new_controller();
    std::vector<output_row> rows(t.steps());
    for (std::size_t k = 0; k < t.steps(); ++k) {
        const block_call call = t.call(k);
        dq_controller_step(c.get(), call.sim_time, call.time_step, call.inputs.data(), rows[k].data());
    }
    return rows;
}

std::vector<output_row> simuser_outputs(const trajectory& t, const char* block_path)
{
    const loader::block_library lib = loader::block_library::open_fresh(block_path);
    std::vector<output_row> rows(t.steps());
    for (std::size_t k = 0; k < t.steps(); ++k) {
        block_call call = t.call(k);
        lib.simuser()(call.sim_time, call.time_step, call.inputs.data(), rows[k].data());
    }
    return rows;
}

}  // namespace fmu_test
