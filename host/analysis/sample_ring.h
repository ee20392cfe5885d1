// A first-in first-out buffer of samples that grows to the largest number it
// has held at once and no further: the online analysis keeps the samples of
// a window of time in it, pushing new ones at the back and dropping old ones
// at the front.
#pragma once

#include <cstddef>
#include <vector>

namespace host {

template <class T>
class sample_ring {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // i = 0 is the oldest sample.
    const T& operator[](std::size_t i) const { return slots_[(head_ + i) & mask_]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size_ - 1]; }

    void push_back(const T& x)
    {
        if (size_ == slots_.size()) {
            grow();
        }
        slots_[(head_ + size_) & mask_] = x;
        ++size_;
    }
    void pop_front()
    {
        head_ = (head_ + 1) & mask_;
        --size_;
    }

private:
    // Doubles the capacity (a power of two), oldest sample first.
    void grow()
    {
        std::vector<T> bigger(slots_.empty() ? 1024 : 2 * slots_.size());
        for (std::size_t i = 0; i < size_; ++i) {
            bigger[i] = (*this)[i];
        }
        slots_.swap(bigger);
        head_ = 0;
        mask_ = slots_.size() - 1;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0, size_ = 0, mask_ = 0;
};

}  // namespace host
