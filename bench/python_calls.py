#!/usr/bin/python3
"""Calls per second of the Python package dq_controller, and the cost of step against the ctypes floor.

    PYTHONPATH=build/default/python taskset -c 9 /usr/bin/python3 bench/python_calls.py [--repetitions N]
        [--variant libm|exact] [--empty-library build/default/bench/libdq_empty_controller.so]

Prints, as the median of the repetitions:
- the time of one call, in ns, and its ratio to the ctypes floor (the median
  and the highest of the repetitions' ratios, each taken within one
  repetition): a bare ctypes call of an empty dq_controller_step
  (bench/empty_controller.c) with the argument types Controller.step declares
  (a handle, two doubles, two pointers) and the arguments as it passes them
  (the handle and the inputs' address as ints, a ctypes array for the
  outputs), in the same loop; also with the outputs' address as an int, the
  cheapest call there is; for Controller.step (named Outputs) holding and
  updating, and step_inputs;
- Controller.step calls per second (holding and updating), Controller.run
  calls per second with one step each (the cost of a call), and steps per
  second of run with 100,000 steps in one call (the cost of a step), into a
  new result array (whose pages the kernel has to provide on first touch)
  and into one already written (out=).
"""

import argparse
import ctypes
import os
import statistics
import sys
import time

import numpy as np

import dq_controller

SAMPLE_PERIOD = 1e-4  # [s] a step that updates on every call
HOLD_STEP = 0.0       # [s] a step that never updates
STEP_CALLS = 200_000
RUN_CALLS = 100_000
RUN_STEPS = 100_000
RUN_REPEATS = 20     # run calls of RUN_STEPS per measurement
INPUTS = (600.0, 1.5, 0.5, -2.0)


def floor_ns(empty_library, outputs_as_array):
    """ns per bare ctypes call of the empty dq_controller_step, with the argument types
    Controller.step declares: the handle and the inputs' address as ints, and the outputs
    as a fresh ctypes array, as step passes them (outputs_as_array), or as an int (the
    cheapest form)."""
    lib = ctypes.CDLL(empty_library)
    f = lib.dq_controller_step
    f.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double, ctypes.c_void_p, ctypes.c_void_p]
    f.restype = None
    handle = id(lib)  # any pointer value: the function does not read it
    inputs = (ctypes.c_double * dq_controller.INPUT_SLOTS)(*INPUTS)
    outputs = (ctypes.c_double * dq_controller.OUTPUT_SLOTS)()
    address = ctypes.addressof(inputs)
    if not outputs_as_array:
        outputs = ctypes.addressof(outputs)
    t = 0.0
    start = time.perf_counter()
    for _ in range(STEP_CALLS):
        f(handle, t, HOLD_STEP, address, outputs)
        t += 1e-6
    return (time.perf_counter() - start) / STEP_CALLS * 1e9


def step_ns(variant, time_step):
    with dq_controller.Controller(variant) as c:
        step = c.step
        vdc, ia, ib, ic = INPUTS
        t = 0.0
        start = time.perf_counter()
        for _ in range(STEP_CALLS):
            step(t, time_step, vdc, ia, ib, ic)
            t += 1e-6
        return (time.perf_counter() - start) / STEP_CALLS * 1e9


def step_inputs_ns(variant, time_step):
    x = np.array(INPUTS)
    with dq_controller.Controller(variant) as c:
        step_inputs = c.step_inputs
        t = 0.0
        start = time.perf_counter()
        for _ in range(STEP_CALLS):
            step_inputs(t, time_step, x)
            t += 1e-6
        return (time.perf_counter() - start) / STEP_CALLS * 1e9


def run_call_rate(variant):
    t = np.zeros(1)
    dt = np.full(1, SAMPLE_PERIOD)
    x = np.array([INPUTS])
    with dq_controller.Controller(variant) as c:
        run = c.run
        start = time.perf_counter()
        for _ in range(RUN_CALLS):
            run(t, dt, x)
        return RUN_CALLS / (time.perf_counter() - start)


