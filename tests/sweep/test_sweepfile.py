"""The sweep file: axes, points and samplers, and bad files refused with a
message and exit status 2 before anything runs or is written."""

import os

import pytest

from conftest import run_cli
from dq_sweep import axes, sweepfile


def test_ranges_include_their_ends_exactly():
    lin = axes.grid_values("l", {"start": 0.002, "stop": 0.05, "num": 5})
    assert lin[0] == 0.002 and lin[-1] == 0.05 and len(lin) == 5
    assert lin[1] == 0.002 + (0.05 - 0.002) * 0.25
    log = axes.grid_values("step", {"start": 1e-6, "stop": 1e-5, "num": 3, "scale": "log"})
    assert log[0] == 1e-6 and log[-1] == 1e-5 and log[1] == pytest.approx(10 ** -5.5, rel=1e-15)
    assert axes.grid_values("r", {"start": 3, "stop": 9, "num": 1}) == [3.0]


def test_latin_hypercube_has_one_point_in_each_slice_of_every_axis():
    definition = {"method": "latin-hypercube", "count": 10, "seed": 7,
            "vdc": {"low": 300, "high": 700}, "r": {"low": 1, "high": 100, "scale": "log"}}
    points = axes.sample_points(definition)
    assert len(points) == 10
    vdc = sorted(dict(p)["vdc"] for p in points)
    assert [int((v - 300) // 40) for v in vdc] == list(range(10))
    import math
    r = sorted(math.log10(dict(p)["r"]) for p in points)
    assert [int(x // 0.2) for x in r] == list(range(10))
    assert axes.sample_points(definition) == points            # the same seed, the same points
    assert axes.sample_points(dict(definition, seed=8)) != points


def test_samples_are_the_same_wherever_the_file_is_read():
    # random.Random's sequence for a seed is fixed across platforms and Python
    # versions; these values are part of every sampled run's key.
    random_points = axes.sample_points({"method": "random", "count": 2, "seed": 1, "vdc": {"low": 0, "high": 1}})
    assert random_points == [[("vdc", 0.13436424411240122)], [("vdc", 0.8474337369372327)]]
    lhs = axes.sample_points({"method": "latin-hypercube", "count": 2, "seed": 1, "vdc": {"low": 0, "high": 1}})
    assert [dict(p)["vdc"] for p in lhs] == LHS_SEED_1


LHS_SEED_1 = [0.7846019374111062, 0.40113253058409176]  # one in each half


def test_grid_points_and_samples_cross(write_sweep):
    path = write_sweep("""
        results = "out.csv"
        [options]
        duration = 0.02
        [axes]
        r = [5.0, 10.0]
        [[points]]
        vdc = 600.0
        [[points]]
        l = 0.02
        [sample]
        method = "random"
        count = 3
        seed = 2
        step = {low = 1e-6, high = 2e-6}
    """)
    s = sweepfile.load(path)
    assert s.parameters() == ["r", "vdc", "l", "step", "duration"]
    assert len(s.runs) == 2 * 2 * 3
    assert s.runs[0][:2] == [("r", 5.0), ("vdc", 600.0)] and s.runs[3][:2] == [("r", 5.0), ("l", 0.02)]
    assert s.results == os.path.join(os.path.dirname(path), "out.csv")


BAD = [
    ("results = [", "is not valid TOML"),
    ('results = "x.csv"\nspeed = 3', "unknown key(s) speed"),
    ('[options]\nr = 1.0', 'results = "FILE.csv" names the results file'),
    ('results = "x.csv"\n[options]\nsummary-json = "a.json"', "--summary-json is set by dq-sweep itself"),
    ('results = "x.csv"\n[options]\nR = 1.0', "'R' is not a converter_sim option name"),
    ('results = "x.csv"\n[options]\nr = 1.0\n[axes]\nr = [2.0]', "r is both an axis and a shared option"),
    ('results = "x.csv"\n[axes]\nr = []', "axes.r is an empty list"),
    ('results = "x.csv"\n[axes]\nr = {start = 1, stop = 2}', "axes.r: a range is"),
    ('results = "x.csv"\n[axes]\nr = {start = -1, stop = 2, num = 3, scale = "log"}', "a log scale needs positive ends"),
    ('results = "x.csv"\n[sample]\nmethod = "sobol"\ncount = 2\nseed = 1\nr = {low = 1, high = 2}', "sample.method must be"),
    ('results = "x.csv"\n[sample]\nmethod = "random"\ncount = 2\nr = {low = 1, high = 2}', "sample.seed must be"),
    ('results = "x.csv"\n[sample]\nmethod = "random"\ncount = 2\nseed = 1\nnetlist = {low = 1, high = 2}', "an input file cannot be sampled"),
    ('results = "x.csv"\n[options]\nnetlist = "a\\nb"', "may not hold a line break"),
    ('results = "x.csv"\n[axes]\nr = [1.0]\n[[points]]\nr = 2.0', "points[1].r is also an axis"),
    ('results = "x.csv"\n[axes]\nr = [1.0, 1.0]', "the same run more than once"),
    ('results = "x.csv"\n[options]\nblock = 3', "block names an input file"),
    ('results = "x.csv"\nstages = 101', "stages must be a whole number from 0 to 100"),
    ('results = "x.csv"\ninputs = "a.lib"', "inputs must be a list of file paths"),
    ('results = "x.csv"\n[options]\nerror = 1', "clash with result columns: error"),
]


@pytest.mark.parametrize("text, message", BAD)
def test_a_bad_sweep_file_is_refused_before_anything_runs(write_sweep, folder, text, message):
    path = write_sweep(text + "\n")
    r = run_cli("run", path)
    assert r.returncode == 2, r.stderr
    assert message in r.stderr
    assert r.stderr.startswith("dq-sweep: error: ")
    assert sorted(os.listdir(folder)) == ["sweep.toml"]  # no results, no temporary file


def test_usage_errors_exit_2(folder):
    assert run_cli("run", str(folder / "missing.toml")).returncode == 2
    r = run_cli("run", "x.toml", "--jobs", "0")
    assert r.returncode == 2 and "--jobs takes a whole number" in r.stderr
    assert run_cli("run", "x.toml", "--jobs", "2", "--scheduler", "tcp://127.0.0.1:1").returncode == 2
    assert run_cli("bogus").returncode == 2
