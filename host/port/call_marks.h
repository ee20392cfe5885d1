// Where the run is, for whoever must explain its end: whether a call of the
// block is under way, its simulated time, how many calls have been made,
// and the run's phase (its meaning is the program's own).
//
// call_block() keeps them; the crash handler reads them; a supervising
// process reads them from a page it shares with the process that runs the
// block (use_call_marks()), so that a death that leaves no message (an
// exit, a signal, a hang) can still be put in words.
#pragma once

#include <csignal>
#include <cstdint>

namespace host {

struct call_marks {
    volatile std::sig_atomic_t in_call = 0;
    volatile std::sig_atomic_t phase = 0;
    volatile double call_time = 0.0;
    volatile std::uint64_t calls = 0;
    // Calls after which the floating-point controls had to be restored
    // (host/port/fp_control.h), and the simulated time of the first.
    volatile std::uint64_t fp_restores = 0;
    volatile double fp_first_time = 0.0;
};

namespace block_call_detail {
extern call_marks* marks;
}  // namespace block_call_detail

// The marks call_block() keeps from now on (e.g. in a shared page); the
// process's own until this is called.
inline void use_call_marks(call_marks* m)
{
    block_call_detail::marks = m;
}

inline call_marks& current_call_marks()
{
    return *block_call_detail::marks;
}

}  // namespace host
