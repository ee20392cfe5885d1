"""The Python package against fresh loads of the simuser library, bit for bit
(NaN payloads and signs included), run against step, and every error case."""

import os
import random
import subprocess
import sys

import numpy as np
import pytest

import dq_controller
from dq_controller import Controller, ControllerClosedError, OUTPUT_SLOT

from sequences import PROFILES, CallSource
# Written by the build from tests/reference/worked_sequence.h (on PYTHONPATH under ctest).
import worked_sequence

IN_SLOTS = dq_controller.INPUT_SLOTS
OUT_SLOTS = dq_controller.OUTPUT_SLOTS


def same_bits(a, b):
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def first_difference(a, b):
    ua, ub = a.view(np.uint64), b.view(np.uint64)
    k = int(np.flatnonzero(ua != ub)[0])
    return "slot %d: %r (0x%016x), expected %r (0x%016x)" % (k, a[k], ua[k], b[k], ub[k])


class Paired:
    """One Controller and its own fresh load, fed the same calls."""

    def __init__(self, profile, seed, fresh_load, variant="libm"):
        self.profile = profile
        self.source = CallSource(profile, seed)
        self.fresh_load = fresh_load
        self.variant = variant
        self.controller = Controller(variant)
        self.reference = fresh_load()
        self.last = np.zeros(OUT_SLOTS)

    def step(self, where):
        t, dt, x = self.source.next(self.last)
        got = self.controller.step(t, dt, *x)
        expected = self.reference.call(t, dt, x)
        assert same_bits(got, expected), "%s: %s" % (where, first_difference(got, expected))
        self.last = got

    def run(self, n, where):
        calls, expected = [], []
        last = self.last
        for _ in range(n):
            call = self.source.next(last)
            last = self.reference.call(*call)  # the closed loop feeds back the reference's outputs
            calls.append(call)
            expected.append(last)
        t = np.array([c[0] for c in calls])
        dt = np.array([c[1] for c in calls])
        x = np.array([c[2] for c in calls], dtype=np.float64)
        got = self.controller.run(t, dt, x)
        for k in range(n):
            assert same_bits(got[k], expected[k]), "%s, row %d: %s" % (where, k, first_difference(got[k], expected[k]))
        self.last = got[-1]

    def reset(self):
        self.controller.reset()
        self.reference = self.fresh_load()

    def replace(self):
        self.controller.close()
        self.controller = Controller(self.variant)
        self.reference = self.fresh_load()


def test_interleaved_instances_equal_fresh_loads_bit_for_bit(fresh_load):
    instances = [Paired(p, seed, fresh_load) for seed, p in enumerate(PROFILES + ("closed_loop", "hostile"))]
    order = random.Random(2026)
    for k in range(12000):
        i = order.randrange(len(instances))
        inst = instances[i]
        where = "call %d, instance %d (%s)" % (k, i, inst.profile)
        event = order.randrange(1000)
        if event == 0:
            inst.reset()
        elif event == 1:
            inst.replace()
        if order.randrange(10) == 0:
            inst.run(order.choice((1, 2, 5, 17)), where)
        else:
            inst.step(where)
    for inst in instances:
        inst.controller.close()


def record_by_step(profile, seed, n):
    source = CallSource(profile, seed)
    t, dt, x, out = [], [], [], []
    last = np.zeros(OUT_SLOTS)
    with Controller() as c:
        for _ in range(n):
            call = source.next(last)
            last = c.step(call[0], call[1], *call[2])
            t.append(call[0])
            dt.append(call[1])
            x.append(call[2])
            out.append(last)
    return np.array(t), np.array(dt), np.array(x, dtype=np.float64), np.array(out)


@pytest.mark.parametrize("profile", PROFILES)
def test_run_equals_step(profile):
    n = 6000
    t, dt, x, expected = record_by_step(profile, 5, n)
    chunks = [0, 1, 2, 3, 64, 0, 1000, 7]
    with Controller() as c:
        done, i = 0, 0
        reused = None
        while done < n:
            m = min(chunks[i % len(chunks)], n - done)
            i += 1
            sl = slice(done, done + m)
            if m == 1000:  # into an array of the caller's, twice the same one
                reused = np.full((m, OUT_SLOTS), -1.0) if reused is None else reused
                got = c.run(t[sl], dt[sl], x[sl], out=reused)
                assert got is reused
            else:
                got = c.run(t[sl], dt[sl], x[sl])
            assert got.shape == (m, OUT_SLOTS) and got.dtype == np.float64
            assert same_bits(got, expected[sl]), "chunk at %d" % done
            done += m


