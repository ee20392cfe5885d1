"""Deterministic call sequences for comparing two runs call for call: a closed
loop with an R-L load, odd steps and times, and hostile values (NaNs with
payloads and signs, a signalling NaN, infinities, subnormals, the largest
doubles)."""

import random
import struct

import dq_controller

V_REF_A = dq_controller.OUTPUT_SLOT["v_ref_a"]

R = 10.0      # [ohm]
L = 0.01      # [H]
VDC = 600.0   # [V]
INF = float("inf")


def from_bits(u):
    return struct.unpack("<d", struct.pack("<Q", u))[0]


HOSTILE_VALUES = (
    from_bits(0x7FF8000000000001),  # quiet NaN, payload 1
    from_bits(0xFFF8000000000ABC),  # negative quiet NaN
    from_bits(0x7FF0000000000005),  # signalling NaN
    INF, -INF, 0.0, -0.0, 5e-324, -2.2250738585072014e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 1e-200, 10.0, -5.0, 600.0,
)
ODD_STEPS = (0.0, -0.0, -1e-4, 5e-324, 1e-300, 3e-5, 1e-4, 1.5e-4, 1e300, 0.25, 7e-5)
ODD_TIMES = (0.2, 0.5, 0.19999999999999998, 0.49999999999999994, -1.0, float("nan"), INF, -INF, 1e300)
LOOP_STEPS = (1e-6, 1e-5, 2e-5, 5e-5, 1e-4, 1.5e-4)

PROFILES = ("closed_loop", "odd_steps", "hostile")


class CallSource:
    """next(last_outputs) -> (sim_time, time_step, [vdc, ia, ib, ic])."""

    def __init__(self, profile, seed):
        self.profile = profile
        self.rng = random.Random(seed)
        self.time = 0.19
        self.current = [0.0, 0.0, 0.0]

    def next(self, last):
        return getattr(self, "_" + self.profile)(last)

    def _closed_loop(self, last):
        dt = self.rng.choice(LOOP_STEPS)
        for p in range(3):
            v = float(last[V_REF_A + p])
            self.current[p] += (v - R * self.current[p]) * dt / L
        call = (self.time, dt, [VDC] + self.current)
        self.time += dt
        return call

    def _odd_steps(self, last):
        dt = self.rng.choice(ODD_STEPS)
        if self.rng.randrange(400) == 0:
            dt = self.rng.choice((float("nan"), -INF))
        return (self.rng.choice(ODD_TIMES), dt, [VDC, 3.0, -1.0, -2.0])

    def _hostile(self, last):
        x = [VDC, 2.0, -1.0, -1.0]
        for k in range(4):
            if self.rng.randrange(3) == 0:
                x[k] = self.rng.choice(HOSTILE_VALUES)
        dt = INF if self.rng.randrange(500) == 0 else self.rng.choice((1e-4, 5e-5, 1e-5, 2e-4, 0.0))
        call = (self.time, dt, x)
        self.time += 1e-5
        return call
