// The writers on their own: the CSV's header, rows and exact numbers; the
// summary table and its flags; JSON text; SHA-256; the plot's envelope.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "host/output/csv_writer.h"
#include "host/output/json_writer.h"
#include "host/output/number_text.h"
#include "host/output/plot_envelope.h"
#include "host/system/sha256.h"
#include "host/output/summary_table.h"
#include "support/csv_table.h"

namespace {

// Appends each write in call order, so a test can compare or parse the whole output as one string.
// A writer under test keeps writing into it, so the sink is declared before the writer and
// outlives it.
struct string_sink : host::byte_sink {
    std::string text;
    void write(const char* data, std::size_t size) override { text.append(data, size); }
};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(CsvWriter, HeaderNamesTheCallTheVectorsAndTheModel)
{
    // The names are also the keys that the later CSV tests pass to t.at(), so a renamed column
    // breaks those lookups as well as this comparison.
    EXPECT_EQ(host::csv_header(),
              "call.sim_time [s],call.time_step [s],in.vdc [V],in.ia [A],in.ib [A],in.ic [A],"
              "out.upper_count_a [counts],out.upper_count_b [counts],out.upper_count_c [counts],"
              "out.lower_count_a [counts],out.lower_count_b [counts],out.lower_count_c [counts],"
              "out.theta [rad],out.id_ref [A],out.id_meas [A],out.iq_ref [A],out.iq_meas [A],"
              "out.v_ref_a [V],out.v_ref_b [V],out.v_ref_c [V],"
              "model.v_leg_a [V],model.v_leg_b [V],model.v_leg_c [V],"
              "model.dq_angle [rad],model.id [A],model.iq [A]\n");
}

TEST(NumberText, ShortestTextThatReadsBackToTheBits)
{
    // The cases cover the edges of the format: the sign of negative zero, the smallest subnormal
    // (5e-324), a value that needs 17 significant digits (0.037699111848000004) and one that needs
    // 16 (1/3).
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0"},       {-0.0, "-0"},        {0.1, "0.1"},   {1e-6, "1e-06"},     {600.0, "600"},
        {NaN, "nan"},     {INF, "inf"},        {-INF, "-inf"}, {5e-324, "5e-324"},  {0.037699111848000004, "0.037699111848000004"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::number_text(c.v), c.text);
        // from_chars leaves its target alone when it fails, so a text that does not parse leaves
        // 0.0 here and fails the comparison for the nonzero cases.
        double back = 0.0;
        const std::string s = host::number_text(c.v);
        std::from_chars(s.data(), s.data() + s.size(), back);
        // NaN is left out because the text "nan" does not carry its payload bits. The others are
        // compared as bytes because == would accept 0.0 for -0.0.
        if (!std::isnan(c.v)) {
            EXPECT_EQ(std::memcmp(&back, &c.v, sizeof back), 0) << c.text;
        }
    }
}

// Calls k = 0..n-1 at k * 1e-6 with distinct values in every slot, leg
// voltages k, -k, 0.5 k over intervals of 1e-6 (the last of length 0).
struct fake_run {
    // The vectors of each call, kept after feed() so that a test can compare the written rows with
    // what went in. Another feed() replaces them.
    std::vector<std::vector<double>> in, out;
    std::vector<double> legs[3];
    void feed(host::step_consumer& c, std::size_t n)
    {
        // Both tables get their full size before the first step, so the inputs and outputs
        // pointers handed out in the records stay valid through finish().
        in.assign(n, std::vector<double>(DQ_INPUT_SLOTS));
        out.assign(n, std::vector<double>(DQ_OUTPUT_SLOTS));
        for (std::size_t k = 0; k < n; ++k) {
            const double x = static_cast<double>(k);
            for (int s = 0; s < DQ_INPUT_SLOTS; ++s) {
                // Slot 0 holds a constant 600; the others differ by whole numbers within a call.
                // Call 3, slot 2 gives 0.3 - 2 = -1.7.
                in[k][static_cast<std::size_t>(s)] = s == 0 ? 600.0 : 0.1 * x - s;
            }
            for (int s = 0; s < DQ_OUTPUT_SLOTS; ++s) {
                // Within one call the slots lie 1000 apart, so a swapped column cannot match, and
                // the sevenths need many digits, so a rounded number does not match either.
                out[k][static_cast<std::size_t>(s)] = 1000.0 * s + x / 7.0;
            }
            // Overwrites the generic value with an angle held for three calls: 0 for calls 0..2,
            // 0.01 for 3..5, 0.02 for 6..8. The CSV test needs these plateaus to check how the
            // frame angle advances between changes.
            out[k][DQ_OUT_THETA] = std::floor(x / 3.0) * 0.01;
            host::step_record r;
            r.sim_time = x * 1e-6;
            r.time_step = 1e-6;
            // The last call covers no time, so a mean weighted by time over it alone would be 0/0.
            // The CSV test expects that row to carry the call's own leg voltage.
            r.interval = k + 1 < n ? 1e-6 : 0.0;
            r.inputs = in[k].data();
            r.outputs = out[k].data();
            r.leg[0] = x;
            r.leg[1] = -x;
            r.leg[2] = 0.5 * x;
            r.last = k + 1 == n;
            c.step(r);
        }
        // finish() comes once, after the step marked last; the tests read the sink only after
        // feed() has returned.
        c.finish(host::run_end{});
    }
};