def test_reset_equals_a_new_instance_and_a_fresh_load(fresh_load):
    used = Controller()
    hostile = CallSource("hostile", 11)
    odd = CallSource("odd_steps", 12)
    last = np.zeros(OUT_SLOTS)
    for k in range(2000):
        t, dt, x = (hostile if k % 2 else odd).next(last)
        last = used.step(t, dt, *x)
    used.reset()
    new = Controller()
    reference = fresh_load()
    loop = CallSource("closed_loop", 13)
    last = np.zeros(OUT_SLOTS)
    for k in range(3000):
        t, dt, x = loop.next(last)
        a = used.step(t, dt, *x)
        b = new.step(t, dt, *x)
        r = reference.call(t, dt, x)
        assert same_bits(a, b) and same_bits(a, r), "call %d" % k
        last = a
    used.close()
    new.close()


def test_slot_names_come_from_the_contract():
    # The worked first call, read by name.
    sim_time, time_step, inputs = worked_sequence.CALLS[0]
    with Controller() as c:
        out = c.step(sim_time, time_step, *inputs)
    expected = worked_sequence.OUTPUTS_1
    for name in ("theta", "id_meas", "iq_meas", "upper_count_b", "lower_count_a", "v_ref_c", "id_ref", "iq_ref"):
        assert out[OUTPUT_SLOT[name]] == expected[OUTPUT_SLOT[name]], name
    assert (out[OUTPUT_SLOT["id_ref"]], out[OUTPUT_SLOT["iq_ref"]]) == (1.0, 3.0)
    assert same_bits(out, np.array(expected))
    spares = range(dq_controller.FIRST_SPARE, OUT_SLOTS)
    assert dq_controller.OUTPUT_NAMES[dq_controller.FIRST_SPARE:] == tuple("spare_%d" % s for s in spares)
    assert all(out[s] == 0.0 for s in spares)
    assert dq_controller.INPUT_NAMES == ("vdc", "ia", "ib", "ic")
    assert dq_controller.OUTPUT_UNITS[OUTPUT_SLOT["theta"]] == "rad"
    assert dq_controller.library_version() == dq_controller.__version__


def test_outputs_by_name_with_units_by_index_and_as_an_array():
    with Controller() as c:
        out = c.step(0.0, 0.0001, 600.0, 10.0, -5.0, -5.0)
    assert isinstance(out, dq_controller.Outputs) and len(out) == OUT_SLOTS
    for slot, name in enumerate(dq_controller.OUTPUT_NAMES):
        assert getattr(out, name) == out[slot]
    assert (out.theta, out.id_meas, out.upper_count_b) == (0.037699111848000004, 9.992894726404037, 4074.8856189671915)
    assert out.UNITS["id_meas"] == "A" and out.UNITS["upper_count_a"] == "counts" and out.UNITS["theta"] == "rad"
    assert list(out.as_dict()) == list(dq_controller.OUTPUT_NAMES)
    view = np.asarray(out)
    assert view.dtype == np.float64 and view.shape == (OUT_SLOTS,) and same_bits(view, list(out))
    assert "id_meas=9.992894726404037 A" in repr(out) and "spare" not in repr(out)
    with pytest.raises(AttributeError):
        out.theta = 1.0  # read-only fields


def test_step_inputs_equals_step():
    x = np.array([600.0, 10.0, -5.0, -5.0])
    with Controller() as a, Controller() as b, Controller() as c:
        for k in range(25):
            t = k * 3e-5
            want = a.step(t, 3e-5, *x)
            assert same_bits(b.step_inputs(t, 3e-5, x), want)
            assert same_bits(c.step_inputs(t, 3e-5, list(x)), want)
        strided = np.zeros(8)
        strided[::2] = x
        for other_layout in (strided[::2], x.astype(">f8")):  # through the sequence path
            with Controller() as d, Controller() as e:
                assert same_bits(d.step_inputs(0.0, 1e-4, other_layout), e.step_inputs(0.0, 1e-4, x))
        for bad, error in [(np.zeros(3), ValueError), (np.zeros((1, 4)), ValueError), ([1.0] * 5, ValueError),
                           (1.0, TypeError), (np.zeros(4, dtype=np.float32), TypeError), ([600.0, True, 0.0, 0.0], TypeError)]:
            with pytest.raises(error):
                c.step_inputs(0.0, 1e-5, bad)
        # Nothing of the refused calls reached the library.
        assert same_bits(c.step(1.0, 3e-5, *x), b.step(1.0, 3e-5, *x))


