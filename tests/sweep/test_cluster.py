"""Sweeps on a Dask cluster of worker processes on 127.0.0.1: the same bits as
the local pool, the worker check, a worker that dies, and the cluster closed
when a run raises."""

import os
import shutil
import signal

import pytest

from conftest import CONVERTER_SIM, OTHER_BLOCK, run_cli, wait_for
from dq_sweep import SweepError, cli
from dq_sweep.executors import DaskExecutor, LocalExecutor

# 12 runs, both engines.
SWEEP = """
    results = "%s"
    [options]
    duration = 0.02
    [axes]
    engine = ["builtin", "ngspice"]
    r = [5.0, 10.0, 20.0]
    l = [0.005, 0.02]
"""


def _sorted(path):
    with open(path, "rb") as f:
        header, *lines = f.read().splitlines(keepends=True)
    return header + b"".join(sorted(lines))


def _other_install(folder):
    """converter_sim with another block beside it, where it loads its default block from."""
    other = folder / "other"
    other.mkdir()
    shutil.copy2(CONVERTER_SIM, other / "converter_sim")
    shutil.copy2(OTHER_BLOCK, other / "libdq_current_block.so")
    return str(other / "converter_sim")


def _log(lines):
    return lambda text: lines.append(text)


def test_the_pool_and_the_cluster_give_the_same_bytes(write_sweep, folder, cluster):
    pool = write_sweep(SWEEP % "pool.csv", "pool.toml")
    dask = write_sweep(SWEEP % "dask.csv", "dask.toml")
    r = run_cli("run", pool, "--jobs", "3")
    assert r.returncode == 0 and "12 runs: 12 made (0 failed)" in r.stderr, r.stderr
    r = run_cli("run", dask, "--scheduler", cluster.scheduler_address)
    assert r.returncode == 0 and "12 runs: 12 made (0 failed)" in r.stderr, r.stderr
    assert "refused" not in r.stderr
    assert _sorted(folder / "pool.csv") == _sorted(folder / "dask.csv")
    assert _sorted(folder / "pool.csv").count(b",ngspice,") == 6


def test_a_worker_with_another_block_is_refused_before_any_run_reaches_it(write_sweep, folder, cluster,
                                                                           extra_worker):
    from distributed import Client
    env = dict(os.environ, DQ_SWEEP_CONVERTER_SIM=_other_install(folder))
    extra_worker(cluster.scheduler_address, env, "other")
    with Client(cluster.scheduler_address) as client:
        client.wait_for_workers(3, timeout=60)
        other = [a for a, w in client.scheduler_info()["workers"].items() if w["name"] == "other"]
    path = write_sweep(SWEEP % "results.csv")
    log = []
    plan = cli.Plan(path)
    executor = DaskExecutor(cluster.scheduler_address, plan.references, plan.mine, _log(log))
    got = []
    executor.run(plan.tasks, got.append)
    assert len(got) == 12 and not any(r["error"] for r in got)
    assert list(executor.refused) == other
    assert "it has another block (SHA-256 " in executor.refused[other[0]]
    assert log == ["dq-sweep: worker %s refused: %s" % (other[0], executor.refused[other[0]])]
    assert sum(executor.ran_on.values()) == 12 and other[0] not in executor.ran_on
    assert set(executor.ran_on) <= set(executor.allowed)


def test_a_sweep_whose_workers_are_all_refused_stops_and_writes_nothing(write_sweep, folder, extra_worker):
    from distributed import LocalCluster
    path = write_sweep(SWEEP % "results.csv")
    with LocalCluster(n_workers=0, processes=True, host="127.0.0.1", dashboard_address=None) as c:
        extra_worker(c.scheduler_address, dict(os.environ, DQ_SWEEP_CONVERTER_SIM=_other_install(folder)), "other")
        wait_for(lambda: len(c.scheduler_info["workers"]) == 1, what="the worker")
        r = run_cli("run", path, "--scheduler", c.scheduler_address)
    assert r.returncode == 1
    assert "no worker of %s passed the worker check" % c.scheduler_address in r.stderr
    assert "another block" in r.stderr
    assert not (folder / "results.csv").exists()


