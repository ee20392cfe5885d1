// Room for many samples: a buffer of trivially copyable values whose
// memory is asked for in huge pages where the system gives them
// (madvise(MADV_HUGEPAGE) on Linux), so that filling megabytes of it costs a
// few page faults instead of one per 4 KB. Its values are not cleared:
// every slot is written before it is read.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace host {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;  // [bytes]

template <class T>
class big_buffer {
    static_assert(std::is_trivially_copyable<T>::value, "big_buffer holds plain values");

public:
    big_buffer() = default;
    big_buffer(big_buffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), capacity_(std::exchange(o.capacity_, 0))
    {
    }
    big_buffer& operator=(big_buffer&& o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(capacity_, o.capacity_);
        return *this;
    }
    big_buffer(const big_buffer&) = delete;
    big_buffer& operator=(const big_buffer&) = delete;
    ~big_buffer() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t capacity() const { return capacity_; }

    // Room for at least n values; what was in it is lost when it grows.
    void ensure(std::size_t n)
    {
        if (n <= capacity_) {
            return;
        }
        const std::size_t bytes = (n * sizeof(T) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* p = nullptr;
        if (posix_memalign(&p, HUGE_PAGE, bytes) != 0) {
            throw std::bad_alloc();
        }
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the buffer works all the same
#endif
        std::free(data_);
        data_ = static_cast<T*>(p);
        capacity_ = bytes / sizeof(T);
    }

private:
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace host