@pytest.mark.parametrize("variant", dq_controller.VARIANTS)
def test_each_variant_equals_a_fresh_load_of_its_block(variant, fresh_load):
    pair = Paired("closed_loop", 7, lambda: fresh_load(variant), variant)
    for k in range(3000):
        pair.step("%s call %d" % (variant, k))
    pair.run(500, variant)
    assert pair.controller.variant == variant
    assert dq_controller.library_version(variant) == dq_controller.__version__


def test_the_variants_differ_and_a_wrong_variant_is_refused():
    outputs = {}
    for variant in dq_controller.VARIANTS:
        source = CallSource("closed_loop", 3)
        last = np.zeros(OUT_SLOTS)
        rows = []
        with Controller(variant=variant) as c:
            for _ in range(20000):
                t, dt, x = source.next(last)
                last = np.asarray(c.step_inputs(t, dt, x))
                rows.append(last)
        outputs[variant] = np.array(rows)
    assert not same_bits(outputs["libm"], outputs["exact"]), "libm and exact gave the same bits: one is not its variant"
    for bad in ("LIBM", "", None, "fast"):
        with pytest.raises(ValueError, match="variant"):
            Controller(variant=bad)
        with pytest.raises(ValueError, match="variant"):
            dq_controller.library_path(bad)


# ---- arguments -------------------------------------------------------------------

def first_call(c):
    return c.step(0.0, 0.0001, 600.0, 10.0, -5.0, -5.0)


def fresh_first_call():
    with Controller() as c:
        return first_call(c)


def test_exact_ints_and_float64_scalars_are_accepted():
    with Controller() as a, Controller() as b:
        assert same_bits(a.step(0, 0.0001, 600, 10, -5, np.int64(-5)), first_call(b))
        assert same_bits(a.step(np.float64(0.0001), np.float64(0.0001), 600.0, 10.0, -5.0, -5.0),
                         b.step(0.0001, 0.0001, 600.0, 10.0, -5.0, -5.0))


@pytest.mark.parametrize("value", [True, np.bool_(False), np.float32(1.0), "1.0", None, 2 ** 53 + 1, -(2 ** 60),
                                   1j, np.array([1.0]), [1.0]],
                         ids=["bool", "numpy bool", "float32", "str", "None", "int above 2**53", "int below -2**53",
                              "complex", "array", "list"])
@pytest.mark.parametrize("position", range(6))
def test_step_refuses_scalars_that_are_not_exact_doubles(value, position):
    args = [0.0, 0.0001, 600.0, 10.0, -5.0, -5.0]
    args[position] = value
    with Controller() as c:
        with pytest.raises(TypeError):
            c.step(*args)
        # Nothing reached the block: the next call is still the first.
        assert same_bits(first_call(c), fresh_first_call())


def run_args(n=4):
    t = np.arange(n) * 1e-4
    dt = np.full(n, 1e-4)
    x = np.tile(np.array([600.0, 10.0, -5.0, -5.0]), (n, 1))
    return t, dt, x


def unaligned(a):
    buf = np.zeros(a.nbytes + 1, dtype=np.uint8)
    u = np.frombuffer(buf.data, dtype=np.float64, count=a.size, offset=1).reshape(a.shape)
    u[...] = a
    return u


def bad_run_cases():
    t, dt, x = run_args()
    out = np.empty((4, OUT_SLOTS))
    ro = np.empty((4, OUT_SLOTS))
    ro.flags.writeable = False
    wide = np.empty((4, 8))
    return [
        ("list", (list(t), dt, x), {}, TypeError),
        ("int64 inputs", (t, dt, x.astype(np.int64)), {}, TypeError),
        ("float32 time", (t.astype(np.float32), dt, x), {}, TypeError),
        ("big-endian steps", (t, dt.astype(">f8"), x), {}, TypeError),
        ("0-d time", (np.float64(0.0), dt, x), {}, TypeError),
        ("0-d array time", (np.array(0.0), dt, x), {}, ValueError),
        ("2-d time", (t.reshape(2, 2), dt, x), {}, ValueError),
        ("steps too short", (t, dt[:3], x), {}, ValueError),
        ("inputs rows too few", (t, dt, x[:3]), {}, ValueError),
        ("inputs of 3 columns", (t, dt, x[:, :3]), {}, ValueError),
        ("inputs flat", (t, dt, x.reshape(-1)), {}, ValueError),
        ("inputs column-major", (t, dt, np.asfortranarray(x)), {}, ValueError),
        ("inputs strided", (t, dt, wide[:, ::2]), {}, ValueError),
        ("time strided", (np.arange(8.0)[::2], dt, x), {}, ValueError),
        ("time unaligned", (unaligned(t), dt, x), {}, ValueError),
        ("out wrong shape", (t, dt, x), {"out": out[:3]}, ValueError),
        ("out int", (t, dt, x), {"out": np.empty((4, OUT_SLOTS), dtype=np.int64)}, TypeError),
        ("out read-only", (t, dt, x), {"out": ro}, ValueError),
        ("out is the inputs", (t, dt, x), {"out": x}, ValueError),
    ]


