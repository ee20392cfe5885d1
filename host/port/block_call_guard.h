// A crash inside a call of the block, reported.
//
// While a block_call_guard lives, a crash inside a call of the block
// (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS; also a stack
// overflow, on a stack of the handler's own) ends the process with
//
//   converter_sim: error: the block 'PATH' crashed at t = 0.01 s (simulated) with SIGSEGV (invalid memory access)
//
// on standard error, after everything registered for removal is removed
// (host/output/cleanup.h), and with the exit status given. A crash outside
// a call of the block takes its usual course. Calls of the block go through
// call_block(), which marks them (host/run/block_port.h makes every call).
//
// One guard at a time (it owns the process's handlers of those signals).
#pragma once

#include <csignal>
#include <string>

#include "loader/block_loader.h"
#include "loader/guarded_vectors.h"

namespace host {

namespace block_call_detail {
extern volatile std::sig_atomic_t in_call;
extern volatile double call_time;
}  // namespace block_call_detail

// One call of the block with the guarded vectors; false when the block
// wrote where it must not (v.damage() says what).
inline bool call_block(loader::simuser_fn entry, double sim_time, double time_step, loader::guarded_vectors& v)
{
    v.arm();
    block_call_detail::call_time = sim_time;
    block_call_detail::in_call = 1;
    entry(sim_time, time_step, v.inputs(), v.outputs());
    block_call_detail::in_call = 0;
    return v.intact();
}

class block_call_guard {
public:
    block_call_guard(const std::string& block_path, int exit_status);
    ~block_call_guard();
    block_call_guard(const block_call_guard&) = delete;
    block_call_guard& operator=(const block_call_guard&) = delete;
};

}  // namespace host
