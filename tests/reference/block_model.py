#!/usr/bin/env python3
"""Executable reference model of the dq current-control block.

Written independently of the C++ sources, straight from the block's
documented behaviour, in plain Python: Python floats are IEEE doubles, each
operator rounds once (no fused multiply-add), and math.sin / math.cos / math.sqrt
are the C library's. With --sincos exact the sine and cosine are MPFR's
correctly rounded ones (gmpy2, Debian's python3-gmpy2), those of the block
built with DQ_SINCOS=exact. The model is driven by randomised call sequences and
writes, for every call, the arguments it was given and the 23 outputs it
expects, so that a test can replay the same calls through the built library
and compare bit for bit.

Output file: for each scenario a header (b"DQSC", uint32 call count) followed
by that many records of 29 little-endian doubles:
    sim_time, time_step, inputs[0..3], outputs[0..22]
Every scenario must be replayed on a freshly loaded block.

    block_model.py --out FILE [--seed N] [--calls N] [--sincos libm|exact]
"""

import argparse
import math
import os
import random
import struct
import sys
import tempfile

TS = 0.0001
PI_A = 3.141592654
TWO_PI_A = 6.283185308
ANGLE_STEP = 2 * PI_A * 60 * TS
INV_SQRT3 = 0.57735026918963
KP = 10.0
KI = 100000.0
HALF_RANGE = 7500.0


def libm_sin_cos(x):
    return math.sin(x), math.cos(x)


def exact_sin_cos(x):
    """sin x and cos x correctly rounded to double (MPFR in the binary64 format)."""
    import gmpy2
    with gmpy2.local_context(gmpy2.ieee(64)):
        v = gmpy2.mpfr(x)
        return float(gmpy2.sin(v)), float(gmpy2.cos(v))


class Block:
    """The block's state and one call, as a host sees it."""

    def __init__(self, sin_cos=libm_sin_cos):
        self.sin_cos = sin_cos
        self.acc = 0.0
        self.id_ref = 0.0
        self.iq_ref = 0.0
        self.theta = 0.0
        self.id_meas = 0.0
        self.iq_meas = 0.0
        self.id_int = 0.0
        self.iq_int = 0.0
        self.v = [0.0, 0.0, 0.0]
        self.upper = [0.0, 0.0, 0.0]
        self.lower = [0.0, 0.0, 0.0]

    def call(self, t, dt, u):
        self.acc = self.acc + dt
        if t < 0.2:
            self.id_ref, self.iq_ref = 1.0, 3.0
        elif t < 0.5:
            self.id_ref, self.iq_ref = 5.0, 7.0
        else:
            self.id_ref, self.iq_ref = 0.0, 10.0
        if self.acc >= TS:
            self.update(u)
            self.acc = self.acc - TS
        return (self.upper + self.lower +
                [self.theta, self.id_ref, self.id_meas, self.iq_ref, self.iq_meas] +
                self.v + [0.0] * 9)

    def update(self, u):
        th = self.theta + ANGLE_STEP
        if th >= PI_A:
            th = th - TWO_PI_A
        self.theta = th
        s, c = self.sin_cos(th)

        ia, ib, ic = u[1], u[2], u[3]
        al = ((ia + ia - ib) - ic) / 3
        be = (ib - ic) * INV_SQRT3
        self.id_meas = s * be + c * al
        self.iq_meas = c * be - s * al

        ed = self.id_ref - self.id_meas
        self.id_int = (ed * KI) * TS + self.id_int
        vd = ed * KP + self.id_int
        eq = self.iq_ref - self.iq_meas
        self.iq_int = (eq * KI) * TS + self.iq_int
        vq = eq * KP + self.iq_int

        v_al = c * vd - s * vq
        v_be = c * vq + s * vd
        k = math.sqrt(3.0) * 0.5
        va = v_al
        vb = k * v_be - v_al * 0.5
        vc = v_al * (-0.5) - k * v_be

        if va > vb:
            hi, lo = va, vb
        else:
            hi, lo = vb, va
        if vc > hi:
            hi = vc
        if lo > vc:
            lo = vc
        off = (lo + hi) * (-0.5)
        self.v = [off + va, off + vb, off + vc]

        for i, v in enumerate(self.v):
            n = (ieee_divide(v + v, u[0]) + 1) * HALF_RANGE
            if n <= HALF_RANGE:
                self.lower[i], self.upper[i] = n, 0.0
            else:
                self.lower[i], self.upper[i] = HALF_RANGE, n - HALF_RANGE


def ieee_divide(a, b):
    """a / b with IEEE results where Python raises (b == 0)."""
    if b != 0.0:
        return a / b
    if a == 0.0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


# ---- call sequences ---------------------------------------------------------

STEPS = [0.00001, 0.00002, 0.00005, 0.0001, 0.00015, 0.000025, 0.000001, 0.0000005, 0.0]
BREAKPOINTS = [0.2, 0.5]


def next_up(x):
    return math.nextafter(x, math.inf)


def next_down(x):
    return math.nextafter(x, -math.inf)


