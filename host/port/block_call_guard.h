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
// The message goes to message_fd (standard error unless given), as one
// line. One guard at a time (it owns the process's handlers of those
// signals).
#pragma once

#include <csignal>
#include <string>

#include "host/port/call_marks.h"
#include "host/port/fp_control.h"
#include "loader/block_loader.h"
#include "loader/guarded_vectors.h"

namespace host {

// One call of the block with the guarded vectors; false when the block
// wrote where it must not (v.damage() says what). After it the
// floating-point controls are host_fp again, the host's own (read once,
// before the run: the host does not change them), whatever the block left
// (fp_control.h); the marks count such calls.
inline bool call_block(loader::simuser_fn entry, double sim_time, double time_step, loader::guarded_vectors& v,
                       const fp_control& host_fp)
{
    v.arm();
    call_marks& m = current_call_marks();
    m.call_time = sim_time;
    m.calls = m.calls + 1;
    m.in_call = 1;
    entry(sim_time, time_step, v.inputs(), v.outputs());
    m.in_call = 0;
    if (!same_fp_control(read_fp_control(), host_fp)) {
        write_fp_control(host_fp);
        if (m.fp_restores == 0) {
            m.fp_first_time = sim_time;
        }
        m.fp_restores = m.fp_restores + 1;
    }
    return v.intact();
}

inline bool call_block(loader::simuser_fn entry, double sim_time, double time_step, loader::guarded_vectors& v)
{
    return call_block(entry, sim_time, time_step, v, read_fp_control());
}

class block_call_guard {
public:
    block_call_guard(const std::string& block_path, int exit_status, int message_fd = 2);
    // Keeps the guard's handlers for the rest of the process and its
    // children, whatever the block or ngspice tries (host/system/signal_lock.h);
    // false where that is not available. The guard's destructor then leaves
    // them in place.
    static bool lock();
    ~block_call_guard();
    block_call_guard(const block_call_guard&) = delete;
    block_call_guard& operator=(const block_call_guard&) = delete;
};

}  // namespace host
