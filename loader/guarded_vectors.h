// The input and output vectors a host passes to a block's entry, with guard
// slots before and after each: a block that writes beyond its last output
// slot, before its first, or into its inputs, is caught after the call.
//
//   guarded_vectors v;
//   v.inputs()[DQ_IN_VDC] = 600.0; ...
//   v.arm();                        // after the inputs are set
//   entry(t, dt, v.inputs(), v.outputs());
//   if (!v.intact()) { ... v.damage() ... }   // what it did, in words
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "dq_block_contract.h"

namespace loader {

class guarded_vectors {
public:
    static constexpr int GUARD_SLOTS = 8;  // on each side of each vector

    guarded_vectors()
    {
        for (double& x : in_) {
            x = guard_value();
        }
        for (double& x : out_) {
            x = guard_value();
        }
        for (int k = 0; k < DQ_INPUT_SLOTS; ++k) {
            in_[GUARD_SLOTS + k] = 0.0;
        }
        for (int k = 0; k < DQ_OUTPUT_SLOTS; ++k) {
            out_[GUARD_SLOTS + k] = 0.0;
        }
        arm();
    }

    double* inputs() { return in_ + GUARD_SLOTS; }
    double* outputs() { return out_ + GUARD_SLOTS; }
    const double* inputs() const { return in_ + GUARD_SLOTS; }
    const double* outputs() const { return out_ + GUARD_SLOTS; }

    // Remembers the inputs as they are now: a call must leave them so.
    void arm()
    {
        for (int k = 0; k < DQ_INPUT_SLOTS; ++k) {
            kept_[k] = bits(in_[GUARD_SLOTS + k]);
        }
    }

    // Whether the last call left the guards and the inputs as they were: one
    // pass over their bits, no branch per slot (it runs after every call).
    bool intact() const
    {
        std::uint64_t diff = 0;
        for (int k = 0; k < DQ_INPUT_SLOTS; ++k) {
            diff |= bits(in_[GUARD_SLOTS + k]) ^ kept_[k];
        }
        const std::uint64_t guard = bits(guard_value());
        for (int k = 0; k < GUARD_SLOTS; ++k) {
            diff |= bits(in_[k]) ^ guard;
            diff |= bits(in_[GUARD_SLOTS + DQ_INPUT_SLOTS + k]) ^ guard;
            diff |= bits(out_[k]) ^ guard;
            diff |= bits(out_[GUARD_SLOTS + DQ_OUTPUT_SLOTS + k]) ^ guard;
        }
        return diff == 0;
    }

    // What the last call touched that it must not, in words; "" if nothing.
    std::string damage() const
    {
        for (int k = 0; k < DQ_INPUT_SLOTS; ++k) {
            if (bits(in_[GUARD_SLOTS + k]) != kept_[k]) {
                return "wrote into its input slot " + std::to_string(k) + " (" + input_name(k) + ")";
            }
        }
        for (int k = 0; k < GUARD_SLOTS; ++k) {
            if (!same_bits(out_[GUARD_SLOTS + DQ_OUTPUT_SLOTS + k], guard_value())) {
                return "wrote beyond its last output slot " + std::to_string(DQ_OUTPUT_SLOTS - 1) + " (" +
                       std::to_string(k + 1) + (k == 0 ? " slot" : " slots") + " past the vector)";
            }
            if (!same_bits(out_[GUARD_SLOTS - 1 - k], guard_value())) {
                return "wrote before its first output slot";
            }
            if (!same_bits(in_[GUARD_SLOTS - 1 - k], guard_value()) ||
                !same_bits(in_[GUARD_SLOTS + DQ_INPUT_SLOTS + k], guard_value())) {
                return "wrote next to its input vector";
            }
        }
        return {};
    }

private:
    // A quiet NaN with a payload no arithmetic produces.
    static double guard_value()
    {
        const std::uint64_t bits = 0x7ff8dead0badf00dULL;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    static std::uint64_t bits(double d)
    {
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    }
    static bool same_bits(double a, double b) { return bits(a) == bits(b); }

    static std::string input_name(int k)
    {
#define DQ_GUARDED_INPUT_NAME(slot, name, unit, description) \
    if (k == (slot)) {                                       \
        return name;                                         \
    }
        DQ_INPUT_SLOT_TABLE(DQ_GUARDED_INPUT_NAME)
#undef DQ_GUARDED_INPUT_NAME
        return "?";
    }

    double in_[GUARD_SLOTS + DQ_INPUT_SLOTS + GUARD_SLOTS];
    double out_[GUARD_SLOTS + DQ_OUTPUT_SLOTS + GUARD_SLOTS];
    std::uint64_t kept_[DQ_INPUT_SLOTS];
};

}  // namespace loader
