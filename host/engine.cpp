/*
 * Checks a scenario, then runs the built-in converter model in closed loop with the block and
 * collects its samples in a trace held in memory. run_builtin() validates first, since
 * step_count() divides by the step and casts the result to an integer that sizes the columns.
 * run_loop() then does the stepping and passes its samples to a callback that appends one value to
 * every column, which keeps the columns equal in length.
 */
#include "host/engine.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "host/converter_model.h"

namespace host {

namespace {

// Above this the trace of one run would not fit in memory comfortably.
constexpr double MAX_STEPS = 2e7;

[[noreturn]] void bad(const std::string& what)
{
    throw std::invalid_argument(what);
}

std::string num(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace

const char* model_name(model_kind m)
{
    return m == model_kind::switching ? "switching" : "averaged";
}

void validate(const scenario& s)
{
    const struct {
        const char* name;
        double value;
        bool zero_allowed;
    } checks[] = {
        {"duration", s.duration, false}, {"step", s.step, false}, {"vdc", s.vdc, false},
        {"r", s.r, true},                {"l", s.l, false},
    };
    for (const auto& c : checks) {
        if (!std::isfinite(c.value)) {
            bad(std::string(c.name) + " must be a finite number, got " + num(c.value));
        }
        if (c.zero_allowed ? c.value < 0.0 : c.value <= 0.0) {
            bad(std::string(c.name) + (c.zero_allowed ? " must not be negative" : " must be positive") + ", got " +
                num(c.value));
        }
    }
    // Both values are finite and positive by now, so the quotient cannot be NaN; one that
    // overflows to infinity is refused here too.
    if (s.duration / s.step > MAX_STEPS) {
        bad("duration / step = " + num(s.duration / s.step) + " host steps, more than the " + num(MAX_STEPS) +
            " a run can hold");
    }
}

void trace::reserve(std::size_t n)
{
    for (auto* v : {&time, &ia, &ib, &ic, &va, &vb, &vc, &id_ref, &iq_ref, &id_meas, &iq_meas, &theta}) {
        v->reserve(n);
    }
}

std::size_t step_count(const scenario& s)
{
    // The quotient can miss a whole number by a rounding error, and ceil alone could then add a
    // step. Within a relative 1e-9 it is rounded; otherwise the partial step counts as one: 1 s at
    // 0.4 s gives 2.5, so 3.
    const double x = s.duration / s.step;
    const double r = std::round(x);
    if (std::fabs(x - r) <= 1e-9 * r) {
        return static_cast<std::size_t>(r);
    }
    return static_cast<std::size_t>(std::ceil(x));
}

trace run_builtin(const scenario& s, simuser_fn block, model_kind model, const progress_fn& progress)
{
    validate(s);
    if (!block) {
        throw std::invalid_argument("no block entry to run");
    }
    trace tr;
    // One more than the steps, for the sample at the final instant.
    tr.reserve(step_count(s) + 1);
    run_loop(
        s, block, model,
        [&tr](double t, const double* i, const double* leg, const double* out) {
            tr.time.push_back(t);
            tr.ia.push_back(i[0]);
            tr.ib.push_back(i[1]);
            tr.ic.push_back(i[2]);
            tr.va.push_back(leg[0]);
            tr.vb.push_back(leg[1]);
            tr.vc.push_back(leg[2]);
            tr.id_ref.push_back(out[DQ_OUT_ID_REF]);
            tr.iq_ref.push_back(out[DQ_OUT_IQ_REF]);
            tr.id_meas.push_back(out[DQ_OUT_ID_MEAS]);
            tr.iq_meas.push_back(out[DQ_OUT_IQ_MEAS]);
            tr.theta.push_back(out[DQ_OUT_THETA]);
        },
        [&progress](double f) {
            // The default argument is an empty std::function, which throws when called.
            if (progress) {
                progress(f);
            }
        });
    return tr;
}

}  // namespace host
