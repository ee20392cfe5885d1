#include "host/output/summary_table.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "host/analysis/axis_tracker.h"

namespace host {

namespace {

constexpr int INDENT = 22;  // flag lines start under the axis column

// Beyond this a figure is written in scientific notation, so that no
// column holds hundreds of digits.
constexpr double FIXED_LIMIT = 1e9;

std::string fmt(double v, int prec, bool sign = false)
{
    if (std::isnan(v)) {
        return "-";
    }
    std::ostringstream os;
    if (sign) {
        os << std::showpos;
    }
    if (std::fabs(v) >= FIXED_LIMIT) {
        os << std::scientific << std::setprecision(3) << v;
    } else {
        os << std::fixed << std::setprecision(prec) << v;
    }
    return os.str();
}

// The share of a rippling axis' swing that the negative sequence's 120 Hz
// ripple must reach to be named as its cause.
constexpr double NEGATIVE_SEQUENCE_SHARE = 0.5;

std::string settling_text(const axis_summary& a)
{
    switch (a.state) {
    case settling_state::never_settles:
        return "never settles";
    case settling_state::ripple_exceeds_band:
        return "ripple > band";
    default:
        return fmt(a.settling * 1e3, 2);
    }
}

void axis_lines(std::ostream& os, const stage_summary& st, int index)
{
    const std::string span = fmt(st.start, 3) + "-" + fmt(st.end, 3);
    const axis_summary* axes[2] = {&st.d, &st.q};
    for (int k = 0; k < 2; ++k) {
        const axis_summary& a = *axes[k];
        os << std::left << std::setw(7) << (k == 0 ? std::to_string(index) : std::string()) << std::setw(15)
           << (k == 0 ? span : std::string()) << std::setw(6) << (k == 0 ? "d" : "q") << std::right << std::setw(7)
           << fmt(a.ref, 3) << std::setw(10) << fmt(a.mean, 4) << std::setw(11) << fmt(a.error, 4, true)
           << std::setw(16) << fmt(a.ripple_pp, 4) << std::setw(15) << fmt(a.overshoot, 1) << std::setw(18)
           << settling_text(a) << '\n';
    }
    os << std::left << std::setw(INDENT) << "" << "THD ia/ib/ic (to 50th, last 10 cycles): ";
    if (std::isnan(st.thd[0])) {
        os << "- (stage shorter than ten cycles)\n";
    } else {
        os << fmt(st.thd[0], 2) << " / " << fmt(st.thd[1], 2) << " / " << fmt(st.thd[2], 2) << " %\n";
    }
    os << std::right;
}

void flag_lines(std::ostream& os, const stage_summary& st)
{
    const std::string indent(INDENT, ' ');
    const std::string band_pct = fmt(100.0 * SETTLING_BAND, 0) + " %";
    if (st.saturated()) {
        os << indent << "saturated: a count left 0..15000, the range the converter can produce, for "
           << fmt(100.0 * st.saturated_share, 1) << " % of the stage\n";
    }
    double worst_swing = 0.0;  // of the axes whose ripple leaves the band
    const axis_summary* axes[2] = {&st.d, &st.q};
    for (int k = 0; k < 2; ++k) {
        const axis_summary& a = *axes[k];
        const char* name = k == 0 ? "d" : "q";
        if (a.state == settling_state::never_settles) {
            os << indent << name << " never settles: its mean stays " << fmt(a.error, 4, true)
               << " A from the reference, outside the " << band_pct << " band of +-" << fmt(a.band, 4) << " A\n";
        } else if (a.state == settling_state::ripple_exceeds_band) {
            os << indent << name << " ripple > band: its carrier-period average swings " << fmt(a.average_ripple_pp, 4)
               << " A p-p, leaving the " << band_pct << " band of +-" << fmt(a.band, 4) << " A\n";
            worst_swing = std::max(worst_swing, a.average_ripple_pp);
        }
    }
    // The negative sequence is named as the cause only when its 120 Hz
    // ripple (2 x its amplitude, peak to peak) makes up a good part of the
    // swing; a balanced load has none to blame.
    if (worst_swing > 0.0 && 2.0 * st.negative_sequence >= NEGATIVE_SEQUENCE_SHARE * worst_swing) {
        os << indent << "120 Hz ripple on d and q from the negative sequence: " << fmt(st.negative_sequence, 4)
           << " A amplitude (" << fmt(100.0 * st.negative_sequence / st.positive_sequence, 1)
           << " % of the positive sequence)\n";
    }
}

}  // namespace

std::string format_summary(const summary& sum)
{
    std::ostringstream os;
    os << "stage  time [s]       axis  ref [A]  mean [A]  error [A]  ripple p-p [A]  overshoot [%]  settling 2% [ms]\n";
    int i = 1;
    for (const stage_summary& st : sum.stages) {
        axis_lines(os, st, i);
        flag_lines(os, st);
        ++i;
    }
    if (sum.stages_not_summarised > 0) {
        os << sum.stages_not_summarised << " more stages (the references changed " << sum.stages_not_summarised
           << " more times) are not summarised\n";
    }
    return os.str();
}

}  // namespace host
