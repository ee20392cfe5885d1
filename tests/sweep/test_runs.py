"""Sweeps on the local pool: failure rows, resume after SIGKILL, the results file."""

import csv
import os
import signal
import subprocess
import sys

from conftest import BLOCK, HANG_BLOCK, SEGV_BLOCK, STAR, data_lines, run_cli, wait_for
from dq_sweep import cli, store


def _by_key(path):
    header, got = store.read_rows(path)
    return header, {r["key"]: r for r in got}


def test_failed_runs_are_rows_and_the_others_are_all_there(write_sweep, folder):
    (folder / "star.cir").write_text(STAR)
    (folder / "refused.cir").write_text(STAR + ".control\nshell touch MARKER\n.endc\n")
    path = write_sweep("""
        results = "results.csv"
        timeout = 3
        [options]
        duration = 0.02
        [axes]
        vdc = [600.0, 650.0]
        [[points]]
        r = 10.0
        [[points]]
        r = -1.0                  # a bad option
        [[points]]
        engine = "ngspice"
        netlist = "refused.cir"   # a netlist converter_sim refuses
        [[points]]
        engine = "ngspice"
        netlist = "star.cir"
        [[points]]
        block = "%s"              # crashes at 10 ms
        [[points]]
        block = "%s"              # hangs at 10 ms: over the timeout
    """ % (SEGV_BLOCK, HANG_BLOCK))
    r = run_cli("run", path, "--jobs", "6")
    assert r.returncode == 0, r.stderr
    assert "12 runs: 12 made (8 failed), 0 resumed" in r.stderr
    header, rows = _by_key(str(folder / "results.csv"))
    assert len(data_lines(folder / "results.csv")) == 12 and len(rows) == 12
    errors = {}
    for row in rows.values():
        what = row.get("block") or row.get("netlist") or row.get("r")
        if row["error"]:
            errors.setdefault(what, set()).add(row["error"])
            assert row["json_sha256"] is None and row["stage1.d.mean"] is None
        else:
            assert isinstance(row["stage1.d.mean"], float) and len(row["json_sha256"]) == 64
    assert sorted(map(str, errors)) == sorted([HANG_BLOCK, SEGV_BLOCK, "-1.0", "refused.cir"])
    assert all(len(e) == 1 for e in errors.values())  # the same message at both vdc
    (bad_r,), (refused,), (crash,), (hang,) = (errors[k] for k in (-1.0, "refused.cir", SEGV_BLOCK, HANG_BLOCK))
    assert bad_r == "converter_sim: error: r must not be negative, got -1"
    assert ".control" in refused
    assert "SIGSEGV" in crash and "0.01" in crash, crash  # converter_sim names the signal and the time
    assert "did not finish within --timeout 3 s" in hang, hang  # converter_sim stops it and says so
    assert not (folder / "MARKER").exists()
    assert [p for p in os.listdir(folder) if p.startswith("dq-sweep-")] == []  # the run folders are gone


def test_a_sweep_killed_part_way_resumes_each_run_exactly_once(write_sweep, folder):
    sweep = """
        results = "%s"
        [options]
        duration = 0.3
        [axes]
        r = [5.0, 10.0, 20.0, 40.0]
        l = [0.005, 0.01, 0.02]
        vdc = [500.0, 700.0]
    """
    path = write_sweep(sweep % "results.csv")
    results = folder / "results.csv"
    proc = subprocess.Popen([sys.executable, "-m", "dq_sweep", "run", path, "--jobs", "2", "--quiet"],
                            start_new_session=True, stderr=subprocess.PIPE)
    try:
        wait_for(lambda: results.exists() and len(data_lines(results)) >= 3, what="three rows")
    finally:
        os.killpg(proc.pid, signal.SIGKILL)  # dq-sweep and its runs
        proc.wait()
    before = results.read_bytes()
    made = before.count(b"\n") - 1
    assert 3 <= made < 24, "the kill came too late to test a resume"
    # A row being written when the kill came, cut short.
    with open(results, "ab") as f:
        f.write(b"0123abc,5.0,0.0")
    r = run_cli("run", path, "--jobs", "4")
    assert r.returncode == 0, r.stderr
    assert "24 runs: %d made (0 failed), %d resumed" % (24 - made, made) in r.stderr
    after = results.read_bytes()
    assert after.startswith(before)  # every row made before the kill, unchanged
    keys = [line.split(",")[0] for line in data_lines(results)]
    assert len(keys) == 24 and len(set(keys)) == 24
    # The same rows as a sweep that ran through.
    clean = write_sweep(sweep % "clean.csv", "clean.toml")
    assert run_cli("run", clean, "--quiet").returncode == 0
    assert sorted(data_lines(results)) == sorted(data_lines(folder / "clean.csv"))
    # Run again: nothing to do.
    r = run_cli("run", path)
    assert "24 runs: 0 made (0 failed), 24 resumed" in r.stderr and results.read_bytes() == after


