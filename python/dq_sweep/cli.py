"""dq-sweep run SWEEP.toml | dq-sweep plot RESULTS ... | dq-sweep report RESULTS --html FILE ... |
dq-sweep export RESULTS OUT.h5 (docs/sweeps.md).

Exit status: 0 the sweep ended (failed runs are rows, not a failure of the
sweep) or the picture was drawn; 1 the sweep could not start or go on;
2 a usage error or a bad sweep file; 130 interrupted.
"""

import argparse
import os
import sys

from dq_sweep import SweepError, UsageError, plan, rows, store, sweepfile, workercheck
from dq_sweep.executors import DaskExecutor, LocalExecutor
from dq_sweep.progress import Progress


def _jobs(text):
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError("--jobs takes a whole number of at least 1, not %r" % text)
    return n


def _parser():
    p = argparse.ArgumentParser(
        prog="dq-sweep", description="Parameter sweeps of converter_sim (docs/sweeps.md).",
        epilog="Exit status: 0 the sweep ended (failed runs are rows) or the picture or copy was made; "
               "1 the sweep could not start or go on; 2 a usage error or a bad sweep file; 130 interrupted.")
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="run a sweep file, resuming from its results")
    r.add_argument("sweep", help="the sweep file (TOML)")
    where = r.add_mutually_exclusive_group()
    where.add_argument("--jobs", type=_jobs, default=None,
                       help="runs at a time on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="run on this Dask cluster")
    r.add_argument("--quiet", action="store_true", help="no progress bar and no summary; only errors")
    e = sub.add_parser("export", help="copy a results file into HDF5")
    e.add_argument("results", help="a results file of dq-sweep run")
    e.add_argument("hdf5", help="the HDF5 file to write (table 'runs')")
    g = sub.add_parser("plot", help="draw a figure of a results file")
    g.add_argument("results", help="a results file of dq-sweep run")
    g.add_argument("--x", required=True, help="the parameter across")
    g.add_argument("--y", help="the parameter up (a heat map); without it, a line plot over --x")
    g.add_argument("--z", required=True, help="the figure drawn, e.g. stage2.q.error")
    g.add_argument("--where", action="append", metavar="COLUMN=VALUE",
                   help="only the rows with this value (repeatable)")
    g.add_argument("--out", help="the PNG (default: beside the results, named after --z)")
    h = sub.add_parser("report", help="a heat map of a figure as one self-contained HTML page")
    h.add_argument("results", help="a results file of dq-sweep run")
    h.add_argument("--html", required=True, metavar="FILE", help="the page to write ('-': standard output)")
    h.add_argument("--x", required=True, help="the parameter across")
    h.add_argument("--y", required=True, help="the parameter up")
    h.add_argument("--z", required=True, help="the figure of each cell, e.g. stage2.q.error")
    h.add_argument("--where", action="append", metavar="COLUMN=VALUE",
                   help="only the rows with this value (repeatable)")
    return p


def _engines(sweep):
    found = set()
    for run in sweep.runs:
        found.add(dict(list(run) + list(sweep.options)).get("engine", "builtin"))
    return sorted(str(e) for e in found)


def _log(text):
    print(text, file=sys.stderr, flush=True)


class Plan:
    """A sweep ready to run: its file, columns, reference runs, this machine's identity, tasks."""

    def __init__(self, path):
        self.sweep = sweepfile.load(path)
        try:
            self.columns = rows.columns(self.sweep.parameters(), self.sweep.stages)
        except ValueError as e:
            raise UsageError("%s: %s" % (path, e))
        self.references = workercheck.reference_tasks(self.sweep, _engines(self.sweep))
        self.mine = workercheck.identity(self.references)
        for ref in self.mine["references"]:
            if ref["row"].get("error"):
                raise SweepError("the reference run (%s) fails on this machine: %s"
                                 % (ref["row"]["key"], ref["row"]["error"]))
        self.tasks = plan.make_tasks(self.sweep, self.mine["references"][0]["row"]["block_sha256"])

    def executor(self, jobs=None, scheduler=None):
        if scheduler:
            return DaskExecutor(scheduler, self.references, self.mine, _log)
        return LocalExecutor(jobs or len(os.sched_getaffinity(0)))


def run(path, jobs=None, scheduler=None, quiet=False):
    """Runs (or resumes) a sweep; returns its executor (which knows where the runs went)."""
    p = Plan(path)
    results = store.open_results(p.sweep.results, p.columns)
    todo = [t for t in p.tasks if t["key"] not in results.keys]
    resumed = len(p.tasks) - len(todo)
    executor = p.executor(jobs, scheduler)
    progress = Progress(len(todo), quiet)

    def on_row(row):
        results.append(row)
        progress.row(row)

    try:
        if todo:
            executor.run(todo, on_row)
    finally:
        progress.close()
        results.close()
    if not quiet:
        _log(progress.summary(len(p.tasks), resumed, p.sweep.results, executor.describe))
    return executor


def plot(args):
    from dq_sweep import plots
    conditions = plots.parse_where(args.where)
    out = args.out or "%s-%s.png" % (os.path.splitext(args.results)[0], args.z.replace("/", "_"))
    if args.y:
        plots.heat_map(args.results, args.x, args.y, args.z, conditions, out)
    else:
        plots.line_plot(args.results, args.x, args.z, conditions, out)
    return 0


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        if args.command == "run":
            run(args.sweep, args.jobs, args.scheduler, args.quiet)
            return 0
        if args.command == "export":
            from dq_sweep import hdf5
            hdf5.export(args.results, args.hdf5)
            return 0
        if args.command == "report":
            from dq_sweep import plots, report
            report.html_report(args.results, args.x, args.y, args.z, plots.parse_where(args.where), args.html)
            return 0
        return plot(args)
    except UsageError as e:
        _log("dq-sweep: error: %s" % e)
        return 2
    except SweepError as e:
        _log("dq-sweep: error: %s" % e)
        return 1
    except KeyboardInterrupt:
        _log("dq-sweep: interrupted; the finished runs are in the results, run again to resume")
        return 130


if __name__ == "__main__":
    sys.exit(main())
