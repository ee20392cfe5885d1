#!/usr/bin/python3
"""Calls per second of the Python package dq_controller.

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_calls.py [--repetitions N]

Prints, as the median of the repetitions: Controller.step calls per second
(holding and updating), Controller.run calls per second with one step each
(the cost of a call), and steps per second of run with 100,000 steps in one
call (the cost of a step), into a new result array (whose pages the kernel
has to provide on first touch) and into one already written (out=).
"""

import argparse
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


def step_rate(time_step):
    with dq_controller.Controller() as c:
        step = c.step
        t = 0.0
        start = time.perf_counter()
        for _ in range(STEP_CALLS):
            step(t, time_step, 600.0, 1.5, 0.5, -2.0)
            t += 1e-6
        return STEP_CALLS / (time.perf_counter() - start)


def run_call_rate():
    t = np.zeros(1)
    dt = np.full(1, SAMPLE_PERIOD)
    x = np.array([[600.0, 1.5, 0.5, -2.0]])
    with dq_controller.Controller() as c:
        run = c.run
        start = time.perf_counter()
        for _ in range(RUN_CALLS):
            run(t, dt, x)
        return RUN_CALLS / (time.perf_counter() - start)


def run_step_rate(time_step, reuse_out=False):
    t = np.arange(RUN_STEPS) * SAMPLE_PERIOD
    dt = np.full(RUN_STEPS, time_step)
    x = np.tile(np.array([600.0, 1.5, 0.5, -2.0]), (RUN_STEPS, 1))
    out = np.full((RUN_STEPS, dq_controller.OUTPUT_SLOTS), -1.0) if reuse_out else None  # pages touched
    with dq_controller.Controller() as c:
        start = time.perf_counter()
        for _ in range(RUN_REPEATS):
            c.run(t, dt, x, out=out)
        return RUN_REPEATS * RUN_STEPS / (time.perf_counter() - start)


def main(argv):
    p = argparse.ArgumentParser(description="Calls per second of dq_controller from Python")
    p.add_argument("--repetitions", type=int, default=5)
    args = p.parse_args(argv)
    if args.repetitions < 1:
        p.error("--repetitions must be at least 1")
    rows = [
        ("Controller.step, holding", "calls/s", lambda: step_rate(HOLD_STEP)),
        ("Controller.step, updating", "calls/s", lambda: step_rate(SAMPLE_PERIOD)),
        ("Controller.run, 1 step per call", "calls/s", run_call_rate),
        ("Controller.run, 100,000 steps, holding", "steps/s", lambda: run_step_rate(HOLD_STEP)),
        ("Controller.run, 100,000 steps, updating", "steps/s", lambda: run_step_rate(SAMPLE_PERIOD)),
        ("  the same into a reused out=, holding", "steps/s", lambda: run_step_rate(HOLD_STEP, True)),
        ("  the same into a reused out=, updating", "steps/s", lambda: run_step_rate(SAMPLE_PERIOD, True)),
    ]
    print("library %s, numpy %s, Python %s; median of %d" % (
        dq_controller.library_path(), np.__version__, sys.version.split()[0], args.repetitions))
    for name, unit, measure in rows:
        rate = statistics.median(measure() for _ in range(args.repetitions))
        print("%-42s %14s %s" % (name, "{:,.0f}".format(rate), unit))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
