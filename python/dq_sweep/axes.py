"""The axes of a sweep and their values.

Grid axes, crossed with each other:
  name = [v1, v2, ...]                                   a list
  name = {start = a, stop = b, num = n}                  n evenly spaced values, a and b included
  name = {start = a, stop = b, num = n, scale = "log"}   n values evenly spaced in log(value)

Points ([[points]]): runs given one by one, each a table of options,
crossed with the grid.

Sampled axes ([sample]), drawn together, `count` points, crossed with the grid:
  method = "random" | "latin-hypercube", count = n, seed = s
  name = {low = a, high = b [, scale = "log"]}

Samples come from Python's own random.Random(seed), whose sequence for a
seed is the same on every platform and Python version, so that a sweep file
gives the same runs wherever it is read. (Log-scaled values go through the
C library's pow; the values are made once, on the machine that reads the
sweep file, and the runs get them as numbers.)
"""

import itertools
import random

from dq_sweep import UsageError

SCALES = ("linear", "log")
METHODS = ("random", "latin-hypercube")


def _number(where, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise UsageError("%s must be a number, not %r" % (where, value))
    return value


def _scale(where, definition, low, high):
    scale = definition.get("scale", "linear")
    if scale not in SCALES:
        raise UsageError("%s: scale must be one of %s, not %r" % (where, ", ".join(SCALES), scale))
    if scale == "log" and (low <= 0 or high <= 0):
        raise UsageError("%s: a log scale needs positive ends" % where)
    return scale


def _between(low, high, u, scale):
    """The value a fraction u of the way from low to high (u = 0 and 1 give the ends exactly)."""
    if u == 0:
        return low
    if u == 1:
        return high
    if scale == "log":
        return low * (high / low) ** u
    return low + (high - low) * u


def grid_values(name, definition):
    """The values of one grid axis."""
    where = "axes.%s" % name
    if isinstance(definition, list):
        if not definition:
            raise UsageError("%s is an empty list" % where)
        return list(definition)
    if not isinstance(definition, dict):
        raise UsageError("%s must be a list or a table {start, stop, num}" % where)
    unknown = sorted(set(definition) - {"start", "stop", "num", "scale"})
    if unknown or not {"start", "stop", "num"} <= set(definition):
        raise UsageError("%s: a range is {start = ..., stop = ..., num = ... [, scale = \"log\"]}%s"
                         % (where, "; unknown: " + ", ".join(unknown) if unknown else ""))
    start = _number(where + ".start", definition["start"])
    stop = _number(where + ".stop", definition["stop"])
    num = definition["num"]
    if isinstance(num, bool) or not isinstance(num, int) or num < 1:
        raise UsageError("%s.num must be a whole number of at least 1" % where)
    scale = _scale(where, definition, start, stop)
    start, stop = float(start), float(stop)
    if num == 1:
        return [start]
    return [_between(start, stop, i / (num - 1), scale) for i in range(num)]


def sample_points(definition):
    """The points of a [sample] table: a list of [(name, value)], `count` long."""
    definition = dict(definition)
    method = definition.pop("method", None)
    if method not in METHODS:
        raise UsageError("sample.method must be one of %s, not %r" % (", ".join(METHODS), method))
    count = definition.pop("count", None)
    if isinstance(count, bool) or not isinstance(count, int) or count < 1:
        raise UsageError("sample.count must be a whole number of at least 1")
    seed = definition.pop("seed", None)
    if isinstance(seed, bool) or not isinstance(seed, int):
        raise UsageError("sample.seed must be a whole number (the same seed gives the same points)")
    if not definition:
        raise UsageError("sample names no axis: add e.g. vdc = {low = 300, high = 700}")
    rng = random.Random(seed)
    axes = []
    for name, ax in definition.items():
        where = "sample.%s" % name
        if not isinstance(ax, dict) or set(ax) - {"low", "high", "scale"} or not {"low", "high"} <= set(ax):
            raise UsageError("%s: a sampled axis is {low = ..., high = ... [, scale = \"log\"]}" % where)
        low = float(_number(where + ".low", ax["low"]))
        high = float(_number(where + ".high", ax["high"]))
        if not low < high:
            raise UsageError("%s: low must be below high" % where)
        axes.append((name, low, high, _scale(where, ax, low, high)))
    if method == "random":
        fractions = [[rng.random() for _ in axes] for _ in range(count)]
    else:
        # One point in each of `count` equal slices of every axis, the slices
        # paired at random between the axes.
        columns = []
        for _ in axes:
            slices = list(range(count))
            rng.shuffle(slices)
            columns.append([(s + rng.random()) / count for s in slices])
        fractions = [list(p) for p in zip(*columns)]
    return [[(name, _between(low, high, u, scale)) for (name, low, high, scale), u in zip(axes, f)]
            for f in fractions]


def expand(grid, points, sample):
    """Every run's varying parameters: the grid crossed with the given points
    and with the sample points.

    `grid` is [(name, values)] in the sweep's order, `points` [[(name,
    value)]], `sample` a [sample] table or None. Returns a list of [(name,
    value)]; the last axis varies fastest, then the points, then the samples."""
    drawn = sample_points(sample) if sample else [[]]
    runs = []
    for combo in itertools.product(*[values for _, values in grid]):
        fixed = list(zip([name for name, _ in grid], combo))
        for point in points or [[]]:
            for p in drawn:
                runs.append(fixed + list(point) + p)
    return runs
