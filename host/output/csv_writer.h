// The trace as CSV, one row per kept block call, every double in the
// shortest text that reads back to its bits (number_text.h).
//
// Columns, in this order (names from the slot tables of dq_block_contract.h):
//   call.sim_time [s], call.time_step [s]      the call's arguments
//   in.vdc [V], in.ia [A], in.ib [A], in.ic [A]  the input vector as passed
//   out.<slot name> [unit]                     output slots 0 .. DQ_OUTPUT_VALUE_SLOTS - 1 after the call
//   model.v_leg_a/b/c [V]                      leg voltages averaged over the whole time the row
//                                              stands for: from its call to the next row's call
//                                              (the run's end for the last row)
//   model.dq_angle [rad], model.id [A], model.iq [A]
//                                              the row's in.ia/ib/ic in the block's frame at that
//                                              angle (host/trace/block_frame.h)
// A run with a power stage adds (dc_rails, from step_record::dc_rails):
//   stage.v_dc_p [V], stage.v_dc_n [V]         the DC rails at the call, against node 0
//                                              (in.vdc is their difference)
//   stage.v_midpoint_drift [V]                 (v_dc_p + v_dc_n) / 2, the midpoint's drift from the
//                                              middle of the rails
// Every `every`-th call is kept, starting with the first, and the last call
// always. Rows are formatted by a few threads, batch by batch, and written
// in order: the text does not depend on how many threads there are.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "host/output/byte_sink.h"
#include "host/trace/block_frame.h"
#include "host/trace/step_record.h"

namespace host {

constexpr std::size_t CSV_COLUMNS = 2 + DQ_INPUT_SLOTS + DQ_OUTPUT_VALUE_SLOTS + 3 + 3;
constexpr std::size_t CSV_STAGE_COLUMNS = 3;  // with dc_rails

// The header line, newline included.
std::string csv_header(bool dc_rails = false);

class csv_writer : public step_consumer {
public:
    // Writes the header at once; every >= 1.
    csv_writer(byte_sink& sink, std::size_t every, bool dc_rails = false);
    void step(const step_record& r) override;
    // Writes the rows still held. Throws what the sink throws.
    void finish(const run_end& end) override;
    std::size_t rows() const { return rows_; }

private:
    void start_row(const step_record& r);
    void close_row();
    void submit_batch();
    void write_front();

    byte_sink& sink_;
    std::size_t every_;
    bool dc_rails_;
    std::size_t columns_;
    std::size_t calls_ = 0, rows_ = 0;
    block_frame frame_;
    double row_[CSV_COLUMNS + CSV_STAGE_COLUMNS];
    bool have_row_ = false;
    std::size_t row_calls_ = 0;              // calls the open row stands for
    double volt_seconds_[3] = {0.0, 0.0, 0.0};
    double span_ = 0.0;
    std::vector<double> batch_;              // closed rows not yet handed to a formatter
    std::deque<std::future<std::string>> formatting_;
    std::size_t max_formatting_;
};

}  // namespace host