def realistic_inputs(rng, t):
    if not math.isfinite(t):
        t = 0.0
    amp = rng.uniform(0.0, 20.0)
    ph = rng.uniform(-math.pi, math.pi)
    w = 2 * math.pi * 60
    ia = amp * math.cos(w * t + ph) + rng.gauss(0, 0.3)
    ib = amp * math.cos(w * t + ph - 2 * math.pi / 3) + rng.gauss(0, 0.3)
    ic = amp * math.cos(w * t + ph + 2 * math.pi / 3) + rng.gauss(0, 0.3)
    vdc = rng.choice([600.0, 600.0, 600.0, rng.uniform(100.0, 1000.0)])
    return [vdc, ia, ib, ic]


def extreme_finite(rng):
    pool = [0.0, -0.0, 1e-300, -1e-300, 5e-324, 1e300, -1e300, 1e-12, 7500.0,
            rng.uniform(-1e6, 1e6), rng.uniform(-1.0, 1.0)]
    return [rng.choice(pool + [600.0, 1e-3]), rng.choice(pool), rng.choice(pool), rng.choice(pool)]


def non_finite(rng):
    pool = [math.inf, -math.inf, math.nan, 0.0, 600.0, 3.0]
    return [rng.choice(pool) for _ in range(4)]


def time_sequence(rng, n, mode):
    """Yields (sim_time, time_step) pairs for one scenario."""
    t = 0.0
    for k in range(n):
        r = rng.random()
        if mode == "steady":
            dt = STEPS[k % 4] if r < 0.7 else rng.choice(STEPS)
        else:
            if r < 0.5:
                dt = rng.choice(STEPS)
            elif r < 0.8:
                dt = rng.uniform(0.0, 0.0003)
            elif r < 0.9:
                dt = rng.choice([TS, next_up(TS), next_down(TS), TS / 3, 2 * TS])
            else:
                dt = rng.choice([0.0, 1e-9, rng.uniform(0, 1e-4) * 1e-3])
        r = rng.random()
        if r < 0.02:
            sim = rng.choice([b + d for b in BREAKPOINTS for d in (0.0, 1e-12, -1e-12)] +
                             [next_up(0.2), next_down(0.2), next_up(0.5), next_down(0.5), 0.1999])
        elif r < 0.03:
            sim = rng.choice([math.nan, math.inf, -math.inf, -1.0, 1e9])
        else:
            sim = t
        yield sim, dt
        t = t + dt
        if t > 0.8:
            t = rng.uniform(0.0, 0.8)


def scenarios(seed, calls):
    rng = random.Random(seed)
    per = max(1, calls // 5)
    # 1: realistic closed-loop-like inputs, steady steps
    yield [(t, dt, realistic_inputs(rng, t)) for t, dt in time_sequence(rng, per, "steady")]
    # 2: realistic inputs, mixed steps and times jumping across the breakpoints
    yield [(t, dt, realistic_inputs(rng, t)) for t, dt in time_sequence(rng, per, "mixed")]
    # 3: extreme finite values: zero, tiny, huge, subnormal, signed zero
    yield [(t, dt, extreme_finite(rng) if rng.random() < 0.3 else realistic_inputs(rng, t))
           for t, dt in time_sequence(rng, per, "mixed")]
    # 4: zero DC link for stretches, then non-finite values late in the run
    seq = []
    for k, (t, dt) in enumerate(time_sequence(rng, per, "mixed")):
        u = realistic_inputs(rng, t)
        if (k // 500) % 3 == 1:
            u[0] = 0.0
        if k > per * 3 // 4 and rng.random() < 0.05:
            u = non_finite(rng)
        seq.append((t, dt, u))
    yield seq
    # 5: a non-finite time step part-way: the gate holds from then on
    seq = []
    for k, (t, dt) in enumerate(time_sequence(rng, per, "steady")):
        if k == per // 2:
            dt = rng.choice([math.nan, -math.inf])
        seq.append((t, dt, realistic_inputs(rng, t)))
    yield seq
    # 6: an infinite time step: every later call updates
    yield [(t, math.inf if k == 100 else dt, realistic_inputs(rng, t))
           for k, (t, dt) in enumerate(time_sequence(rng, 2000, "mixed"))]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True, help="file to write")
    p.add_argument("--seed", type=int, default=20261218)
    p.add_argument("--calls", type=int, default=100000, help="calls in all (at least 10)")
    p.add_argument("--sincos", choices=["libm", "exact"], default="libm",
                   help="the block's sine and cosine: the C library's or correctly rounded")
    a = p.parse_args(argv)
    if a.calls < 10:
        p.error("--calls must be at least 10")

    rec = struct.Struct("<29d")
    out_dir = os.path.dirname(os.path.abspath(a.out))
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".block_model-")
    try:
        with os.fdopen(fd, "wb") as f:
            total = 0
            for seq in scenarios(a.seed, a.calls):
                blk = Block(exact_sin_cos if a.sincos == "exact" else libm_sin_cos)
                f.write(b"DQSC" + struct.pack("<I", len(seq)))
                for t, dt, u in seq:
                    y = blk.call(t, dt, u)
                    f.write(rec.pack(t, dt, *u, *y))
                total += len(seq)
        os.replace(tmp, a.out)
    except BaseException:
        os.unlink(tmp)
        raise
    print(f"{total} calls", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
