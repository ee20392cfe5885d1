/*
 * Shows a percentage on standard error that overwrites itself through the carriage return. The
 * destructor ends that line, but only if something was shown.
 */
#include "host/output/progress_meter.h"

#include <cstdio>

namespace host {

namespace {

constexpr auto QUIET_START = std::chrono::seconds(1);         // no progress for shorter runs
constexpr auto REFRESH = std::chrono::milliseconds(200);      // between two reports

}  // namespace

progress_meter::progress_meter(bool enabled)
    : enabled_(enabled), start_(clock::now()), last_(start_)
{
}

progress_meter::~progress_meter()
{
    if (shown_) {
        std::fprintf(stderr, "\n");
    }
}

void progress_meter::operator()(double fraction)
{
    if (!enabled_) {
        return;
    }
    const auto now = clock::now();
    // Reaching 1.0 skips the refresh interval, so the last report is not lost, but not the quiet
    // start: a run of 0.8 s prints nothing.
    if (now - start_ < QUIET_START || (now - last_ < REFRESH && fraction < 1.0)) {
        return;
    }
    last_ = now;
    std::fprintf(stderr, "\rconverter_sim: simulating %3.0f %%", 100.0 * fraction);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace host
