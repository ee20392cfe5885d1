"""The dq current block as Python objects: ctypes over libdq_controller, numpy in and out.

Each Controller is one instance of the block with its own state, exactly like a
fresh load of the simuser library, call for call and bit for bit::

    import numpy as np
    import dq_controller

    with dq_controller.Controller(variant="exact") as c:
        out = c.step(0.0, 1e-4, 600.0, 10.0, -5.0, -5.0)       # Outputs: 23 doubles
        out.theta, out.id_meas, out.upper_count_a              # by the contract's names
        out[dq_controller.OUTPUT_SLOT["theta"]]                 # by slot
        np.asarray(out)                                         # a float64 array of 23 (no copy)
        out = c.step_inputs(1e-4, 1e-4, np.array([600.0, 10.0, -5.0, -5.0]))
        many = c.run(t, dt, inputs)                             # (n, 23)

The sine and cosine variant, as the C libraries have it: ``variant="libm"``
(the default; the C library's sine and cosine) or ``variant="exact"`` (the
block's own correctly rounded ones: the same bits on every platform; use it
for anything that compares results across machines).

Arguments and their types (the block is bit-exact, so nothing is converted
in a way that could change a value):

* scalars (``step``, ``step_inputs``): a Python float, a numpy float64, or an
  int that a double holds exactly (|value| <= 2**53); anything else (bool,
  float32, decimal, a larger int) raises TypeError. ``step_inputs`` takes the
  four inputs as one sequence (a float64 array of shape (4,), a list, a
  tuple); another length raises ValueError.
* arrays (``run``): numpy arrays of dtype float64 in the machine's byte
  order, C-contiguous and aligned, shapes (n,), (n,) and (n, 4), and an
  optional writeable ``out`` of shape (n, 23) that overlaps none of them;
  anything else raises TypeError (not an array, another dtype) or
  ValueError (shape, lengths, layout, overlap). Convert with
  ``np.ascontiguousarray(a, dtype=np.float64)``.
* a closed Controller raises ValueError.

The library of a variant is looked for, in this order: the file named by the
environment variable of the variant (ENVIRONMENT_VARIABLES: DQ_CONTROLLER_LIBRARY
for libm, DQ_CONTROLLER_EXACT_LIBRARY for exact; only that file, if set), then
the library of the build, the install or the wheel this package belongs to.

A Controller must not be used from two threads at once; different
controllers may be.
"""

import ctypes
import operator
import os

import numpy as np

from . import _build
from . import _contract

__all__ = [
    "Controller",
    "ControllerClosedError",
    "Outputs",
    "VARIANTS",
    "DEFAULT_VARIANT",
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

VARIANTS = ("libm", "exact")
DEFAULT_VARIANT = "libm"
ENVIRONMENT_VARIABLES = {"libm": "DQ_CONTROLLER_LIBRARY", "exact": "DQ_CONTROLLER_EXACT_LIBRARY"}
ENVIRONMENT_VARIABLE = ENVIRONMENT_VARIABLES[DEFAULT_VARIANT]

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


# ---- the outputs ----------------------------------------------------------------

class Outputs(ctypes.c_double * OUTPUT_SLOTS):
    """The outputs of one call: the 23 doubles the block wrote, as a ctypes array.

    Read a slot by the contract's name (``out.id_meas``, ``out.upper_count_a``;
    UNITS[name] is its unit), by index (``out[8]``), or take them all as a
    float64 array without a copy (``np.asarray(out)``)."""

    __slots__ = ()
    NAMES = OUTPUT_NAMES
    UNITS = dict(zip(OUTPUT_NAMES, OUTPUT_UNITS))

    def as_dict(self):
        """{name: value} of every slot, in slot order."""
        return dict(zip(OUTPUT_NAMES, self))

    def __repr__(self):
        return "Outputs(%s)" % ", ".join(
            "%s=%r%s" % (name, value, " " + unit if unit else "")
            for name, unit, value in zip(OUTPUT_NAMES, OUTPUT_UNITS, self) if not name.startswith("spare_"))


def _slot_property(slot, name, unit):
    return property(operator.itemgetter(slot), doc="output slot %d, %s%s" % (slot, name, " [%s]" % unit if unit else ""))


for _slot, (_name, _unit) in enumerate(zip(OUTPUT_NAMES, OUTPUT_UNITS)):
    setattr(Outputs, _name, _slot_property(_slot, _name, _unit))
del _slot, _name, _unit

_Inputs = ctypes.c_double * INPUT_SLOTS


# ---- the library -------------------------------------------------------------

_libraries = {}


def _variant(variant):
    if variant not in VARIANTS:
        raise ValueError("variant must be one of %s, not %r" % (", ".join(map(repr, VARIANTS)), variant))
    return variant


def library_path(variant=DEFAULT_VARIANT):
    """The file the package loads (or would load) the C library of a variant from."""
    override = os.environ.get(ENVIRONMENT_VARIABLES[_variant(variant)])
    if override:
        return override
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _build.LIBRARIES[variant]))