def test_workers_that_join_after_the_sweep_started_are_checked_and_used(write_sweep, folder):
    import subprocess
    import sys
    from distributed import LocalCluster
    path = write_sweep(SWEEP % "results.csv")
    with LocalCluster(n_workers=0, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=50) as c:
        sweep = subprocess.Popen([sys.executable, "-m", "dq_sweep", "run", path, "--scheduler", c.scheduler_address],
                                 stderr=subprocess.PIPE, text=True)
        try:
            _, err = sweep.communicate(timeout=1)
            raise AssertionError("the sweep ended without a worker: " + err)
        except subprocess.TimeoutExpired:
            pass
        c.scale(1)
        _, err = sweep.communicate(timeout=60)
    assert sweep.returncode == 0 and "12 runs: 12 made (0 failed)" in err, err


def test_the_runs_of_a_worker_that_dies_are_made_again(write_sweep, folder, cluster):
    from distributed import Client
    path = write_sweep(SWEEP % "unused.csv")
    plan = cli.Plan(path)
    ngspice = [t for t in plan.tasks if dict(t["params"])["engine"] == "ngspice"]  # 0.2 s or so each
    killed = []
    got = []
    with Client(cluster.scheduler_address) as client:
        pids = client.run(os.getpid)

        def on_row(row):
            got.append(row)
            if not killed:
                # A worker that is running a run (on a loaded machine there
                # may be none at the first row: then at a later one).
                busy = {a: keys for a, keys in client.processing().items() if keys}
                if busy:
                    victim = sorted(busy)[0]
                    os.kill(pids[victim], signal.SIGKILL)
                    killed.append((victim, list(busy[victim])))

        executor = DaskExecutor(cluster.scheduler_address, plan.references, plan.mine, lambda _: None)
        executor.run(ngspice, on_row)
    assert killed, "no worker was running a run after any row: nothing was killed"
    victim, lost = killed[0]
    assert lost, "the killed worker was running a run"
    lost_keys = {k.split("-")[3] for k in lost}  # dq-sweep-run-<key>-<uuid>
    assert lost_keys <= {r["key"] for r in got}  # made again elsewhere
    assert len(got) == 6 and len({r["key"] for r in got}) == 6 and not any(r["error"] for r in got)
    assert executor.ran_on[victim] <= 1  # the row that triggered the kill, at most
    reference = []
    LocalExecutor(3).run(ngspice, reference.append)
    assert sorted(map(_items, got)) == sorted(map(_items, reference))


def _items(row):
    return sorted((k, repr(v)) for k, v in row.items())


def test_the_client_is_closed_when_a_run_raises(write_sweep, cluster):
    path = write_sweep(SWEEP % "unused.csv")
    plan = cli.Plan(path)
    executor = DaskExecutor(cluster.scheduler_address, plan.references, plan.mine, lambda _: None)

    def on_row(row):
        raise RuntimeError("a consumer that fails")

    with pytest.raises(RuntimeError, match="a consumer that fails"):
        executor.run(plan.tasks[:4], on_row)
    wait_for(lambda: not [c for c in cluster.scheduler.clients if c != "fire-and-forget"], timeout=10,
             what="the sweep's client to close")


def test_an_unreachable_scheduler_is_an_error(write_sweep):
    path = write_sweep(SWEEP % "results.csv")
    plan = cli.Plan(path)
    with pytest.raises(SweepError, match="cannot reach the Dask scheduler at tcp://127.0.0.1:9"):
        DaskExecutor("tcp://127.0.0.1:9", plan.references, plan.mine, print, connect_timeout=1).run(plan.tasks, print)
