// The samples the online analysis keeps: a stretch of time, oldest first,
// each sample numbered from the first of the run. New samples go in at the
// back; drop_before() lets old ones go. The buffer grows to the largest
// number it has held at once and no further.
#pragma once

#include <cstddef>
#include <vector>

namespace host {

// One sample's columns.
enum history_column {
    H_T,                 // [s] time
    H_IA, H_IB, H_IC,    // [A] phase currents
    H_ID, H_IQ,          // [A] d-q currents in the block's frame
    H_AVG_D, H_AVG_Q,    // [A] their carrier-period averages
    H_INT_D, H_INT_Q,    // [A s] their running time integrals from the first sample
    H_COLUMNS
};

struct history_point {
    double v[H_COLUMNS];
};

class history {
public:
    std::size_t first() const { return first_; }  // number of the oldest sample kept
    std::size_t next() const { return next_; }    // number the next sample gets
    bool empty() const { return first_ == next_; }
    const history_point& operator[](std::size_t n) const { return slots_[n & mask_]; }
    history_point& operator[](std::size_t n) { return slots_[n & mask_]; }
    const history_point& back() const { return (*this)[next_ - 1]; }

    // The slot of the next sample, to be filled in.
    history_point& push_back()
    {
        if (next_ - first_ == slots_.size()) {
            grow();
        }
        return slots_[next_++ & mask_];
    }
    // Lets go the samples before the last one at or before `keep_from`.
    void drop_before(double keep_from)
    {
        while (next_ - first_ >= 2 && (*this)[first_ + 1].v[H_T] <= keep_from) {
            ++first_;
        }
    }

private:
    void grow()
    {
        std::vector<history_point> bigger(slots_.empty() ? 4096 : 2 * slots_.size());
        const std::size_t new_mask = bigger.size() - 1;
        for (std::size_t n = first_; n < next_; ++n) {
            bigger[n & new_mask] = (*this)[n];
        }
        slots_.swap(bigger);
        mask_ = new_mask;
    }

    std::vector<history_point> slots_;
    std::size_t mask_ = 0;
    std::size_t first_ = 0, next_ = 0;
};

}  // namespace host
