// The scope page's data (host/output/scope_recorder.h, scope_page.h) and the
// plot's time window (plot_envelope.h), on synthetic block calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dq_block_contract.h"
#include "host/output/plot_envelope.h"
#include "host/output/scope_page.h"
#include "host/output/scope_recorder.h"

namespace {

constexpr double STEP = 1e-6;
constexpr double INF = std::numeric_limits<double>::infinity();

std::size_t trace_index(const char* name)
{
    for (std::size_t s = 0; s < host::SCOPE_TRACE_COUNT; ++s) {
        if (std::strcmp(host::SCOPE_TRACES[s].name, name) == 0) {
            return s;
        }
    }
    ADD_FAILURE() << "no trace " << name;
    return 0;
}

// Calls every STEP from 0 to `duration`, ia a sine with a ripple, the d
// reference stepping at each time in `ref_steps`, and a count outside
// 0..15000 while `saturated` holds.
struct synthetic_run {
    synthetic_run(double d, std::vector<double> steps) : duration(d), ref_steps(std::move(steps)) {}
    double duration;
    std::vector<double> ref_steps;
    std::vector<double> time, ia;
    bool (*saturated)(double t) = [](double) { return false; };

    void feed(host::step_consumer& c)
    {
        double in[DQ_INPUT_SLOTS] = {600.0, 0.0, 0.0, 0.0};
        double out[DQ_OUTPUT_SLOTS] = {};
        const auto n = static_cast<std::size_t>(std::llround(duration / STEP));
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) * STEP;
            in[DQ_IN_IA] = 5.0 * std::sin(377.0 * t) + 0.01 * static_cast<double>(k % 13);
            double ref = 0.0;
            for (double s : ref_steps) {
                ref += t >= s ? 1.0 : 0.0;
            }
            out[DQ_OUT_ID_REF] = ref;
            out[DQ_OUT_LOWER_COUNT_A] = saturated(t) ? -10.0 : 3000.0;
            out[DQ_OUT_UPPER_COUNT_A] = 0.0;
            host::step_record r;
            r.sim_time = t;
            r.time_step = STEP;
            r.interval = STEP;
            r.inputs = in;
            r.outputs = out;
            c.step(r);
            time.push_back(t);
            ia.push_back(in[DQ_IN_IA]);
        }
        c.finish({duration, {in[DQ_IN_IA], 0.0, 0.0}});
    }
};

// Every call lies inside its bucket's band at every level, and a coarser
// level's bucket is the union of the finer ones it holds.
TEST(ScopeRecorder, EveryLevelBoundsEverySample)
{
    synthetic_run run{0.05, {}};
    host::scope_recorder rec(run.duration, {});
    run.feed(rec);
    const std::size_t ia = trace_index("ia");
    ASSERT_EQ(rec.levels().size(), host::SCOPE_LEVELS);
    std::size_t buckets = host::SCOPE_FINEST_BUCKETS;
    for (const host::scope_recorder::level& l : rec.levels()) {
        ASSERT_EQ(l.buckets, buckets);
        buckets /= host::SCOPE_LEVEL_RATIO;
        std::vector<double> lo(l.buckets, INF), hi(l.buckets, -INF);
        for (std::size_t k = 0; k < run.time.size(); ++k) {
            const auto b = std::min(l.buckets - 1, static_cast<std::size_t>(run.time[k] / l.width));
            lo[b] = std::min(lo[b], run.ia[k]);
            hi[b] = std::max(hi[b], run.ia[k]);
        }
        for (std::size_t b = 0; b < l.buckets; ++b) {
            if (std::isinf(lo[b])) {
                EXPECT_TRUE(std::isnan(l.lo[b * host::SCOPE_TRACE_COUNT + ia])) << b;
                continue;
            }
            ASSERT_EQ(l.lo[b * host::SCOPE_TRACE_COUNT + ia], lo[b]) << "bucket " << b << " of " << l.buckets;
            ASSERT_EQ(l.hi[b * host::SCOPE_TRACE_COUNT + ia], hi[b]) << "bucket " << b << " of " << l.buckets;
        }
    }
}

