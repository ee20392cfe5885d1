"""The dq current block as Python objects: ctypes over libdq_controller, numpy in and out.

Each Controller is one instance of the block with its own state, exactly like a
fresh load of the simuser library, call for call and bit for bit::

    import numpy as np
    import dq_controller

    with dq_controller.Controller() as c:
        out = c.step(0.0, 1e-4, 600.0, 10.0, -5.0, -5.0)       # 23 doubles
        theta = out[dq_controller.OUTPUT_SLOT["theta"]]
        many = c.run(t, dt, inputs)                             # (n, 23)

Arguments and their types (the block is bit-exact, so nothing is converted
in a way that could change a value):

* scalars (``step``): a Python float, a numpy float64, or an int that a
  double holds exactly (|value| <= 2**53); anything else (bool, float32,
  decimal, a larger int) raises TypeError.
* arrays (``run``): numpy arrays of dtype float64 in the machine's byte
  order, C-contiguous and aligned, shapes (n,), (n,) and (n, 4), and an
  optional writeable ``out`` of shape (n, 23) that overlaps none of them;
  anything else raises TypeError (not an array, another dtype) or
  ValueError (shape, lengths, layout, overlap). Convert with
  ``np.ascontiguousarray(a, dtype=np.float64)``.
* a closed Controller raises ValueError.

The library is looked for, in this order: the file named by the environment
variable DQ_CONTROLLER_LIBRARY (only that file, if set), then the library of
the build or the install this package belongs to.

A Controller must not be used from two threads at once; different
controllers may be.
"""

import ctypes
import os

import numpy as np

from . import _build
from . import _contract

__all__ = [
    "Controller",
    "ControllerClosedError",
    "INPUT_SLOTS",
    "OUTPUT_SLOTS",
    "FIRST_SPARE",
    "INPUT_NAMES",
    "OUTPUT_NAMES",
    "INPUT_SLOT",
    "OUTPUT_SLOT",
    "INPUT_UNITS",
    "OUTPUT_UNITS",
    "library_path",
    "library_version",
]

__version__ = _build.VERSION

ENVIRONMENT_VARIABLE = "DQ_CONTROLLER_LIBRARY"

INPUT_SLOTS = _contract.INPUT_SLOTS
OUTPUT_SLOTS = _contract.OUTPUT_SLOTS
FIRST_SPARE = _contract.FIRST_SPARE  # slots FIRST_SPARE.. are always 0.0


def _names(rows, slots, first_spare):
    names = [None] * slots
    units = [""] * slots
    for slot, name, unit, _description in rows:
        names[slot] = name
        units[slot] = unit
    for slot in range(first_spare, slots):
        names[slot] = "spare_%d" % slot  # always 0.0
    return tuple(names), tuple(units)


INPUT_NAMES, INPUT_UNITS = _names(_contract.INPUT_ROWS, INPUT_SLOTS, INPUT_SLOTS)
OUTPUT_NAMES, OUTPUT_UNITS = _names(_contract.OUTPUT_ROWS, OUTPUT_SLOTS, _contract.FIRST_SPARE)
INPUT_SLOT = {name: slot for slot, name in enumerate(INPUT_NAMES)}
OUTPUT_SLOT = {name: slot for slot, name in enumerate(OUTPUT_NAMES)}


class ControllerClosedError(ValueError):
    """A call on a Controller that has been closed."""


# ---- the library -------------------------------------------------------------

_library = None


def library_path():
    """The file the package loads (or would load) the C library from."""
    override = os.environ.get(ENVIRONMENT_VARIABLE)
    if override:
        return override
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _build.LIBRARY))


def _load():
    global _library
    if _library is not None:
        return _library
    path = library_path()
    if not os.path.isfile(path):
        where = ("%s=%s" % (ENVIRONMENT_VARIABLE, path)) if os.environ.get(ENVIRONMENT_VARIABLE) else path
        raise ImportError("dq_controller: the C library is missing: %s" % where)
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError("dq_controller: cannot load the C library %s: %s" % (path, e)) from e
    lib.dq_controller_create.argtypes = []
    lib.dq_controller_create.restype = ctypes.c_void_p
    lib.dq_controller_reset.argtypes = [ctypes.c_void_p]
    lib.dq_controller_reset.restype = None
    lib.dq_controller_step.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double,
                                       ctypes.c_void_p, ctypes.c_void_p]
    lib.dq_controller_step.restype = None
    lib.dq_controller_run.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                      ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    lib.dq_controller_run.restype = None
    lib.dq_controller_destroy.argtypes = [ctypes.c_void_p]
    lib.dq_controller_destroy.restype = None
    lib.dq_controller_version.argtypes = []
    lib.dq_controller_version.restype = ctypes.c_char_p
    _library = lib
    return lib