def _load(variant):
    lib = _libraries.get(variant)
    if lib is not None:
        return lib
    path = library_path(variant)
    if not os.path.isfile(path):
        name = ENVIRONMENT_VARIABLES[variant]
        where = ("%s=%s" % (name, path)) if os.environ.get(name) else path
        raise ImportError("dq_controller: the C library (%s variant) is missing: %s" % (variant, where))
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
    _libraries[variant] = lib
    return lib


def library_version(variant=DEFAULT_VARIANT):
    """The version that the loaded C library of a variant reports, "MAJOR.MINOR.PATCH"."""
    return _load(_variant(variant)).dq_controller_version().decode("ascii")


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
    """One instance of the block, in the state of a fresh load, in a sine and cosine
    variant: "libm" (the default) or "exact" (the same bits on every platform)."""

    __slots__ = ("_handle", "variant", "_lib", "_step", "_inputs", "_input_slots", "_inputs_address", "__weakref__")

    def __init__(self, variant=DEFAULT_VARIANT):
        self._handle = None
        self.variant = _variant(variant)
        self._lib = _load(variant)
        self._step = self._lib.dq_controller_step
        self._inputs = _Inputs()
        # The same doubles as a memoryview, whose stores are faster than the array's,
        # and its address as an int, which converts faster than the array.
        self._input_slots = memoryview(self._inputs).cast("B").cast("d")
        self._inputs_address = ctypes.addressof(self._inputs)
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
        """One call of the block: its outputs, a new Outputs."""
        if not (type(sim_time) is type(time_step) is type(vdc) is type(ia) is type(ib) is type(ic) is float):
            sim_time = _scalar(sim_time, "sim_time")
            time_step = _scalar(time_step, "time_step")
            vdc = _scalar(vdc, "vdc")
            ia = _scalar(ia, "ia")
            ib = _scalar(ib, "ib")
            ic = _scalar(ic, "ic")
        handle = self._handle
        if handle is None:
            raise ControllerClosedError("this Controller is closed")
        inputs = self._input_slots
        inputs[0] = vdc
        inputs[1] = ia
        inputs[2] = ib
        inputs[3] = ic
        out = Outputs()
        self._step(handle, sim_time, time_step, self._inputs_address, out)
        return out

    def step_inputs(self, sim_time, time_step, inputs):
        """step with the four inputs (vdc, ia, ib, ic) as one sequence, e.g. a float64 array of shape (4,)."""
        if (type(inputs) is np.ndarray and inputs.dtype == _FLOAT64 and inputs.shape == (INPUT_SLOTS,)
                and inputs.flags.c_contiguous):
            # The array's doubles as they are, copied in one move.
            if not (type(sim_time) is type(time_step) is float):
                sim_time = _scalar(sim_time, "sim_time")
                time_step = _scalar(time_step, "time_step")
            handle = self._handle
            if handle is None:
                raise ControllerClosedError("this Controller is closed")
            self._input_slots[:] = inputs
            out = Outputs()
            self._step(handle, sim_time, time_step, self._inputs_address, out)
            return out
        if isinstance(inputs, np.ndarray) and inputs.shape != (INPUT_SLOTS,):
            raise ValueError("inputs has shape %s, expected (%d,)" % (inputs.shape, INPUT_SLOTS))
        try:
            vdc, ia, ib, ic = inputs
        except TypeError:
            raise TypeError("inputs must be a sequence of %d values (vdc, ia, ib, ic), not %s"
                            % (INPUT_SLOTS, type(inputs).__name__)) from None
        except ValueError as e:
            raise ValueError("inputs must be a sequence of %d values (vdc, ia, ib, ic): %s" % (INPUT_SLOTS, e)) from None
        return self.step(sim_time, time_step, vdc, ia, ib, ic)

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