// Windows: the first call and every change of the references open one from
// SCOPE_PRE_ROLL before to SCOPE_POST_ROLL after; a user's window joins
// them; overlapping ones are one; every kept call is the call as it was.
TEST(ScopeRecorder, KeepsTheExactCallsOfTheStageAndUserWindows)
{
    synthetic_run run{0.06, {0.02, 0.025}};
    host::scope_recorder rec(run.duration, {{0.045, 0.047}, {0.0465, 0.048}});
    run.feed(rec);
    const auto& w = rec.windows();
    ASSERT_EQ(w.size(), 3u);
    // [0, 9 ms]; [19 ms, 25 ms + 9 ms] (the second step extends the first's);
    // [45 ms, 48 ms].
    const double expect[3][2] = {{0.0, 0.009}, {0.019, 0.034}, {0.045, 0.048}};
    const std::size_t ia = trace_index("ia");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(w[i].time.front(), expect[i][0], STEP);
        EXPECT_NEAR(w[i].time.back(), expect[i][1], STEP);
        const auto first = static_cast<std::size_t>(std::llround(w[i].time.front() / STEP));
        for (std::size_t k = 0; k < w[i].calls(); ++k) {
            ASSERT_EQ(w[i].time[k], run.time[first + k]);
            ASSERT_EQ(w[i].values[k * host::SCOPE_TRACE_COUNT + ia], run.ia[first + k]);
        }
        kept += w[i].calls();
    }
    EXPECT_EQ(rec.kept_calls(), kept);
    EXPECT_LT(rec.budget_end(), 0.0);
}

// Past the budget no call is kept, and the page learns where its exact
// samples end.
TEST(ScopeRecorder, StopsKeepingAtTheBudget)
{
    synthetic_run run{0.3, {}};
    host::scope_recorder rec(run.duration, {{0.01, 0.29}});
    run.feed(rec);
    EXPECT_EQ(rec.kept_calls(), host::SCOPE_EXACT_BUDGET);
    // The stage window [0, 9 ms], then the user's from 10 ms until the budget is spent.
    const double end = 0.01 + static_cast<double>(host::SCOPE_EXACT_BUDGET - 9001) * STEP;
    EXPECT_NEAR(rec.budget_end(), end, 2 * STEP);
}

TEST(ScopeRecorder, ShadesWhereACountLeavesItsRange)
{
    synthetic_run run{0.01, {}};
    run.saturated = [](double t) { return t >= 0.004 && t < 0.005; };
    host::scope_recorder rec(run.duration, {});
    run.feed(rec);
    const std::size_t sat = trace_index("saturated");
    ASSERT_EQ(host::SCOPE_TRACES[sat].style, host::scope_style::shade);
    const auto& w = rec.windows().front();
    for (std::size_t k = 0; k < w.calls(); ++k) {
        const bool inside = w.time[k] >= 0.004 && w.time[k] < 0.005;
        ASSERT_EQ(w.values[k * host::SCOPE_TRACE_COUNT + sat], inside ? 1.0 : 0.0) << w.time[k];
    }
}

// A power stage's traces: the block's input vdc (the measured DC link) and
// the midpoint's drift as the CSV computes it, from the call's DC rails; NaN
// in a run without them.
TEST(ScopeRecorder, ReadsThePowerStagesDcLinkAndMidpoint)
{
    const std::size_t vdc = trace_index("vdc"), drift = trace_index("midpoint_drift");
    ASSERT_TRUE(host::SCOPE_TRACES[vdc].power_stage_only && host::SCOPE_TRACES[drift].power_stage_only);
    host::scope_recorder with(0.001, {}), without(0.001, {});
    double in[DQ_INPUT_SLOTS] = {}, out[DQ_OUTPUT_SLOTS] = {};
    std::vector<double> p, n;
    for (int k = 0; k < 100; ++k) {
        const double rails[2] = {300.0 + 0.013 * k, -300.0 + 0.007 * k};
        in[DQ_IN_VDC] = rails[0] - rails[1];
        host::step_record r;
        r.sim_time = k * STEP;
        r.interval = STEP;
        r.inputs = in;
        r.outputs = out;
        without.step(r);
        r.dc_rails = rails;
        with.step(r);
        p.push_back(rails[0]);
        n.push_back(rails[1]);
    }
    const auto& w = with.windows().front();
    const auto& none = without.windows().front();
    ASSERT_EQ(w.calls(), 100u);
    for (std::size_t k = 0; k < w.calls(); ++k) {
        ASSERT_EQ(w.values[k * host::SCOPE_TRACE_COUNT + vdc], p[k] - n[k]) << k;
        ASSERT_EQ(w.values[k * host::SCOPE_TRACE_COUNT + drift], 0.5 * (p[k] + n[k])) << k;
        ASSERT_TRUE(std::isnan(none.values[k * host::SCOPE_TRACE_COUNT + vdc])) << k;
        ASSERT_TRUE(std::isnan(none.values[k * host::SCOPE_TRACE_COUNT + drift])) << k;
    }
}

