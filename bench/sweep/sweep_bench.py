"""What dq-sweep costs per run, and how it scales (docs/sweeps.md).

    PYTHONPATH=build/default/python DQ_SWEEP_CONVERTER_SIM=build/default/converter_sim \\
        /usr/bin/python3 bench/sweep/sweep_bench.py [--runs 100] [--scaling-runs 48] [--workers 1,2,4,8]

1. Overhead per run: `--runs` short runs (--duration 0.02) one at a time
   (--jobs 1; a cluster of one worker with one thread), against the same
   converter_sim commands started one after another by a bare
   subprocess.run loop; the difference per run is what dq-sweep adds (its
   folder, the row, the results file, the executor), taken as the slope
   between a sweep of one run and one of `--runs` so that what a sweep pays
   once (for a cluster: connecting and the worker check) is given apart.
   Against a default run (converter_sim's defaults, 0.7 s simulated), timed alone.
2. Speed-up: `--scaling-runs` default runs on 1, 2, 4, 8 local processes and
   on LocalClusters of as many one-thread workers: wall time on one / on N.
The machine's load average is printed before and after: the figures move with it.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from dq_sweep import cli, store
from dq_sweep.executors import DaskExecutor, LocalExecutor

SHORT = "results = \"%s\"\n[options]\nduration = 0.02\n[axes]\nr = {start = 5.0, stop = 20.0, num = %d}\n"
DEFAULT = "results = \"%s\"\n[axes]\nr = {start = 5.0, stop = 20.0, num = %d}\n"


def load():
    return "%.1f" % os.getloadavg()[0]


def plan(folder, text, n, name):
    path = os.path.join(folder, name + ".toml")
    with open(path, "w") as f:
        f.write(text % (os.path.join(folder, name + ".csv"), n))
    return cli.Plan(path)


def sweep(p, executor):
    results = store.open_results(p.sweep.results, p.columns)
    start = time.perf_counter()
    executor.run(p.tasks, results.append)
    wall = time.perf_counter() - start
    results.close()
    os.unlink(p.sweep.results)
    return wall


def cpu(work):
    """This process's user and system time during work() (threads included, children not)."""
    before = resource.getrusage(resource.RUSAGE_SELF)
    work()
    after = resource.getrusage(resource.RUSAGE_SELF)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def bare_loop(p):
    program = os.environ["DQ_SWEEP_CONVERTER_SIM"]
    start = time.perf_counter()
    for t in p.tasks:
        subprocess.run([program, "--quiet", "--summary-json", "summary.json"] + t["args"], cwd=tempfile.gettempdir(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start


def cluster_sweep(p, workers):
    from distributed import LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=50) as c:
        executor = DaskExecutor(c.scheduler_address, p.references, p.mine, lambda _: None)
        return sweep(p, executor)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--runs", type=int, default=100)
    a.add_argument("--scaling-runs", type=int, default=96)
    a.add_argument("--workers", default="1,2,4,8")
    a.add_argument("--repeat", type=int, default=3)
    args = a.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        print("load average before: %s (%d cores)" % (load(), os.cpu_count()))
        short = plan(folder, SHORT, args.runs, "short")
        default = plan(folder, DEFAULT, 1, "default")
        one = [bare_loop(default) for _ in range(5)]
        print("a default run alone: %.1f ms (median of 5)" % (1e3 * statistics.median(one)))
        single = plan(folder, SHORT, 1, "single")
        bare = min(bare_loop(short) for _ in range(args.repeat))
        bare1 = min(bare_loop(single) for _ in range(args.repeat))
        n = args.runs
        print("%d short runs one at a time (best of %d): bare loop %.3f s (%.2f ms a run)"
              % (n, args.repeat, bare, 1e3 * bare / n))
        cpu_bare = min(cpu(lambda: bare_loop(short)) for _ in range(args.repeat))
        cpu_pool = min(cpu(lambda: sweep(short, LocalExecutor(1))) for _ in range(args.repeat))
        print("  this process's CPU time per run (the runs' own is their children's): bare loop %.2f ms, "
              "local pool %.2f ms, difference %.2f ms" % (1e3 * cpu_bare / n, 1e3 * cpu_pool / n,
                                                         1e3 * (cpu_pool - cpu_bare) / n))
        for name, run in (("local pool, --jobs 1", lambda p: sweep(p, LocalExecutor(1))),
                          ("LocalCluster, 1 worker", lambda p: cluster_sweep(p, 1))):
            wall = min(run(short) for _ in range(args.repeat))
            wall1 = min(run(single) for _ in range(args.repeat))
            per_run = ((wall - wall1) - (bare - bare1)) / (n - 1)
            print("  %-24s %.3f s: overhead %.2f ms a run (%.2f %% of a default run), %.0f ms once a sweep"
                  % (name, wall, 1e3 * per_run, 100 * per_run / statistics.median(one), 1e3 * (wall1 - bare1)))
        scaling = plan(folder, DEFAULT, args.scaling_runs, "scaling")
        counts = [int(x) for x in args.workers.split(",")]
        for name, run in (("local pool", lambda k: sweep(scaling, LocalExecutor(k))),
                          ("LocalCluster", lambda k: cluster_sweep(scaling, k))):
            walls = {k: run(k) for k in counts}
            print("%s, %d default runs: " % (name, args.scaling_runs) + "; ".join(
                "%d: %.2f s, x%.2f (%.2f N)" % (k, walls[k], walls[counts[0]] / walls[k],
                                                walls[counts[0]] / walls[k] / k) for k in counts))
        print("load average after: %s" % load())


if __name__ == "__main__":
    sys.exit(main())
