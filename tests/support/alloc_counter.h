// Counts the process's heap allocations while counting is on. The program
// that links alloc_counter.cpp replaces malloc and its relatives for every
// library it loads (ELF symbol interposition), so an allocation inside a
// shared library is counted too. glibc only.
#pragma once

namespace testing_support {

void start_counting_allocations();

// The number of allocations since start_counting_allocations.
long stop_counting_allocations();

}  // namespace testing_support