TEST(ScopePage, Base64OfTheStandardsVectors)
{
    const char* cases[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                              {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(host::base64(reinterpret_cast<const unsigned char*>(c[0]), std::strlen(c[0])), c[1]) << c[0];
    }
    const unsigned char high[] = {0xff, 0xfe, 0x00};
    EXPECT_EQ(host::base64(high, 3), "//4A");
}

// The envelope's floats hold the double between them: never rounded inward.
TEST(ScopePage, EnvelopeFloatsAreRoundedOutward)
{
    for (double v : {0.1, -0.1, 1.0 / 3.0, -2.0 / 3.0, 7500.000001, 1e-40, -1e-40, 0.0, 3.0e38}) {
        const float lo = host::float_below(v), hi = host::float_above(v);
        EXPECT_LE(static_cast<double>(lo), v) << v;
        EXPECT_GE(static_cast<double>(hi), v) << v;
        if (static_cast<double>(static_cast<float>(v)) == v) {
            EXPECT_EQ(lo, hi) << v;
        } else {
            EXPECT_EQ(std::nextafter(lo, INFINITY), hi) << "not the nearest floats around " << v;
        }
    }
}

struct string_sink : host::byte_sink {
    std::string text;
    void write(const char* data, std::size_t size) override { text.append(data, size); }
};

// One file: the library, the script and the data inline, nothing to fetch,
// and text from the user (a netlist's name) escaped.
TEST(ScopePage, IsOneSelfContainedFile)
{
    synthetic_run run{0.002, {}};
    host::scope_recorder rec(run.duration, {});
    run.feed(rec);
    host::scope_page_info info;
    info.title = "dq current block: ngspice engine, netlist </script><b>x.cir";
    info.scenario = {{"netlist", "</script><b>x.cir & 'y'"}};
    info.summary_table = "stage  time [s]\n";
    info.stages = {{0.0, 0.002}};
    string_sink page;
    host::write_scope_page(rec, info, page);
    const std::string& h = page.text;
    EXPECT_EQ(h.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(h.find("Content-Security-Policy\" content=\"default-src 'none';"), std::string::npos);
    EXPECT_NE(h.find("uPlot"), std::string::npos);
    EXPECT_NE(h.find("window.scope"), std::string::npos);
    EXPECT_NE(h.find("&lt;/script&gt;&lt;b&gt;x.cir &amp; &#39;y&#39;"), std::string::npos);
    // Only the page's own three scripts close.
    std::size_t closes = 0;
    for (std::size_t at = h.find("</script"); at != std::string::npos; at = h.find("</script", at + 1)) {
        ++closes;
    }
    EXPECT_EQ(closes, 3u);
    for (const char* remote : {"http://", "https://", "src=\"", "href=\"", "@import", "url("}) {
        const std::size_t at = h.find(remote);
        // The library's header comment names its home page; nothing loads it.
        if (at != std::string::npos) {
            EXPECT_NE(h.rfind("/*!", at), std::string::npos) << remote;
            EXPECT_LT(at - h.rfind("/*!", at), 80u) << remote << " outside the library's header comment";
        }
    }
}

// The plot of a window: only its samples, in columns across it.
TEST(PlotEnvelope, WindowLeavesOutEverySampleOutsideIt)
{
    synthetic_run run{0.01, {}};
    host::plot_envelope env(0.004, 0.006, 100);
    run.feed(env);
    std::size_t samples = 0;
    double lo = INF, hi = -INF;
    for (const auto& c : env.columns()) {
        samples += c.samples;
        if (c.samples) {
            lo = std::min(lo, c.min[host::PLOT_IA]);
            hi = std::max(hi, c.max[host::PLOT_IA]);
        }
    }
    double want_lo = INF, want_hi = -INF;
    std::size_t want = 0;
    for (std::size_t k = 0; k < run.time.size(); ++k) {
        if (run.time[k] >= 0.004 && run.time[k] <= 0.006) {
            ++want;
            want_lo = std::min(want_lo, run.ia[k]);
            want_hi = std::max(want_hi, run.ia[k]);
        }
    }
    EXPECT_EQ(samples, want);
    EXPECT_EQ(lo, want_lo);
    EXPECT_EQ(hi, want_hi);
    EXPECT_DOUBLE_EQ(env.time_of(0), 0.004 + 0.5 * 0.002 / 100);
}

}  // namespace
