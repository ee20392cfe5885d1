"""An installed dq_controller (pip, a wheel) against the CMake build's C API, bit for bit.

    python pip_closed_loop.py ROOT LIBM_LIBRARY EXACT_LIBRARY

For each sine and cosine variant: the package loads its own library from below
ROOT (not the build tree's), and a closed loop with an R-L load, stepped
through Controller(variant).step and through ctypes on the CMake build's
library of that variant, gives the same bits at every call; run() over the
same calls too. The two variants' loops must differ (so that a package that
loads the wrong variant fails). Exit 0 when all holds.
"""

import ctypes
import os
import sys

import numpy as np

import dq_controller

CALLS = 30000
STEP = 1e-5          # [s]
RESISTANCE = 0.5     # [ohm]
INDUCTANCE = 2e-3    # [H]


def closed_loop(step):
    """The outputs of CALLS calls of step(t, dt, vdc, ia, ib, ic) driving the load, as an array."""
    i = [10.0, -5.0, -5.0]
    rows = np.empty((CALLS, dq_controller.OUTPUT_SLOTS))
    calls = np.empty((CALLS, 6))
    for k in range(CALLS):
        t = k * STEP
        vdc = 600.0 + 5.0 * ((k * 7919) % 13 - 6)
        calls[k] = (t, STEP, vdc, i[0], i[1], i[2])
        out = np.asarray(step(t, STEP, vdc, i[0], i[1], i[2]))
        rows[k] = out
        for phase in range(3):
            v = out[dq_controller.OUTPUT_SLOT["v_ref_a"] + phase]
            i[phase] += STEP * (v - RESISTANCE * i[phase]) / INDUCTANCE
    return rows, calls


def c_api_step(path):
    lib = ctypes.CDLL(path)
    lib.dq_controller_create.restype = ctypes.c_void_p
    lib.dq_controller_step.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double, ctypes.c_void_p,
                                       ctypes.c_void_p]
    handle = lib.dq_controller_create()
    inputs = (ctypes.c_double * dq_controller.INPUT_SLOTS)()
    outputs = (ctypes.c_double * dq_controller.OUTPUT_SLOTS)()

    def step(t, dt, vdc, ia, ib, ic):
        inputs[:] = (vdc, ia, ib, ic)
        lib.dq_controller_step(handle, t, dt, inputs, outputs)
        return outputs
    return step


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def main(root, libraries):
    root = os.path.realpath(root)
    loops = {}
    for variant, c_library in zip(dq_controller.VARIANTS, libraries):
        own = os.path.realpath(dq_controller.library_path(variant))
        if not own.startswith(root + os.sep):
            sys.exit("FAIL: the %s library %s is not below %s" % (variant, own, root))
        with dq_controller.Controller(variant) as c:
            got, calls = closed_loop(c.step)
        want, _ = closed_loop(c_api_step(c_library))
        if not same_bits(got, want):
            k = int(np.flatnonzero((got.view(np.uint64) != want.view(np.uint64)).any(axis=1))[0])
            sys.exit("FAIL: %s variant: call %d differs from the C API (%s)" % (variant, k, c_library))
        with dq_controller.Controller(variant) as c:
            ran = c.run(calls[:, 0].copy(), calls[:, 1].copy(), np.ascontiguousarray(calls[:, 2:]))
        if not same_bits(ran, want):
            sys.exit("FAIL: %s variant: run() differs from the C API" % variant)
        loops[variant] = got
        print("%s: %s, %d closed-loop calls (step and run) bit for bit as %s"
              % (variant, own, CALLS, os.path.basename(c_library)))
    if same_bits(loops["libm"], loops["exact"]):
        sys.exit("FAIL: the libm and exact loops are identical: the check cannot tell the variants apart")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: pip_closed_loop.py ROOT LIBM_LIBRARY EXACT_LIBRARY")
    sys.exit(main(sys.argv[1], sys.argv[2:]))
