/*
 * Formats the power stage's settings, gate counts and DC link figures as aligned text.
 * format_power_stage() writes the heading and then one row per DC link stage, with the midpoint
 * columns only for topologies other than two_level.
 */
#include "host/output/power_stage_text.h"

#include <iomanip>
#include <sstream>

namespace host {

namespace {

// Uses a stream of its own, so the sign and precision do not leak into the report: 0.00214 with 4
// digits and a sign gives "+0.0021".
std::string fixed(double v, int prec, bool sign = false)
{
    std::ostringstream os;
    if (sign) {
        os << std::showpos;
    }
    os << std::fixed << std::setprecision(prec) << v;
    return os.str();
}

}  // namespace

std::string format_power_stage(const run_options& o, const power_stage_facts& f)
{
    const power_stage_options& st = o.ngspice.stage;
    const bool three_level = st.topology != topology::two_level;
    std::ostringstream os;
    os << "\npower stage: " << topology_name(st.topology) << ", dead time " << st.dead_time * 1e6 << " us, gates "
       << st.gate_on << " V on / " << st.gate_off << " V off\n"
       << "             " << f.gate_edges << " gate edges, " << f.dropped_pulses
       << " pulses dropped by the dead time; reltol " << f.reltol << " (" << f.reltol_from << ")\n"
       << "DC link v(dc_p) - v(dc_n):\n"
       << "stage  time [s]       mean [V]  ripple p-p [V]   min [V]"
       << (three_level ? "  midpoint drift mean / max [V]" : "") << "\n";
    int index = 1;
    for (const dc_link_stage& d : f.dc_link) {
        // setw() holds for one item only and is repeated, while left and right stay in force until
        // changed. The widths 7, 15, 8, 16 and 10 match the heading, and a time range is joined
        // into one string first so that it is padded as a whole.
        os << std::left << std::setw(7) << index++ << std::setw(15) << (fixed(d.start, 3) + "-" + fixed(d.end, 3))
           << std::right << std::setw(8) << fixed(d.mean, 3) << std::setw(16) << fixed(d.ripple_pp(), 3)
           << std::setw(10) << fixed(d.min, 3);
        if (three_level) {
            os << "  " << fixed(d.drift_mean, 4, true) << " / " << fixed(d.drift_max, 4);
        }
        os << "\n";
    }
    return os.str();
}

}  // namespace host
