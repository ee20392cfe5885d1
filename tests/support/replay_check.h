// The replay of a converter_sim CSV: every row's call (call.sim_time,
// call.time_step) and input vector (in.*), fed in order to a fresh load of
// the block, must give back that row's output columns (out.*) bit for bit,
// and the row's d-q currents (model.id, model.iq) must be the row's phase
// currents at the row's own angle (model.dq_angle).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "dq_block_contract.h"
#include "host/trace/block_frame.h"
#include "loader/block_loader.h"
#include "support/csv_table.h"

namespace testing_support {

inline bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A description of the first row that does not replay, or "" if all do.
inline std::string replay_mismatch(const csv_table& t, const std::string& block_path)
{
    std::vector<std::size_t> in_col, out_col;
#define DQ_REPLAY_IN(slot, name, unit, text) in_col.push_back(t.column.at(std::string("in.") + name + " [" + unit + "]"));
#define DQ_REPLAY_OUT(slot, name, unit, text) out_col.push_back(t.column.at(std::string("out.") + name + " [" + unit + "]"));
    DQ_INPUT_SLOT_TABLE(DQ_REPLAY_IN)
    DQ_OUTPUT_SLOT_TABLE(DQ_REPLAY_OUT)
#undef DQ_REPLAY_IN
#undef DQ_REPLAY_OUT
    const std::size_t time = t.column.at("call.sim_time [s]"), step = t.column.at("call.time_step [s]");
    const std::size_t angle = t.column.at("model.dq_angle [rad]"), id = t.column.at("model.id [A]"),
                      iq = t.column.at("model.iq [A]");
    const loader::block_library lib = loader::block_library::open_fresh(block_path);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const std::vector<double>& row = t.rows[r];
        double in[DQ_INPUT_SLOTS], out[DQ_OUTPUT_SLOTS];
        for (std::size_t k = 0; k < in_col.size(); ++k) {
            in[k] = row[in_col[k]];
        }
        lib.simuser()(row[time], row[step], in, out);
        for (std::size_t k = 0; k < out_col.size(); ++k) {
            if (!same_bits(out[k], row[out_col[k]])) {
                return "row " + std::to_string(r) + ", " + t.names[out_col[k]] + ": the block gives " +
                       std::to_string(out[k]) + ", the CSV holds " + std::to_string(row[out_col[k]]);
            }
        }
        const host::dq_currents dq = host::to_dq(row[angle], in[DQ_IN_IA], in[DQ_IN_IB], in[DQ_IN_IC]);
        if (!same_bits(dq.id, row[id]) || !same_bits(dq.iq, row[iq])) {
            return "row " + std::to_string(r) + ": model.id/iq are not the currents at model.dq_angle";
        }
    }
    return {};
}

}  // namespace testing_support