// Every 3rd call and the last: rows for calls 0, 3, 6, 7 of 8, each row's
// leg voltages the mean over the calls it stands for (the last row's alone).
TEST(CsvWriter, KeepsEveryNthCallAndTheLastWithTheirLegVoltageMeans)
{
    string_sink sink;
    host::csv_writer csv(sink, 3);
    fake_run run;
    run.feed(csv, 8);
    std::istringstream in(sink.text);
    const testing_support::csv_table t = testing_support::read_csv(in);
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(csv.rows(), 4u);
    // Multiples of 3 below 8, plus call 7, which is kept only because it is the last.
    const std::size_t calls[4] = {0, 3, 6, 7};
    // Call 6 would open a group of three, but call 7 gets a row of its own, so 6 stands alone with
    // 6.0 instead of being averaged with 7.
    const double leg_a[4] = {1.0, 4.0, 6.0, 7.0};  // means of 0..2, 3..5, 6, 7
    for (std::size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const std::size_t k = calls[r];
        EXPECT_EQ(t.at(r, "call.sim_time [s]"), static_cast<double>(k) * 1e-6);
        EXPECT_EQ(t.at(r, "in.ib [A]"), run.in[k][DQ_IN_IB]);
        EXPECT_EQ(t.at(r, "out.theta [rad]"), run.out[k][DQ_OUT_THETA]);
        EXPECT_EQ(t.at(r, "out.v_ref_c [V]"), run.out[k][DQ_OUT_V_REF_C]);
        // The leg voltages are averages and may differ by a few units in the last place; the
        // columns copied from the call must match exactly.
        EXPECT_DOUBLE_EQ(t.at(r, "model.v_leg_a [V]"), leg_a[r]);
        EXPECT_DOUBLE_EQ(t.at(r, "model.v_leg_b [V]"), -leg_a[r]);
        // The frame angle: the reported angle, turned on from the call where it changed.
        const double changed = std::floor(static_cast<double>(k) / 3.0) * 3.0 * 1e-6;
        // For calls 0, 3 and 6 the angle has just changed, so the added term is 0. Call 7 is 1 us
        // past the change at call 6 and expects 0.02 + OMEGA * 1e-6. The comparison is exact, so
        // the order of the floating-point operations matters on both sides.
        EXPECT_EQ(t.at(r, "model.dq_angle [rad]"), run.out[k][DQ_OUT_THETA] + host::OMEGA * (static_cast<double>(k) * 1e-6 - changed));
    }
    EXPECT_EQ(t.names.size(), host::CSV_COLUMNS);
}

// More rows than a formatter takes at once: the text is the rows in order,
// each value as number_text writes it, whatever thread formatted it.
TEST(CsvWriter, RowsFormattedInBatchesComeOutInOrder)
{
    string_sink sink;
    host::csv_writer csv(sink, 1);
    fake_run run;
    run.feed(csv, 9000);
    std::istringstream in(sink.text);
    const testing_support::csv_table t = testing_support::read_csv(in);
    ASSERT_EQ(t.rows.size(), 9000u);
    // A stride of 997 samples ten rows, from 0 to 8973, spread over the whole run; a block of rows
    // out of place would show as a wrong time.
    for (std::size_t k = 0; k < 9000; k += 997) {
        EXPECT_EQ(t.at(k, "call.sim_time [s]"), static_cast<double>(k) * 1e-6);
        // With every call kept, a row's mean covers a single call and is that call's value.
        EXPECT_EQ(t.at(k, "model.v_leg_c [V]"), 0.5 * static_cast<double>(k));
        EXPECT_EQ(t.at(k, "out.upper_count_b [counts]"), run.out[k][DQ_OUT_UPPER_COUNT_B]);
    }
}

