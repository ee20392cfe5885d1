"""Fixtures of the Python package's tests: fresh loads of the simuser library
(private copies of the file, loaded through ctypes) as the reference."""

import ctypes
import itertools
import os
import shutil

import numpy as np
import pytest

import dq_controller

_copies = itertools.count()


class FreshLoad:
    """A private copy of the simuser library, loaded afresh: the block's load-time state."""

    def __init__(self, directory, variant="libm"):
        name = {"libm": "DQ_BLOCK_LIBRARY", "exact": "DQ_BLOCK_EXACT_LIBRARY"}[variant]
        source = os.environ.get(name)
        if not source:
            raise RuntimeError("%s must name the simuser library of the %s variant (ctest sets it)" % (name, variant))
        path = os.path.join(directory, "block-%d-%s" % (next(_copies), os.path.basename(source)))
        shutil.copyfile(source, path)
        lib = ctypes.CDLL(path)
        os.unlink(path)  # the mapping stays valid
        self._simuser = lib.simuser
        self._simuser.argtypes = [ctypes.c_double, ctypes.c_double, ctypes.c_void_p, ctypes.c_void_p]
        self._simuser.restype = None
        self._lib = lib
        self._inputs = np.zeros(dq_controller.INPUT_SLOTS)
        self._outputs = np.zeros(dq_controller.OUTPUT_SLOTS)

    def call(self, sim_time, time_step, inputs):
        self._inputs[:] = inputs
        self._simuser(sim_time, time_step, self._inputs.ctypes.data, self._outputs.ctypes.data)
        return self._outputs.copy()


@pytest.fixture
def fresh_load(tmp_path):
    """Makes fresh loads of the simuser library: fresh_load([variant]) -> FreshLoad."""
    return lambda variant="libm": FreshLoad(str(tmp_path), variant)
