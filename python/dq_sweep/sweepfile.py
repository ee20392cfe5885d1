"""The sweep file (TOML, read with Python's tomllib).

    results = "results.csv"      # the results file, relative to the sweep file
    converter_sim = "/usr/bin/converter_sim"   # optional (default: $DQ_SWEEP_CONVERTER_SIM, then PATH)
    timeout = 600                # optional: seconds a run may take before it is killed (an error row)
    stages = 3                   # optional: the stages whose figures each row holds (default 3)
    files = ["stage"]            # optional: further options whose values are input files
    inputs = ["models.lib"]      # optional: files the runs read that no option names (a netlist's includes)

    [options]                    # what every run shares: converter_sim's options without "--"
    engine = "ngspice"
    netlist = "load.cir"         # block, netlist and the `files` options are input files

    [axes]                       # grid axes (axes.py): lists and ranges
    r = [5.0, 10.0, 20.0]
    l = {start = 0.002, stop = 0.05, num = 5}

    [[points]]                   # optional: runs given one by one, crossed with the grid
    r = 10.0
    [[points]]
    block = "other.so"
    engine = "builtin"

    [sample]                     # optional: random or Latin-hypercube points, crossed with the grid
    method = "latin-hypercube"
    count = 8
    seed = 1
    vdc = {low = 300, high = 700}

A point sets the options it names; where it names none of a parameter the
others set, that cell is empty and converter_sim's default holds.
Input files given by a relative path are found relative to the sweep file;
their SHA-256 goes into every run's key.
"""

import os
import re
import tomllib
from dataclasses import dataclass, field

from dq_sweep import UsageError
from dq_sweep import axes as axes_mod
from dq_sweep import rows

OPTION_NAME = re.compile(r"^[a-z][a-z0-9]*(-[a-z0-9]+)*$")
# Options the runner sets itself, or that end a run before it starts.
RESERVED = {"summary-json", "quiet", "help", "version"}
FILE_OPTIONS = ("block", "netlist", "power-stage")
TOP_KEYS = {"results", "converter_sim", "timeout", "stages", "files", "inputs", "options", "axes", "points",
            "sample"}
DEFAULT_STAGES = 3  # the block's reference schedule has three stages


@dataclass
class Sweep:
    path: str                   # the sweep file
    directory: str              # where relative paths start
    results: str                # absolute
    converter_sim: str = None   # absolute, or None: each machine finds its own
    timeout: float = None
    stages: int = DEFAULT_STAGES
    file_options: tuple = FILE_OPTIONS
    inputs: list = field(default_factory=list)     # absolute paths of further input files
    options: list = field(default_factory=list)    # [(name, value)] every run shares
    grid: list = field(default_factory=list)       # [(name, [values])]
    points: list = field(default_factory=list)     # [[(name, value)]]
    sample: dict = None
    runs: list = field(default_factory=list)       # [[(name, value)]] the varying part of each run

    def parameters(self):
        """The parameter names, in column order: the axes, then the shared options."""
        names = [n for n, _ in self.grid]
        for point in self.points:
            names += [n for n, _ in point if n not in names]
        if self.sample:
            names += [n for n in self.sample if n not in ("method", "count", "seed")]
        return names + [n for n, _ in self.options]

    def resolve(self, path):
        return path if os.path.isabs(path) else os.path.normpath(os.path.join(self.directory, path))


def _check_value(where, value):
    if isinstance(value, (bool, int, float)):
        return
    if isinstance(value, str):
        if any(c in value for c in "\r\n\0"):
            raise UsageError("%s: a value may not hold a line break or NUL" % where)
        return
    raise UsageError("%s must be a number, a string or true/false, not %r" % (where, value))


def _check_name(where, name):
    if not OPTION_NAME.match(name):
        raise UsageError("%s: %r is not a converter_sim option name (lower case, digits and '-', e.g. max-step)"
                         % (where, name))
    if name in RESERVED:
        raise UsageError("%s: --%s is set by dq-sweep itself" % (where, name))


