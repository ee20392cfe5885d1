/*
 * A dq_controller_step that does nothing, built and loaded like the real
 * library: bench/python_calls.py calls it through ctypes with the same
 * arguments as Controller.step, the floor of a call from Python.
 */
#include "dq_controller.h"

DQ_CONTROLLER_API void dq_controller_step(dq_controller* controller, double sim_time, double time_step,
                                          const double* inputs, double* outputs)
{
    (void)controller;
    (void)sim_time;
    (void)time_step;
    (void)inputs;
    (void)outputs;
}
