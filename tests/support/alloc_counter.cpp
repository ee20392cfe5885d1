// malloc, calloc, realloc and the aligned allocators of the whole process,
// forwarded to glibc's own and counted while counting is on.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// glibc's own entry points. The replacements below must call these, since calling malloc from
// inside malloc would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);
}

namespace {

// Both are constant-initialised, so they are ready for allocations made before main.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

// Runs inside every allocator here, so it must not allocate itself. Relaxed order is enough
// because the counter guards no other data.
void count()
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

namespace testing_support {

void start_counting_allocations()
{
    // Reset before switching on, so that no allocation counted in the new run is wiped. A second
    // start begins again from zero.
    allocations = 0;
    counting = true;
}

// The total covers allocations of all threads, not just the caller's.
long stop_counting_allocations()
{
    counting = false;
    return allocations.load();
}

}  // namespace testing_support

extern "C" {

void* malloc(std::size_t size) noexcept
{
    count();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) noexcept
{
    count();
    return __libc_calloc(n, size);
}

// Each call counts once, even when the block shrinks or stays in place.
void* realloc(void* p, std::size_t size) noexcept
{
    count();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    count();
    return __libc_memalign(alignment, size);
}

// Failure is reported through the return value, and *out is written only on success.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    count();
    void* p = __libc_memalign(alignment, size);
    if (!p) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void* valloc(std::size_t size) noexcept
{
    count();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept
{
    count();
    return __libc_pvalloc(size);
}

// Not counted. Every block from the allocators above comes from glibc's heap, so it goes back
// there.
void free(void* p) noexcept
{
    __libc_free(p);
}

}  // extern "C"
