// The one place where an engine calls the block.
//
// The port owns the two vectors the block borrows during a call: the input
// vector (DC-link voltage and the phase currents a, b, c) and the output
// vector (counts, angle, references, measurements, voltage references). An
// engine passes the currents and the call's times; the block's outputs stay
// in the port until the next call. Anything that must hold for every call,
// whichever engine makes it, is checked here:
// - the vectors have guard slots around them (loader/guarded_vectors.h): a
//   block that writes beyond its last output slot, before its first, or
//   into its inputs, stops the run with a block_fault;
// - each call is marked for the crash handler (host/port/block_call_guard.h),
//   which names the block and the call's simulated time should it crash;
// - the floating-point controls are the host's again after every call
//   (host/port/fp_control.h), as they were when the port was made.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "dq_block_contract.h"
#include "host/port/block_call_guard.h"
#include "host/config/scenario.h"
#include "loader/guarded_vectors.h"

namespace host {

// A block that wrote where it must not: what it did and the simulated time
// of the call ("wrote into its input slot 2 (ib) at t = 0.01 s (simulated)").
class block_fault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class block_port {
public:
    block_port(simuser_fn block, double vdc) : block_(block) { v_.inputs()[DQ_IN_VDC] = vdc; }

    // Calls the block once with sim_time, time_step and the phase currents
    // currents[0..2]; returns its output vector. Throws block_fault.
    const double* call(double sim_time, double time_step, const double* currents)
    {
        double* in = v_.inputs();
        in[DQ_IN_IA] = currents[0];
        in[DQ_IN_IB] = currents[1];
        in[DQ_IN_IC] = currents[2];
        if (!call_block(block_, sim_time, time_step, v_, host_fp_)) {
            fault(v_.damage(), sim_time);
        }
        return v_.outputs();
    }

    // The DC-link voltage of the calls from now on (a measured DC link).
    void set_dc_link(double vdc) { v_.inputs()[DQ_IN_VDC] = vdc; }

    // The vectors of the latest call (all 0.0 but the DC link before the first).
    const double* inputs() const { return v_.inputs(); }
    const double* outputs() const { return v_.outputs(); }

private:
    [[noreturn]] static void fault(const std::string& damage, double sim_time)
    {
        char t[40];
        std::snprintf(t, sizeof t, "%.9g", sim_time);
        throw block_fault(damage + " at t = " + t + " s (simulated)");
    }

    simuser_fn block_;
    loader::guarded_vectors v_;
    fp_control host_fp_ = read_fp_control();  // the host's own, as the run starts
};

}  // namespace host
