// The input and output vectors a host passes to a block's entry, with guard
// slots before and after each: a block that writes beyond its last output
// slot, before its first, or into its inputs, is caught after the call.
//
// Each vector lives in a page of its own, between two inaccessible pages,
// placed so that its trailing guard slots end where the page ends: a write
// beyond them faults at once (a crash of the block, which slot_at() puts in
// words for the crash handler). GUARD_SLOTS before a vector are checked;
// the rest of its page before them is not.
//
//   guarded_vectors v;
//   v.inputs()[DQ_IN_VDC] = 600.0; ...
//   v.arm();                        // after the inputs are set
//   entry(t, dt, v.inputs(), v.outputs());
//   if (!v.intact()) { ... v.damage() ... }   // what it did, in words
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "dq_block_contract.h"

namespace loader {

class guarded_vectors {
public:
    static constexpr int GUARD_SLOTS = 8;  // on each side of each vector

    guarded_vectors() : page_(page()), in_(place(DQ_INPUT_SLOTS, page_)), out_(place(DQ_OUTPUT_SLOTS, page_))
    {
        for (int k = 0; k < DQ_INPUT_SLOTS; ++k) {
            in_[GUARD_SLOTS + k] = 0.0;
        }
        for (int k = 0; k < DQ_OUTPUT_SLOTS; ++k) {
            out_[GUARD_SLOTS + k] = 0.0;
        }
        arm();
        latest() = this;
    }
    ~guarded_vectors()
    {
        if (latest() == this) {
            latest() = nullptr;
        }
        release(in_, page_);
        release(out_, page_);
    }
    guarded_vectors(const guarded_vectors&) = delete;
    guarded_vectors& operator=(const guarded_vectors&) = delete;

    // The vectors made last (and still there), for a crash handler.
    static const guarded_vectors* current() { return latest(); }

    // Which slot of which vector `address` is, when it lies in the pages of
    // one of them (their inaccessible pages included): true, with output
    // (false: the input vector) and slot (negative before the vector).
    // Async-signal-safe.
    bool slot_at(const void* address, bool& output, long& slot) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        for (int v = 0; v < 2; ++v) {
            const double* base = v == 0 ? in_ : out_;
            const auto start = reinterpret_cast<std::uintptr_t>(base) / page_ * page_ - page_;
            if (a >= start && a < start + 3 * page_) {
                output = v == 1;
                const auto first = reinterpret_cast<std::uintptr_t>(base + GUARD_SLOTS);
                slot = a >= first ? static_cast<long>((a - first) / sizeof(double))
                                  : -static_cast<long>((first - a + sizeof(double) - 1) / sizeof(double));
                return true;
            }
        }
        return false;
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
                return "wrote before its first output slot (into slot " + std::to_string(-1 - k) + ")";
            }
            if (!same_bits(in_[GUARD_SLOTS - 1 - k], guard_value())) {
                return "wrote next to its input vector (into input slot " + std::to_string(-1 - k) + ")";
            }
            if (!same_bits(in_[GUARD_SLOTS + DQ_INPUT_SLOTS + k], guard_value())) {
                return "wrote next to its input vector (into input slot " + std::to_string(DQ_INPUT_SLOTS + k) + ")";
            }
        }
        return {};
    }

private:
    static std::size_t page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
    static const guarded_vectors*& latest()
    {
        static const guarded_vectors* v = nullptr;
        return v;
    }

    // Three pages, the first and last inaccessible; returns where the guard
    // slots before a vector of `slots` begin, every slot a guard value.
    static double* place(int slots, std::size_t p)
    {
        void* m = ::mmap(nullptr, 3 * p, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            throw std::bad_alloc();
        }
        char* mid = static_cast<char*>(m) + p;
        ::mprotect(m, p, PROT_NONE);
        ::mprotect(mid + p, p, PROT_NONE);
        const std::size_t count = static_cast<std::size_t>(GUARD_SLOTS + slots + GUARD_SLOTS);
        auto* at = reinterpret_cast<double*>(mid + p - count * sizeof(double));
        for (std::size_t k = 0; k < count; ++k) {
            at[k] = guard_value();
        }
        return at;
    }
    static void release(double* at, std::size_t p)
    {
        const auto start = reinterpret_cast<std::uintptr_t>(at) / p * p - p;
        ::munmap(reinterpret_cast<void*>(start), 3 * p);
    }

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

    std::size_t page_;
    double* in_;   // GUARD_SLOTS, the vector, GUARD_SLOTS: up to the end of its page
    double* out_;
    std::uint64_t kept_[DQ_INPUT_SLOTS];
};

}  // namespace loader
