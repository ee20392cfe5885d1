// The bounds on the work of a run: each refusal names its bound with
// readable numbers and what to change; a run at a bound is taken.
#include <gtest/gtest.h>

#include <string>

#include "host/config/run_bounds.h"

namespace {

// At this period a step of 0.01 s crosses exactly 100 periods, so the refused and taken steps
// below sit on either side of that bound.
constexpr double PERIOD = 1e-4;  // the carrier period [s]

// Gives the refusal's text, or "" when the check returns. Only limit_error is caught, so an
// exception of another type fails the test.
std::string builtin(double duration, double step)
{
    try {
        host::check_builtin_run(duration, step, PERIOD);
    } catch (const host::limit_error& e) {
        return e.what();
    }
    return "";
}

// The longest step is passed apart from max_step because a max_step of 0 leaves the choice to
// ngspice; the point count then comes from longest, as in 1e6 / 1e-5 = 1e11.
std::string ngspice(double duration, double max_step, double longest)
{
    try {
        host::check_ngspice_run(duration, max_step, longest);
    } catch (const host::limit_error& e) {
        return e.what();
    }
    return "";
}

TEST(RunLimits, RefusesRunawayRunsAndTakesRunsAtTheBounds)
{
    // The first row is only 1e9 / 100 = 1e7 host steps, well inside 2e9, so it is the carrier
    // bound that refuses it. The second crosses 100.001 periods, which prints as 100.
    const struct {
        std::string got;
        std::string message;  // "" when taken
    } cases[] = {
        {builtin(1e9, 100), "--duration 1e+09 s with --step 100 s: each host step crosses 1e+06 carrier periods "
                            "(of 0.0001 s), more than the 100 a step may cross; make --step at most 0.01 s"},
        {builtin(1.0, 0.0100001), "each host step crosses 100 carrier periods"},
        {builtin(1.0, 0.01), ""},
        {builtin(1e9, 1e-6), "--duration 1e+09 s with --step 1e-06 s is 1e+15 host steps, more than the 2e+09 a run "
                             "may take; shorten --duration to at most 2000 s or make --step longer"},
        {builtin(10, 1e-9), "is 1e+10 host steps, more than the 2e+09"},
        {builtin(2000, 1e-6), ""},
        {builtin(200, 1e-6), ""},
        {builtin(0.7, 1e-6), ""},
        {ngspice(0.7, 1e-20, 1e-20), "--max-step 1e-20 s is below the smallest step ngspice may be asked for, 1e-09 s; "
                                     "give at least 1e-09 s, or 0 for ngspice's own choice"},
        {ngspice(0.001, 9.9e-10, 9.9e-10), "--max-step 9.9e-10 s is below"},
        {ngspice(0.001, 1e-9, 1e-9), ""},
        {ngspice(1e6, 0, 1e-5), "--engine ngspice with --duration 1e+06 s takes at least 1e+11 time points (one per "
                                "1e-05 s), more than the 1e+07 a run may take (ngspice keeps every point in memory); "
                                "shorten --duration to at most 100 s"},
        {ngspice(1.1, 1e-7, 1e-7), "takes at least 1.1e+07 time points"},
        {ngspice(1.1, 1e-7, 1e-7), "or make --max-step longer"},
        {ngspice(1.0, 1e-7, 1e-7), ""},
        {ngspice(100, 0, 1e-5), ""},
        {ngspice(0.7, 0, 1e-5), ""},
    };
    for (const auto& c : cases) {
        // An empty message needs equality: find("") matches at position 0 of every string and
        // would let a refusal pass as taken.
        if (c.message.empty()) {
            EXPECT_EQ(c.got, "");
        } else {
            EXPECT_NE(c.got.find(c.message), std::string::npos) << c.got;
        }
    }
}

TEST(RunLimits, SaysWhenNgspiceTakesMorePointsThanTheBoundWhileItRuns)
{
    // Reaching 10000000 points already gives the message, one fewer does not.
    EXPECT_EQ(host::ngspice_points_exceeded(9999999, 3.2, 10.0), "");
    EXPECT_EQ(host::ngspice_points_exceeded(10000000, 3.25, 10.0),
              "ngspice took 1e+07 time points by t = 3.25 s of 10 s, the most a run may take (ngspice keeps every point "
              "in memory); shorten --duration");
}

}  // namespace
