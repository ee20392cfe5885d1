// Samples the online analysis keeps: a stretch of time, oldest first, each
// sample numbered from the first of the run, K columns each (column 0: the
// time), in a ring of records. New samples go in at the back; drop_before()
// lets old ones go. The ring holds as many samples as it was given room for
// (reserve()) and grows only when more are kept at once, so that its memory
// is what the window needs and no more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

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
    const history_point<K>& operator[](std::size_t n) const { return slots_[slot(n)]; }
    history_point<K>& operator[](std::size_t n) { return slots_[slot(n)]; }

    const history_point<K>& front() const { return (*this)[first_]; }
    const history_point<K>& back() const { return (*this)[next_ - 1]; }

    // The samples from number n on that lie one after the other in memory,
    // up to number `end` (exclusive): how many of them.
    std::size_t run_from(std::size_t n, std::size_t end) const
    {
        return std::min(end - n, capacity_ - slot(n));
    }

    // The slot of the next sample, to be filled in.
    history_point<K>& push_back()
    {
        if (next_ - first_ == capacity_) {
            move_to(capacity_ == 0 ? FIRST_SIZE : 2 * capacity_);
        }
        history_point<K>& p = slots_[write_];
        write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
        ++next_;
        return p;
    }
    // Room for at least n samples, before the first one goes in.
    void reserve(std::size_t n)
    {
        if (capacity_ == 0) {
            move_to(std::max(n, MIN_SIZE));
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
    static constexpr std::size_t FIRST_SIZE = 4096;  // samples, when nothing was reserved
    static constexpr std::size_t MIN_SIZE = 16;

    // Slot of sample n (first_ <= n < next_ + 1): the write position is
    // sample next_'s.
    std::size_t slot(std::size_t n) const
    {
        const std::size_t back = next_ - n;  // 0 .. capacity
        return write_ >= back ? write_ - back : write_ + capacity_ - back;
    }

    // The kept samples into room for `size`, oldest first (the slots are not
    // cleared: each is written before it is read).
    void move_to(std::size_t size)
    {
        std::unique_ptr<history_point<K>[]> bigger(new history_point<K>[size]);
        std::size_t i = 0;
        for (std::size_t n = first_; n < next_; ++n) {
            bigger[i++] = (*this)[n];
        }
        slots_ = std::move(bigger);
        capacity_ = size;
        write_ = i == size ? 0 : i;
    }

    std::unique_ptr<history_point<K>[]> slots_;
    std::size_t capacity_ = 0, write_ = 0;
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