TEST(Sha256, DigestsOfKnownMessages)
{
    // The lengths probe the 64-byte blocks. The empty message never reaches update(); 56 bytes
    // leave no room for the padding and length, which spill into a second block; 64 bytes fill one
    // block and leave the padding a block to itself. Pieces of 7 and 4093 bytes do not line up
    // with block boundaries.
    const struct {
        std::string message;
        std::size_t piece;  // fed in pieces of this size
        const char* digest;
    } cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), 4093, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'x'), 64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        host::sha256 h;
        for (std::size_t at = 0; at < c.message.size(); at += c.piece) {
            // The last piece is cut to what remains: a million bytes in pieces of 4093 end with
            // one of 1308.
            h.update(c.message.data() + at, std::min(c.piece, c.message.size() - at));
        }
        EXPECT_EQ(h.hex_digest(), c.digest);
    }
}

TEST(JsonWriter, NestsEscapesAndWritesNullForNonFiniteNumbers)
{
    // Covers the quote, backslash, newline and control-character escapes, and empty containers,
    // which print as {} and [] without a line break inside. The text ends in a newline once the
    // root object is closed.
    host::json_writer j;
    j.begin_object().key("name").value("a \"b\"\\\n\x01").key("x").value(0.1).key("bad").value(NaN);
    j.key("list").begin_array().value(std::size_t{3}).value(true).null().begin_object().end_object().end_array();
    j.key("empty").begin_array().end_array().end_object();
    EXPECT_EQ(j.text(),
              "{\n  \"name\": \"a \\\"b\\\"\\\\\\n\\u0001\",\n  \"x\": 0.1,\n  \"bad\": null,\n"
              "  \"list\": [\n    3,\n    true,\n    null,\n    {}\n  ],\n  \"empty\": []\n}\n");
}

// Valid UTF-8 passes as it is; every byte that is not part of a valid
// sequence (a lone continuation byte, a truncated sequence, an overlong
// form, a surrogate, beyond U+10FFFF, 0xFF) becomes U+FFFD, the rest of the
// string kept.
TEST(JsonWriter, WritesValidUtf8AsItIsAndEveryOtherByteAsTheReplacementCharacter)
{
    // Replacement goes byte by byte, not once per bad sequence: the two bytes of a truncated e2 82
    // become two U+FFFD. The literal "a\xff" "b" is split because the hex escape would otherwise
    // take in the b.
    const struct {
        const char* name;
        std::string in;
        std::string out;  // between the quotes
        bool valid;
    } cases[] = {
        {"ascii", "/tmp/a.json", "/tmp/a.json", true},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"0xff", "a\xff" "b", "a\xef\xbf\xbd" "b", false},
        {"lone continuation byte", "\x80", "\xef\xbf\xbd", false},
        {"truncated at the end", "x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd", false},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", false},
        {"overlong three bytes", "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::json_writer j;
        j.begin_array().value(c.in).end_array();
        EXPECT_EQ(j.text(), "[\n  \"" + c.out + "\"\n]\n");
        EXPECT_EQ(host::valid_utf8(c.in), c.valid);
    }
    // The length is passed explicitly because the text contains a zero byte, which would end a
    // plain C string after two bytes.
    EXPECT_EQ(host::bytes_hex(std::string("a\xff\0/", 4)), "61ff002f");
}

// A stage with both axes settled, whose values have more digits than the table prints, so rounding
// is tested too: 0.99871 prints as 0.9987 and 0.004431 s as 4.43 ms. Fields not set here keep
// their defaults, which must raise no flag.
host::stage_summary settled_stage()
{
    host::stage_summary st;
    st.start = 0.0;
    st.end = 0.2;
    for (host::axis_summary* a : {&st.d, &st.q}) {
        a->ref = a->step = 1.0;
        a->mean = 0.99871;
        a->error = -0.00129;
        a->ripple_pp = 0.10449;
        a->overshoot = 65.54;
        a->settling = 0.004431;
        a->state = host::settling_state::settled;
        a->band = 0.02;
    }
    st.thd[0] = st.thd[1] = st.thd[2] = 0.031;
    return st;
}

TEST(SummaryTable, PrintsAStageWithoutFlagsAsBefore)
{
    host::summary sum;
    sum.stages.push_back(settled_stage());
    EXPECT_EQ(host::format_summary(sum),
              "stage  time [s]       axis  ref [A]  mean [A]  error [A]  ripple p-p [A]  overshoot [%]  settling 2% [ms]\n"
              "1      0.000-0.200    d       1.000    0.9987    -0.0013          0.1045           65.5              4.43\n"
              "                      q       1.000    0.9987    -0.0013          0.1045           65.5              4.43\n"
              "                      THD ia/ib/ic (to 50th, last 10 cycles): 0.03 / 0.03 / 0.03 %\n");
}

