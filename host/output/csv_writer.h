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

// The header line, newline included.
std::string csv_header();

class csv_writer : public step_consumer {
public:
    // Writes the header at once; every >= 1.
    csv_writer(byte_sink& sink, std::size_t every);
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
    std::size_t calls_ = 0, rows_ = 0;
    block_frame frame_;
    double row_[CSV_COLUMNS];
    bool have_row_ = false;
    std::size_t row_calls_ = 0;              // calls the open row stands for
    double volt_seconds_[3] = {0.0, 0.0, 0.0};
    double span_ = 0.0;
    std::vector<double> batch_;              // closed rows not yet handed to a formatter
    std::deque<std::future<std::string>> formatting_;
    std::size_t max_formatting_;
};

}  // namespace host