def library_version():
    """The version that the loaded C library reports, "MAJOR.MINOR.PATCH"."""
    return _load().dq_controller_version().decode("ascii")


# ---- argument checks ------------------------------------------------------------

_EXACT_INT_LIMIT = 2 ** 53  # every int up to this magnitude is a double exactly
_FLOAT64 = np.dtype(np.float64)


def _scalar(value, what):
    """value as a float, refused unless that keeps it exactly."""
    if type(value) is float:
        return value
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be a float, not a bool" % what)
    if isinstance(value, float):  # numpy float64 and other float subclasses
        return float(value)
    if isinstance(value, (int, np.integer)):
        if -_EXACT_INT_LIMIT <= value <= _EXACT_INT_LIMIT:
            return float(value)
        raise TypeError("%s = %d is an int that a double does not hold exactly" % (what, value))
    raise TypeError("%s must be a float (or a float64, or an exact int), not %s" % (what, type(value).__name__))


def _array(value, what, shape):
    """value as a float64 array of the given shape, never converted; a shape
    of None stands for (n,) with any n."""
    if not isinstance(value, np.ndarray):
        raise TypeError("%s must be a numpy array of float64, not %s" % (what, type(value).__name__))
    if value.dtype != _FLOAT64:
        raise TypeError("%s must have dtype float64 (native byte order), not %s; convert with "
                        "np.ascontiguousarray(a, dtype=np.float64)" % (what, value.dtype.str))
    if shape is None and value.ndim != 1:
        raise ValueError("%s has shape %s, expected (n,)" % (what, value.shape))
    if shape is not None and value.shape != shape:
        raise ValueError("%s has shape %s, expected %s" % (what, value.shape, shape))
    if not value.flags.c_contiguous or not value.flags.aligned:
        raise ValueError("%s must be C-contiguous and aligned; copy it with np.ascontiguousarray(a)" % what)
    return value


# ---- the controller -------------------------------------------------------------

class Controller:
    """One instance of the block, in the state of a fresh load."""

    def __init__(self):
        self._lib = _load()
        self._handle = None
        self._inputs = np.zeros(INPUT_SLOTS, dtype=np.float64)
        self._outputs = np.zeros(OUTPUT_SLOTS, dtype=np.float64)
        self._inputs_ptr = self._inputs.ctypes.data
        self._outputs_ptr = self._outputs.ctypes.data
        handle = self._lib.dq_controller_create()
        if not handle:
            raise MemoryError("dq_controller_create returned NULL")
        self._handle = handle

    # ---- life cycle

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Releases the instance; later calls raise ControllerClosedError. Closing twice is allowed."""
        handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.dq_controller_destroy(handle)

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()

    def _live(self):
        if self._handle is None:
            raise ControllerClosedError("this Controller is closed")
        return self._handle

    # ---- calls

    def reset(self):
        """Back to the state of a fresh load."""
        self._lib.dq_controller_reset(self._live())

    def step(self, sim_time, time_step, vdc, ia, ib, ic):
        """One call of the block: a new float64 array of OUTPUT_SLOTS outputs."""
        handle = self._live()
        t = _scalar(sim_time, "sim_time")
        dt = _scalar(time_step, "time_step")
        inputs = self._inputs
        inputs[0] = _scalar(vdc, "vdc")
        inputs[1] = _scalar(ia, "ia")
        inputs[2] = _scalar(ib, "ib")
        inputs[3] = _scalar(ic, "ic")
        self._lib.dq_controller_step(handle, t, dt, self._inputs_ptr, self._outputs_ptr)
        return self._outputs.copy()

    def run(self, sim_time, time_step, inputs, out=None):
        """n calls in one: sim_time and time_step of shape (n,), inputs of shape (n, INPUT_SLOTS).

        Returns an (n, OUTPUT_SLOTS) float64 array, row k the outputs of call k: a new one, or
        out if given (a writeable array of that shape and layout, reused from call to call)."""
        handle = self._live()
        t = _array(sim_time, "sim_time", None)
        n = t.shape[0]
        dt = _array(time_step, "time_step", (n,))
        x = _array(inputs, "inputs", (n, INPUT_SLOTS))
        if out is None:
            out = np.empty((n, OUTPUT_SLOTS), dtype=np.float64)
        else:
            _array(out, "out", (n, OUTPUT_SLOTS))
            if not out.flags.writeable:
                raise ValueError("out must be writeable")
            if any(np.may_share_memory(out, a) for a in (t, dt, x)):
                raise ValueError("out must not overlap sim_time, time_step or inputs")
        if n:
            self._lib.dq_controller_run(handle, n, t.ctypes.data, dt.ctypes.data, x.ctypes.data, out.ctypes.data)
        return out