TEST(SummaryTable, SaysWhyAStageDoesNotSettleInPlaceOfASettlingTime)
{
    host::summary sum;
    host::stage_summary st = settled_stage();
    // Each value feeds one expected line below: 0.873 prints as 87.3 %, and 0.0806 of 8.6 as 0.9
    // %. A swing of 0.17 A cannot fit in a band of +-0.02 A, which is 0.04 A wide.
    st.saturated_share = 0.873;
    st.d.state = host::settling_state::never_settles;
    st.d.error = -2.34;
    st.q.state = host::settling_state::ripple_exceeds_band;
    st.q.average_ripple_pp = 0.17;
    st.negative_sequence = 0.0806;
    st.positive_sequence = 8.6;
    sum.stages.push_back(st);
    const std::string text = host::format_summary(sum);
    for (const char* line :
         {"d       1.000    0.9987    -2.3400          0.1045           65.5     never settles\n",
          "q       1.000    0.9987    -0.0013          0.1045           65.5     ripple > band\n",
          "saturated: a count left 0..15000, the range the converter can produce, for 87.3 % of the stage\n",
          "d never settles: its mean stays -2.3400 A from the reference, outside the 2 % band of +-0.0200 A\n",
          "q ripple > band: its carrier-period average swings 0.1700 A p-p, leaving the 2 % band of +-0.0200 A\n",
          "120 Hz ripple on d and q from the negative sequence: 0.0806 A amplitude (0.9 % of the positive sequence)\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
    }
    // Both axes still hold the settling time of 4.43 ms from settled_stage(), so its absence shows
    // that the state decides what is printed.
    EXPECT_EQ(text.find("4.43"), std::string::npos) << text;
    // Too small a negative sequence to explain the swing is not blamed.
    for (const double negative : {0.0, 0.04, std::nan("")}) {
        // The ripple flag on q stays set and only the cause changes. An amplitude of 0.04 A swings
        // 0.08 A p-p, less than half of the 0.17 A, and NaN must not produce the line either.
        sum.stages[0].negative_sequence = negative;
        EXPECT_EQ(host::format_summary(sum).find("negative sequence"), std::string::npos) << negative;
    }
}

// A sine sampled a million times over 2 s: the envelope keeps 1200 columns,
// each with the smallest and largest sample that fell in it.
TEST(PlotEnvelope, KeepsTheSmallestAndLargestValuePerColumn)
{
    // Each column spans 2 s / 1200, about 1.67 ms, or some 833 samples and a tenth of a 60 Hz
    // cycle.
    host::plot_envelope env(2.0, 1200);
    double in[DQ_INPUT_SLOTS] = {600.0, 0.0, 0.0, 0.0};
    double out[DQ_OUTPUT_SLOTS] = {};
    const std::size_t n = 1000000;
    // Starting from the opposite infinities lets the first sample of a column set both its limits.
    std::vector<double> lo(1200, INF), hi(1200, -INF);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2.0 * static_cast<double>(k) / static_cast<double>(n);
        // The small sawtooth, up to 0.006, makes neighbouring samples rise and fall, so a column's
        // extremes need not be its first and last samples. The array is reused on each pass, so
        // the envelope has to take the values during step().
        in[DQ_IN_IA] = std::sin(2.0 * host::PI * 60.0 * t) + 1e-3 * static_cast<double>(k % 7);
        host::step_record r;
        r.sim_time = t;
        r.inputs = in;
        r.outputs = out;
        env.step(r);
        // Time 0.0025 s gives 1.5 and so column 1. The largest t is just under 2 s, which keeps
        // the index at 1199 or below.
        const std::size_t c = static_cast<std::size_t>(t / (2.0 / 1200.0));
        lo[c] = std::min(lo[c], in[DQ_IN_IA]);
        hi[c] = std::max(hi[c], in[DQ_IN_IA]);
    }
    ASSERT_EQ(env.columns().size(), 1200u);
    // The comparison is exact because the envelope should keep samples themselves, not averages or
    // interpolated values.
    for (std::size_t c = 0; c < 1200; c += 37) {
        EXPECT_EQ(env.columns()[c].min[host::PLOT_IA], lo[c]) << c;
        EXPECT_EQ(env.columns()[c].max[host::PLOT_IA], hi[c]) << c;
    }
}

}  // namespace