def run_step_rate(variant, time_step, reuse_out=False):
    t = np.arange(RUN_STEPS) * SAMPLE_PERIOD
    dt = np.full(RUN_STEPS, time_step)
    x = np.tile(np.array(INPUTS), (RUN_STEPS, 1))
    out = np.full((RUN_STEPS, dq_controller.OUTPUT_SLOTS), -1.0) if reuse_out else None  # pages touched
    with dq_controller.Controller(variant) as c:
        start = time.perf_counter()
        for _ in range(RUN_REPEATS):
            c.run(t, dt, x, out=out)
        return RUN_REPEATS * RUN_STEPS / (time.perf_counter() - start)


def default_empty_library():
    build = os.path.dirname(dq_controller.library_path())
    return os.path.join(build, "bench", "libdq_empty_controller.so")


def main(argv):
    p = argparse.ArgumentParser(description="Calls per second of dq_controller from Python")
    p.add_argument("--repetitions", type=int, default=5)
    p.add_argument("--variant", choices=dq_controller.VARIANTS, default=dq_controller.DEFAULT_VARIANT)
    p.add_argument("--empty-library", help="the empty dq_controller_step (default: bench/ of the build tree)")
    args = p.parse_args(argv)
    if args.repetitions < 1:
        p.error("--repetitions must be at least 1")
    empty = args.empty_library or default_empty_library()
    if not os.path.isfile(empty):
        p.error("no empty library %s (build target dq_empty_controller, or give --empty-library)" % empty)
    v = args.variant
    print("library %s (%s), numpy %s, Python %s; median of %d" % (
        dq_controller.library_path(v), v, np.__version__, sys.version.split()[0], args.repetitions))

    def median(measure):
        return statistics.median(measure() for _ in range(args.repetitions))

    # Each repetition measures the floors and the steps back to back, and the
    # ratios are taken within a repetition: the machine's load changes between
    # repetitions far more than within one.
    measures = [("ctypes floor: empty dq_controller_step", lambda: floor_ns(empty, True)),
                ("  the same, every pointer an int", lambda: floor_ns(empty, False)),
                ("Controller.step, holding", lambda: step_ns(v, HOLD_STEP)),
                ("Controller.step, updating", lambda: step_ns(v, SAMPLE_PERIOD)),
                ("Controller.step_inputs, holding", lambda: step_inputs_ns(v, HOLD_STEP))]
    times = [[measure() for _name, measure in measures] for _ in range(args.repetitions)]
    for k, (name, _measure) in enumerate(measures):
        ns = statistics.median(rep[k] for rep in times)
        if k == 0:
            print("%-48s %8.0f ns  (the floor)" % (name, ns))
        else:
            ratio = statistics.median(rep[k] / rep[0] for rep in times)
            highest = max(rep[k] / rep[0] for rep in times)
            print("%-48s %8.0f ns  %.2f x the floor (highest %.2f)" % (name, ns, ratio, highest))
    rows = [
        ("Controller.step, holding", "calls/s", lambda: 1e9 / step_ns(v, HOLD_STEP)),
        ("Controller.step, updating", "calls/s", lambda: 1e9 / step_ns(v, SAMPLE_PERIOD)),
        ("Controller.run, 1 step per call", "calls/s", lambda: run_call_rate(v)),
        ("Controller.run, 100,000 steps, holding", "steps/s", lambda: run_step_rate(v, HOLD_STEP)),
        ("Controller.run, 100,000 steps, updating", "steps/s", lambda: run_step_rate(v, SAMPLE_PERIOD)),
        ("  the same into a reused out=, holding", "steps/s", lambda: run_step_rate(v, HOLD_STEP, True)),
        ("  the same into a reused out=, updating", "steps/s", lambda: run_step_rate(v, SAMPLE_PERIOD, True)),
    ]
    for name, unit, measure in rows:
        print("%-48s %14s %s" % (name, "{:,.0f}".format(median(measure)), unit))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
