/*
 * Turns a stream of block calls into CSV rows. A kept call opens a row, the calls after it add
 * their leg voltages to that row's average, and the next kept call or the end of the run closes
 * it. Closed rows collect in a batch that a separate thread turns into text, while the calling
 * thread alone writes to the sink, oldest batch first. finish() must be called, or the open row
 * and the batches still held are not written.
 */
#include "host/output/csv_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "host/output/number_text.h"

namespace host {

namespace {

constexpr std::size_t BATCH_ROWS = 2048;       // rows a formatter takes at once
constexpr unsigned MAX_FORMATTERS = 4;         // batches formatted at the same time at most
constexpr std::size_t LEG_COLUMN = 2 + DQ_INPUT_SLOTS + DQ_OUTPUT_VALUE_SLOTS;

#define DQ_CSV_COUNT_SLOT(slot, name, unit, text) +1
// Each table entry expands to +1, so the sum counts the entries: a slot added to the contract but
// not to its table stops the build instead of shifting the columns.
static_assert(0 DQ_OUTPUT_SLOT_TABLE(DQ_CSV_COUNT_SLOT) == DQ_OUTPUT_VALUE_SLOTS,
              "one CSV column per output value slot");
static_assert(0 DQ_INPUT_SLOT_TABLE(DQ_CSV_COUNT_SLOT) == DQ_INPUT_SLOTS, "one CSV column per input slot");
#undef DQ_CSV_COUNT_SLOT

// The rows' text. Most values are the same as the row before's (the block's
// outputs hold between its updates, the DC link and the step do not
// change): a column whose value has the same bits as in the row before
// takes that row's text again.
std::string format_rows(std::vector<double> values, std::size_t columns)
{
    struct column_text {
        std::uint64_t bits = 0;
        char text[NUMBER_TEXT_MAX];
        std::size_t size = 0;  // 0: none yet
    };
    column_text last[CSV_COLUMNS + CSV_STAGE_COLUMNS];
    // Sized for the longest number plus one separator per value, so the loop below needs no bounds
    // checks or growth.
    const std::unique_ptr<char[]> room(new char[values.size() * (NUMBER_TEXT_MAX + 1)]);  // the longest numbers
    char* out = room.get();
    for (std::size_t k = 0; k < values.size(); ++k) {
        column_text& c = last[k % columns];
        std::uint64_t bits;
        std::memcpy(&bits, &values[k], sizeof bits);
        // Bits are compared, not values: 0.0 and -0.0 are equal but have different texts, and a
        // NaN never equals itself.
        if (c.size == 0 || bits != c.bits) {
            c.bits = bits;
            c.size = static_cast<std::size_t>(std::to_chars(c.text, c.text + sizeof c.text, values[k]).ptr - c.text);
        }
        std::memcpy(out, c.text, c.size);
        out += c.size;
        *out++ = (k + 1) % columns == 0 ? '\n' : ',';
    }
    return std::string(room.get(), out);
}

}  // namespace

std::string csv_header(bool dc_rails)
{
    std::string h = "call.sim_time [s],call.time_step [s]";
#define DQ_CSV_COLUMN(prefix, name, unit) (h += std::string(",") + prefix + name + " [" + unit + "]")
#define DQ_CSV_INPUT(slot, name, unit, text) DQ_CSV_COLUMN("in.", name, unit);
#define DQ_CSV_OUTPUT(slot, name, unit, text) DQ_CSV_COLUMN("out.", name, unit);
    DQ_INPUT_SLOT_TABLE(DQ_CSV_INPUT)
    DQ_OUTPUT_SLOT_TABLE(DQ_CSV_OUTPUT)
#undef DQ_CSV_OUTPUT
#undef DQ_CSV_INPUT
#undef DQ_CSV_COLUMN
    h += ",model.v_leg_a [V],model.v_leg_b [V],model.v_leg_c [V]";
    h += ",model.dq_angle [rad],model.id [A],model.iq [A]";
    if (dc_rails) {
        h += ",stage.v_dc_p [V],stage.v_dc_n [V],stage.v_midpoint_drift [V]";
    }
    return h + "\n";
}

// An `every` of 0 is raised to 1 because step() divides by it, and hardware_concurrency() may
// return 0 when the count is unknown.
csv_writer::csv_writer(byte_sink& sink, std::size_t every, bool dc_rails)
    : sink_(sink),
      every_(std::max<std::size_t>(1, every)),
      dc_rails_(dc_rails),
      columns_(CSV_COLUMNS + (dc_rails ? CSV_STAGE_COLUMNS : 0)),
      max_formatting_(std::min(MAX_FORMATTERS, std::max(1u, std::thread::hardware_concurrency())))
{
    const std::string h = csv_header(dc_rails);
    sink_.write(h.data(), h.size());
}

void csv_writer::step(const step_record& r)
{
    // The frame sees each call, kept or not, and before start_row() asks it for currents.
    frame_.observe(r.sim_time, r.outputs[DQ_OUT_THETA]);
    // With every = 4 and ten calls, rows open at calls 0, 4, 8 and 9. The old row closes first,
    // and start_row() clears the sums, so this call's interval counts towards the row it opens.
    if (calls_ % every_ == 0 || r.last) {
        close_row();
        start_row(r);
    }
    ++calls_;
    ++row_calls_;
    for (int p = 0; p < 3; ++p) {
        volt_seconds_[p] += r.leg[p] * r.interval;
    }
    span_ += r.interval;
}

void csv_writer::finish(const run_end&)
{
    close_row();
    submit_batch();
    while (!formatting_.empty()) {
        write_front();
    }
}

void csv_writer::start_row(const step_record& r)
{
    double* v = row_;
    *v++ = r.sim_time;
    *v++ = r.time_step;
    v = std::copy(r.inputs, r.inputs + DQ_INPUT_SLOTS, v);
    v = std::copy(r.outputs, r.outputs + DQ_OUTPUT_VALUE_SLOTS, v);
    v = std::copy(r.leg, r.leg + 3, v);  // kept as they are when the row stands for this call alone
    const dq_currents dq =
        frame_.currents(r.sim_time, r.inputs[DQ_IN_IA], r.inputs[DQ_IN_IB], r.inputs[DQ_IN_IC]);
    *v++ = dq.angle;
    *v++ = dq.id;
    *v++ = dq.iq;
    if (dc_rails_) {
        // Without rails the columns are filled with zeros, so that the row still has columns_
        // values.
        const double p = r.dc_rails ? r.dc_rails[0] : 0.0, n = r.dc_rails ? r.dc_rails[1] : 0.0;
        *v++ = p;
        *v++ = n;
        *v++ = 0.5 * (p + n);
    }
    have_row_ = true;
    row_calls_ = 0;
    span_ = 0.0;
    volt_seconds_[0] = volt_seconds_[1] = volt_seconds_[2] = 0.0;
}

void csv_writer::close_row()
{
    if (!have_row_) {
        return;
    }
    // The average is weighted by time: 800 V for 1 us and 0 V for 3 us give 200 V. A row of one
    // call keeps its leg voltages untouched, free of rounding from multiplying and dividing, and a
    // zero span is never divided by.
    if (row_calls_ > 1 && span_ > 0.0) {
        for (int p = 0; p < 3; ++p) {
            row_[LEG_COLUMN + static_cast<std::size_t>(p)] = volt_seconds_[p] / span_;
        }
    }
    batch_.insert(batch_.end(), row_, row_ + columns_);
    have_row_ = false;
    ++rows_;
    if (batch_.size() >= BATCH_ROWS * columns_) {
        submit_batch();
    }
}

void csv_writer::submit_batch()
{
    if (batch_.empty()) {
        return;
    }
    // At the limit the caller waits for the oldest batch, which bounds the memory held when
    // formatting or the sink is slow.
    if (formatting_.size() >= max_formatting_) {
        write_front();
    }
    formatting_.push_back(std::async(std::launch::async, format_rows, std::move(batch_), columns_));
    // A moved-from vector has no guaranteed content, so it is cleared before it is filled again.
    batch_.clear();
    batch_.reserve(BATCH_ROWS * columns_);
}

void csv_writer::write_front()
{
    // get() blocks until the text is ready and rethrows what the formatter threw.
    const std::string text = formatting_.front().get();
    formatting_.pop_front();
    sink_.write(text.data(), text.size());
}

}  // namespace host