@pytest.mark.parametrize("name,args,kwargs,error", bad_run_cases(), ids=[c[0] for c in bad_run_cases()])
def test_run_refuses_wrong_arrays(name, args, kwargs, error):
    with Controller() as c:
        with pytest.raises(error):
            c.run(*args, **kwargs)
        assert same_bits(first_call(c), fresh_first_call())


def test_run_refuses_an_out_that_overlaps_its_inputs():
    t, dt, x = run_args()
    shared = np.zeros(4 * OUT_SLOTS + 4 * IN_SLOTS)
    x_view = shared[:4 * IN_SLOTS].reshape(4, IN_SLOTS)
    x_view[...] = x
    out_view = shared[4 * IN_SLOTS - 4:4 * IN_SLOTS - 4 + 4 * OUT_SLOTS].reshape(4, OUT_SLOTS)
    with Controller() as c:
        with pytest.raises(ValueError, match="overlap"):
            c.run(t, dt, x_view, out=out_view)
        # The same out, apart from the inputs, is taken.
        assert c.run(t, dt, x, out=out_view) is out_view


def test_run_of_no_steps_and_fresh_result_arrays():
    t, dt, x = run_args(0)
    with Controller() as c:
        none = c.run(t, dt, x)
        assert none.shape == (0, OUT_SLOTS)
        a = first_call(c)
        np.asarray(a)[:] = 0.0  # the caller's result: the next call is not affected
        b = c.step(0.0001, 0.0001, 600.0, 10.0, -5.0, -5.0)
        assert b[OUTPUT_SLOT["theta"]] == 0.07539822369600001


def test_a_closed_controller_raises():
    c = Controller()
    c.close()
    c.close()  # twice is fine
    assert c.closed
    t, dt, x = run_args()
    for call in (lambda: c.step(0.0, 1e-4, 600.0, 1.0, 2.0, 3.0), lambda: c.run(t, dt, x), c.reset,
                 lambda: c.step_inputs(0.0, 1e-4, np.zeros(4)), lambda: c.step_inputs(0.0, 1e-4, [1.0] * 4),
                 lambda: c.__enter__()):
        with pytest.raises(ControllerClosedError):
            call()
    assert issubclass(ControllerClosedError, ValueError)
    with Controller() as d:
        pass
    assert d.closed
    with pytest.raises(ControllerClosedError):
        d.step(0.0, 1e-4, 600.0, 1.0, 2.0, 3.0)


# ---- finding the library -------------------------------------------------------------

def python_with(env_changes, code):
    env = dict(os.environ)
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_the_environment_variable_names_the_library(tmp_path):
    copy = tmp_path / "copy-of-libdq_controller.so"
    copy.write_bytes(open(dq_controller.library_path(), "rb").read())
    theta = OUTPUT_SLOT["theta"]
    code = ("import dq_controller as d; c = d.Controller(); "
            "print(d.library_path()); print(c.step(%r, %r, *%r)[%d].hex())" % (worked_sequence.CALLS[0] + (theta,)))
    r = python_with({dq_controller.ENVIRONMENT_VARIABLE: str(copy)}, code)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == [str(copy), worked_sequence.OUTPUTS_1[theta].hex()]

    missing = tmp_path / "missing.so"
    r = python_with({dq_controller.ENVIRONMENT_VARIABLE: str(missing)}, "import dq_controller as d; d.Controller()")
    assert r.returncode != 0
    assert "ImportError" in r.stderr and dq_controller.ENVIRONMENT_VARIABLE in r.stderr and str(missing) in r.stderr

    not_a_library = tmp_path / "text.so"
    not_a_library.write_text("not a library\n")
    r = python_with({dq_controller.ENVIRONMENT_VARIABLE: str(not_a_library)}, "import dq_controller as d; d.Controller()")
    assert r.returncode != 0 and "cannot load the C library" in r.stderr