def test_one_sweep_at_a_time_writes_a_results_file(write_sweep, folder):
    path = write_sweep('results = "results.csv"\n[options]\nduration = 0.3\n[axes]\nr = [5.0, 10.0, 20.0, 40.0]\n')
    first = subprocess.Popen([sys.executable, "-m", "dq_sweep", "run", path, "--jobs", "1", "--quiet"],
                             stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: (folder / "results.csv").exists(), what="the first sweep's first row")
        second = run_cli("run", path, "--quiet")
        assert second.returncode == 1
        assert "another dq-sweep on this machine is writing the results" in second.stderr
    finally:
        _, err = first.communicate(timeout=60)
    assert first.returncode == 0, err
    keys = [line.split(",")[0] for line in data_lines(folder / "results.csv")]
    assert len(keys) == 4 == len(set(keys))
    assert run_cli("run", path, "--quiet").returncode == 0  # free again once it ended


def test_results_of_another_sweep_are_not_appended_to(write_sweep, folder):
    path = write_sweep('results = "results.csv"\n[options]\nduration = 0.01\n[axes]\nr = [5.0, 10.0]\n')
    assert run_cli("run", path, "--quiet").returncode == 0
    content = (folder / "results.csv").read_bytes()
    other = write_sweep('results = "results.csv"\n[options]\nduration = 0.01\n[axes]\nvdc = [500.0]\n', "other.toml")
    r = run_cli("run", other)
    assert r.returncode == 1 and "have other columns than this sweep makes" in r.stderr
    assert (folder / "results.csv").read_bytes() == content
    with open(folder / "results.csv", newline="") as f:
        assert next(csv.reader(f))[:3] == ["key", "r", "duration"]


def test_a_key_changes_with_the_block_and_the_inputs(write_sweep, folder):
    star = folder / "star.cir"
    star.write_text(STAR)
    path = write_sweep('results = "r.csv"\n[options]\nduration = 0.01\nengine = "ngspice"\nnetlist = "star.cir"\n')
    first = cli.Plan(path).tasks[0]["key"]
    assert cli.Plan(path).tasks[0]["key"] == first
    star.write_text(STAR.replace("10m", "11m"))
    assert cli.Plan(path).tasks[0]["key"] != first
    # A file the netlist includes counts once the sweep names it in inputs.
    (folder / "inc.cir").write_text("* included\n")
    with_inputs = write_sweep(('results = "r.csv"\ninputs = ["inc.cir"]\n[options]\nduration = 0.01\n'
                               'engine = "ngspice"\nnetlist = "star.cir"\n'), "i.toml")
    before = cli.Plan(with_inputs).tasks[0]["key"]
    (folder / "inc.cir").write_text("* changed\n")
    assert cli.Plan(with_inputs).tasks[0]["key"] != before
    assert cli.Plan(path).tasks[0]["key"] == cli.Plan(path).tasks[0]["key"]
    with_block = write_sweep(('results = "r.csv"\n[options]\nduration = 0.01\nengine = "ngspice"\n'
                              'netlist = "star.cir"\nblock = "%s"\n') % BLOCK, "b.toml")
    assert cli.Plan(with_block).tasks[0]["expect"]["block"] == cli.Plan(path).tasks[0]["expect"]["block"]