def load(path):
    """Reads and checks a sweep file; SweepError says what is wrong and where."""
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except OSError as e:
        raise UsageError("cannot read the sweep file %s: %s" % (path, e.strerror or e))
    except tomllib.TOMLDecodeError as e:
        raise UsageError("%s is not valid TOML: %s" % (path, e))
    unknown = sorted(set(data) - TOP_KEYS)
    if unknown:
        raise UsageError("%s: unknown key(s) %s (known: %s)" % (path, ", ".join(unknown), ", ".join(sorted(TOP_KEYS))))
    directory = os.path.dirname(os.path.abspath(path))
    if not isinstance(data.get("results"), str) or not data["results"]:
        raise UsageError("%s: results = \"FILE.csv\" names the results file" % path)
    sweep = Sweep(path=path, directory=directory, results="")
    sweep.results = sweep.resolve(data["results"])
    if "converter_sim" in data:
        if not isinstance(data["converter_sim"], str):
            raise UsageError("%s: converter_sim must be a path" % path)
        sweep.converter_sim = sweep.resolve(data["converter_sim"])
    if "timeout" in data:
        t = data["timeout"]
        if isinstance(t, bool) or not isinstance(t, (int, float)) or not t > 0:
            raise UsageError("%s: timeout must be a positive number of seconds" % path)
        sweep.timeout = float(t)
    if "stages" in data:
        s = data["stages"]
        if isinstance(s, bool) or not isinstance(s, int) or not 0 <= s <= 100:
            raise UsageError("%s: stages must be a whole number from 0 to 100" % path)
        sweep.stages = s
    files = data.get("files", [])
    if not isinstance(files, list) or not all(isinstance(x, str) for x in files):
        raise UsageError("%s: files must be a list of option names" % path)
    for name in files:
        _check_name("files", name)
    sweep.file_options = FILE_OPTIONS + tuple(files)
    inputs = data.get("inputs", [])
    if not isinstance(inputs, list) or not all(isinstance(x, str) and x for x in inputs):
        raise UsageError("%s: inputs must be a list of file paths" % path)
    sweep.inputs = [sweep.resolve(x) for x in inputs]

    options = data.get("options", {})
    grid = data.get("axes", {})
    sample = data.get("sample")
    for table, value in (("options", options), ("axes", grid), ("sample", sample or {})):
        if not isinstance(value, dict):
            raise UsageError("%s: [%s] must be a table" % (path, table))
    for name, value in options.items():
        _check_name("options", name)
        _check_value("options.%s" % name, value)
        sweep.options.append((name, value))
    for name, definition in grid.items():
        _check_name("axes", name)
        if name in options:
            raise UsageError("%s is both an axis and a shared option" % name)
        values = axes_mod.grid_values(name, definition)
        for v in values:
            _check_value("axes.%s" % name, v)
        sweep.grid.append((name, values))
    points = data.get("points", [])
    if not isinstance(points, list) or not all(isinstance(p, dict) and p for p in points):
        raise UsageError("%s: each [[points]] is a table of options" % path)
    for k, point in enumerate(points, 1):
        for name, value in point.items():
            _check_name("points", name)
            _check_value("points[%d].%s" % (k, name), value)
            if name in options or name in grid:
                raise UsageError("points[%d].%s is also an axis or a shared option" % (k, name))
        sweep.points.append(list(point.items()))
    if sample is not None:
        for name in sample:
            if name in ("method", "count", "seed"):
                continue
            _check_name("sample", name)
            if name in options or name in grid or any(name in p for p in points):
                raise UsageError("%s is sampled and also an axis, a point's or a shared option" % name)
            if name in sweep.file_options:
                raise UsageError("sample.%s: an input file cannot be sampled" % name)
        sweep.sample = sample
    sweep.runs = axes_mod.expand(sweep.grid, sweep.points, sample)
    file_values = [(n, v) for n, v in sweep.options]
    file_values += [(n, v) for n, values in sweep.grid for v in values]
    file_values += [(n, v) for point in sweep.points for n, v in point]
    for name, value in file_values:
        if name in sweep.file_options and value is not False and not isinstance(value, str):
            raise UsageError("%s names an input file: it must be a path, not %r" % (name, value))
    try:
        rows.columns(sweep.parameters(), sweep.stages)
    except ValueError as e:
        raise UsageError("%s: %s" % (path, e))
    return sweep
