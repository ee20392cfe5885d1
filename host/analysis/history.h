// Samples the online analysis keeps: a stretch of time, oldest first, each
// sample numbered from the first of the run, K columns each (column 0: the
// time). New samples go in at the back; drop_before() lets old ones go. The
// buffer grows to the largest number it has held at once and no further.
#pragma once

#include <cstddef>

#include "host/analysis/big_buffer.h"

namespace host {

template <std::size_t K>
struct history_point {
    double v[K];  // v[0]: time [s]
};

template <std::size_t K>
class history {
public:
    static constexpr std::size_t COLUMNS = K;

    std::size_t first() const { return first_; }  // number of the oldest sample kept
    std::size_t next() const { return next_; }    // number the next sample gets
    bool empty() const { return first_ == next_; }
    const history_point<K>& operator[](std::size_t n) const { return slots_[n & mask_]; }
    history_point<K>& operator[](std::size_t n) { return slots_[n & mask_]; }

    const history_point<K>& front() const { return (*this)[first_]; }
    const history_point<K>& back() const { return (*this)[next_ - 1]; }

    // The slot of the next sample, to be filled in.
    history_point<K>& push_back()
    {
        if (next_ - first_ == capacity_) {
            grow();
        }
        return slots_[next_++ & mask_];
    }
    // Room for at least n samples from the start, before the first one goes in.
    void reserve(std::size_t n)
    {
        if (capacity_ == 0) {
            std::size_t size = FIRST_SIZE;
            while (size < n) {
                size *= 2;
            }
            move_to(size);
        }
    }
    // Lets go the samples before the last one at or before `keep_from`.
    void drop_before(double keep_from)
    {
        while (next_ - first_ >= 2 && (*this)[first_ + 1].v[0] <= keep_from) {
            ++first_;
        }
    }

private:
    static constexpr std::size_t FIRST_SIZE = 4096;  // samples; every size is a power of two

    // Twice the room.
    void grow() { move_to(capacity_ == 0 ? FIRST_SIZE : 2 * capacity_); }

    // The kept samples into room for `size` (the slots are not cleared: each
    // is written before it is read).
    void move_to(std::size_t size)
    {
        big_buffer<history_point<K>> bigger;
        bigger.ensure(size);
        for (std::size_t n = first_; n < next_; ++n) {
            bigger[n & (size - 1)] = (*this)[n];
        }
        slots_ = std::move(bigger);
        mask_ = size - 1;
        capacity_ = size;
    }

    big_buffer<history_point<K>> slots_;
    std::size_t mask_ = 0, capacity_ = 0;
    std::size_t first_ = 0, next_ = 0;
};

// The phase currents, kept for the THD window.
enum phase_column { P_T, P_IA, P_IB, P_IC, P_COLUMNS };
using phase_history = history<P_COLUMNS>;

// The d-q currents, their carrier-period averages and running time
// integrals from the first sample, kept for the steady window.
enum axis_column { A_T, A_ID, A_IQ, A_AVG_D, A_AVG_Q, A_INT_D, A_INT_Q, A_COLUMNS };
using axis_history = history<A_COLUMNS>;

}  // namespace host
