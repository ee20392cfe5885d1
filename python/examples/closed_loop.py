#!/usr/bin/python3
"""Closed loop of the dq current block with an R-L load, plotted with matplotlib.

The block's phase voltages (output slots v_ref_a..c, an ideal averaged
converter) drive a balanced star of R and L with an isolated neutral; the
phase currents go back into the block on the next call. The plot shows the
d and q currents the block measures against its references, and the phase
currents.

    PYTHONPATH=build/default/python /usr/bin/python3 python/examples/closed_loop.py --output loop.png

Prints, for each reference stage, the mean d and q currents over its last
20 ms against the references.
"""

import argparse
import math
import os
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")  # no display needed: the plot goes to a file
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import dq_controller  # noqa: E402

OUT = dq_controller.OUTPUT_SLOT
STAGES = ((0.0, 0.2), (0.2, 0.5), (0.5, None))  # the block's reference stages [s]
TAIL = 0.02  # [s] the window of each stage's means


def positive(text):
    value = float(text)
    if not value > 0 or math.isinf(value):
        raise argparse.ArgumentTypeError("must be a positive number, not %s" % text)
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--output", default="closed_loop.png", help="PNG to write (default: %(default)s)")
    p.add_argument("--duration", type=positive, default=0.7, help="simulated time, s (default: %(default)s)")
    p.add_argument("--step", type=positive, default=1e-5, help="host step, s (default: %(default)s)")
    p.add_argument("--vdc", type=positive, default=600.0, help="DC-link voltage, V (default: %(default)s)")
    p.add_argument("--r", type=positive, default=10.0, help="load resistance per phase, ohm (default: %(default)s)")
    p.add_argument("--l", type=positive, default=0.01, help="load inductance per phase, H (default: %(default)s)")
    p.add_argument("--variant", choices=dq_controller.VARIANTS, default=dq_controller.DEFAULT_VARIANT,
                   help="sine and cosine variant: libm, or exact for the same bits on every machine "
                        "(default: %(default)s)")
    return p.parse_args(argv)


def simulate(args):
    """Runs the loop; returns the times, the block's outputs per call and the phase currents."""
    n = int(math.ceil(args.duration / args.step))
    decay = math.exp(-args.r * args.step / args.l)  # exact for a voltage held over the step
    times = np.arange(n) * args.step
    outputs = np.empty((n, dq_controller.OUTPUT_SLOTS))
    currents = np.zeros((n, 3))
    i = np.zeros(3)
    with dq_controller.Controller(args.variant) as c:
        for k in range(n):
            currents[k] = i
            out = c.step(times[k], args.step, args.vdc, i[0], i[1], i[2])
            outputs[k] = out
            v = np.array((out.v_ref_a, out.v_ref_b, out.v_ref_c))
            v_load = v - v.mean()  # isolated neutral: the common mode drives no current
            i = i * decay + (1.0 - decay) * v_load / args.r
    return times, outputs, currents


def stage_means(times, outputs, duration):
    rows = []
    for start, end in STAGES:
        end = duration if end is None else min(end, duration)
        if end <= start:
            continue
        window = (times >= max(start, end - TAIL)) & (times < end)
        o = outputs[window]
        rows.append((start, end, o[:, OUT["id_ref"]].mean(), o[:, OUT["id_meas"]].mean(),
                     o[:, OUT["iq_ref"]].mean(), o[:, OUT["iq_meas"]].mean()))
    return rows


def plot(path, times, outputs, currents):
    fig, (dq, abc) = plt.subplots(2, 1, sharex=True, figsize=(10, 6.5))
    dq.plot(times, outputs[:, OUT["id_meas"]], label="id measured", color="tab:blue", linewidth=0.8)
    dq.plot(times, outputs[:, OUT["id_ref"]], label="id reference", color="tab:blue", linestyle="--")
    dq.plot(times, outputs[:, OUT["iq_meas"]], label="iq measured", color="tab:red", linewidth=0.8)
    dq.plot(times, outputs[:, OUT["iq_ref"]], label="iq reference", color="tab:red", linestyle="--")
    dq.set_ylabel("current [A]")
    dq.set_title("dq current block, closed loop with an R-L load")
    dq.legend(loc="center right", ncol=2)
    dq.grid(True, alpha=0.3)
    for p, name in enumerate("abc"):
        abc.plot(times, currents[:, p], label="i" + name, linewidth=0.8)
    abc.set_xlabel("time [s]")
    abc.set_ylabel("phase current [A]")
    abc.legend(loc="upper left", ncol=3)
    abc.grid(True, alpha=0.3)
    fig.tight_layout()
    # Written beside the target and renamed into place: a failed write
    # leaves no partial PNG.
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".closed_loop-", suffix=".png", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format="png", dpi=110)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
    finally:
        plt.close(fig)


def main(argv):
    args = parse_args(argv)
    times, outputs, currents = simulate(args)
    print("stage  time [s]      id ref  id mean   iq ref  iq mean  (last %d ms)" % round(TAIL * 1000))
    for start, end, id_ref, id_mean, iq_ref, iq_mean in stage_means(times, outputs, args.duration):
        print("       %.3f-%.3f  %6.3f  %7.4f  %6.3f  %7.4f" % (start, end, id_ref, id_mean, iq_ref, iq_mean))
    try:
        plot(args.output, times, outputs, currents)
    except OSError as e:
        print("closed_loop.py: cannot write %s: %s" % (args.output, e), file=sys.stderr)
        return 1
    print("plot: %s" % args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
