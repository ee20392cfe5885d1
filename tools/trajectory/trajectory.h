// A long, deterministic call sequence for a control block, and what it gives.
//
// The same sequence runs on every platform the block is built for: the
// inputs come from an integer generator and exact scalings, so that every
// build of this program feeds the block the same bits. The outputs of every
// call are folded into a 64-bit digest and can be written to a file, so that
// runs on different platforms can be compared slot by slot.
//
// The sequence is a list of segments; each segment runs on a fresh load of
// the block, because non-finite and overflowing inputs poison the block's
// integrators for the rest of the load.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "call_sequence.h"
#include "dq_block_contract.h"
#include "loader/block_loader.h"

namespace trajectory {

struct segment {
    const char* name;
    input_profile profile;
    std::uint64_t seed;
    unsigned long calls;
};

// The segments of the standard sequence, in order.
const std::vector<segment>& standard_sequence();
unsigned long total_calls(const std::vector<segment>& segments);

// FNV-1a over the bit patterns of the outputs. Every NaN counts as one
// canonical NaN: the payload and sign of a NaN that an operation produces
// differ between processors (x86 gives a negative quiet NaN, AArch64 a
// positive one) and are not part of the block's results.
class output_digest {
public:
    void add(const double* outputs, int count);
    std::uint64_t value() const { return hash_; }
    std::string hex() const;

private:
    std::uint64_t hash_ = 14695981039346656037ULL;
};

std::uint64_t canonical_bits(double value);

// How a host call reaches the block's entry: directly (an empty hook), or
// through a hook that wraps it, e.g. in a floating-point mode (fp_check.h).
using call_hook = std::function<void(loader::simuser_fn entry, double sim_time, double time_step, double* inputs,
                                     double* outputs)>;

// Calls entry directly, or through hook when it is set.
void call_block(const call_hook& hook, loader::simuser_fn entry, double sim_time, double time_step, double* inputs,
                double* outputs);

// Runs the sequence against fresh loads of the block file at path. When
// record is not null, every call's outputs are appended to it
// (OUTPUT_SLOTS doubles per call).
std::uint64_t run(const std::string& block_path, const std::vector<segment>& segments,
                  std::vector<double>* record, const call_hook& hook = {});

// A block in its load-time state for the next segment: its entry, valid
// until the opener is called again.
using block_opener = std::function<loader::simuser_fn()>;

// Runs the sequence on the blocks that fresh_block gives, one per segment.
std::uint64_t run_on(const block_opener& fresh_block, const std::vector<segment>& segments,
                     std::vector<double>* record, const call_hook& hook = {});

// Writes a record to path as a binary file (through a temporary file and a
// rename, so that no half-written file is left behind). Throws
// std::runtime_error on failure.
void write_record(const std::string& path, const std::vector<double>& record);

// Reads a file written by write_record. Throws std::runtime_error with the
// reason when the file is missing, short or not such a file.
std::vector<double> read_record(const std::string& path);

// Per output slot: how two records of the same sequence differ.
struct slot_difference {
    unsigned long differing = 0;          // calls whose bit patterns differ
    unsigned long non_finite_mismatch = 0;// one finite and the other not, or NaN against a number
    double largest_relative = 0.0;        // max |a-b| / max(|a|, |b|) over finite pairs
    double largest_absolute = 0.0;        // max |a-b| over finite pairs
    unsigned long largest_at = 0;         // call index of that maximum
    double reference_value = 0.0;         // the values there
    double other_value = 0.0;
};

// Compares calls [first_call, first_call + calls) of two records of the same
// sequence (calls = 0: up to the end); call indices in the result count from
// the start of the records.
std::vector<slot_difference> compare(const std::vector<double>& reference, const std::vector<double>& other,
                                     unsigned long first_call = 0, unsigned long calls = 0);

// The segment that contains call index `call` of the sequence.
const segment& segment_of(const std::vector<segment>& segments, unsigned long call);

}  // namespace trajectory
