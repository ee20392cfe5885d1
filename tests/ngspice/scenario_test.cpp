// Scenarios in which the loop cannot do what the references ask, and the
// summary says why: an over-modulated converter (built-in engine: R 50 Ohm,
// L 50 mH, vdc 300 V) saturates its counts and never settles in stages 2
// and 3; an unbalanced load (ngspice: 8/10/12 Ohm, 12/10/8 mH) settles on
// average but leaves a 120 Hz ripple wider than the settling band, from the
// negative sequence of its currents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/analysis/online_summary.h"
#include "host/builtin/builtin_engine.h"
#include "host/ngspice/ngspice_engine.h"
#include "host/output/summary_table.h"
#include "loader/block_loader.h"

namespace {

namespace fs = std::filesystem;

host::summary over_modulated()
{
    host::scenario s;
    s.r = 50.0;
    s.l = 0.05;
    s.vdc = 300.0;
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    host::online_summary sum;
    host::run_builtin(s, lib.simuser(), host::model_kind::switching, sum);
    return sum.result();
}

host::summary unbalanced()
{
    const fs::path file = fs::temp_directory_path() / ("unbalanced-" + std::to_string(getpid()) + ".cir");
    std::ofstream(file) << "* unbalanced star\nra leg_a pa 8\nla pa n 12m\nrb leg_b pb 10\nlb pb n 10m\n"
                           "rc leg_c pc 12\nlc pc n 8m\n";
    host::ngspice_options options;
    options.netlist = file.string();
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    host::online_summary sum;
    host::run_ngspice(host::scenario{}, lib.simuser(), host::model_kind::switching, options, sum);
    fs::remove(file);
    return sum.result();
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Scenarios, OverModulatedAndUnbalancedLoadsGiveTheirFlags)
{
    const host::summary over = over_modulated();
    const host::summary unbal = unbalanced();
    ASSERT_EQ(over.stages.size(), 3u);
    ASSERT_EQ(unbal.stages.size(), 3u);
    for (std::size_t k = 1; k < 3; ++k) {
        SCOPED_TRACE("stage " + std::to_string(k + 1));
        const host::stage_summary& o = over.stages[k];
        EXPECT_TRUE(o.saturated());
        EXPECT_GT(o.saturated_share, 0.99);
        EXPECT_EQ(o.d.state, host::settling_state::never_settles);
        EXPECT_EQ(o.q.state, host::settling_state::never_settles);

        const host::stage_summary& u = unbal.stages[k];
        EXPECT_FALSE(u.saturated());
        EXPECT_EQ(u.d.state, host::settling_state::ripple_exceeds_band);
        EXPECT_EQ(u.q.state, host::settling_state::ripple_exceeds_band);
        EXPECT_LE(std::fabs(u.d.error), u.d.band);  // on the reference on average
        // The 120 Hz ripple of the carrier-period average is the negative
        // sequence's: 2 |I2| peak to peak, within 25 %.
        EXPECT_GT(u.negative_sequence, 0.005 * u.positive_sequence);
        EXPECT_NEAR(u.d.average_ripple_pp, 2.0 * u.negative_sequence, 0.25 * 2.0 * u.negative_sequence);
    }
    const std::string over_text = host::format_summary(over), unbal_text = host::format_summary(unbal);
    EXPECT_TRUE(has(over_text, "never settles\n")) << over_text;
    EXPECT_TRUE(has(over_text, "saturated: a count left 0..15000")) << over_text;
    EXPECT_TRUE(has(unbal_text, "ripple > band\n")) << unbal_text;
    EXPECT_TRUE(has(unbal_text, "120 Hz ripple on d and q from the negative sequence")) << unbal_text;
    EXPECT_FALSE(has(unbal_text, "saturated")) << unbal_text;
}

}  // namespace
