// The built-in engine: the block in closed loop with the exact converter
// model (converter_model.h).
//
// Once per host step k the engine calls the block at the step's start,
// sim_time = k * step, time_step = step, with the DC-link voltage and the
// phase currents at that instant; the counts the block returns drive the
// legs (carrier.h) until the next call. Each call reaches the consumer with
// the mean leg voltages over its step; the run ends at n * step, n the host
// step count of host/run/run_bounds.h (a duration that is no whole number of
// steps is rounded up to the next one).
#pragma once

#include "host/config/scenario.h"
#include "host/trace/step_record.h"

namespace host {

// Throws std::invalid_argument for a bad scenario or a missing block entry;
// whatever a consumer throws ends the run and leaves it.
void run_builtin(const scenario& s, simuser_fn block, model_kind model, step_consumer& consumer,
                 const progress_fn& progress = {});

}  // namespace host
