"""Where the runs go: local processes (the default) or a Dask cluster.

Both call on_row(row) in the caller's thread as each run ends, in the order
the runs end; the rows do not depend on which executor made them.

LocalExecutor: `jobs` runs at a time, each a converter_sim process started
and waited for by one of `jobs` threads (the runs themselves are processes).

DaskExecutor: a dask.distributed scheduler at `address`. Every worker runs
the reference scenarios first (workercheck.py) and is used only if it
matches this machine; tasks are pinned to the workers that passed, so no
run reaches another. Workers that join later (a restarted one has a new
address) are checked when they appear. A worker that dies takes its running
tasks with it, and Dask runs them again on another worker; a task whose
permitted workers have all gone is submitted again to the ones there are.
At most two tasks per thread of the checked workers are in flight, so a
long sweep holds little in the scheduler.
"""

import collections
import concurrent.futures
import time
import uuid

from dq_sweep import SweepError, rows, runner, workercheck

POLL_S = 0.5
CONNECT_TIMEOUT_S = 30
CHECK_TIMEOUT_S = 300
WAIT_FOR_WORKERS_S = 60  # without any checked worker, how long to wait for one before giving up


class LocalExecutor:
    def __init__(self, jobs):
        self.jobs = jobs
        self.describe = "%d local process%s" % (jobs, "" if jobs == 1 else "es")

    def run(self, tasks, on_row):
        with concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs) as pool:
            futures = [pool.submit(runner.run, t) for t in tasks]
            try:
                for f in concurrent.futures.as_completed(futures):
                    on_row(f.result())
            except BaseException:
                for f in futures:
                    f.cancel()
                raise


def _run_on_worker(task):
    from distributed import get_worker
    return runner.run(task), get_worker().address


def _identity_on_worker(references):
    return workercheck.identity(references)


class DaskExecutor:
    """`mine`: this machine's identity (workercheck.identity); `log(text)` prints a line."""

    def __init__(self, address, references, mine, log, connect_timeout=CONNECT_TIMEOUT_S):
        self.address = address
        self.connect_timeout = connect_timeout
        self.references = references
        self.mine = mine
        self.log = log
        self.describe = "the Dask cluster at %s" % address
        self.allowed = {}     # address -> nthreads
        self.refused = {}     # address -> why
        self.ran_on = collections.Counter()  # address -> runs made there
        self._nthreads = {}
        self._known = {}
        self._asked = -POLL_S

    def _workers(self, client, fresh=False):
        """The scheduler's workers, asked for at most every POLL_S (each asking is a round trip)."""
        now = time.monotonic()
        if fresh or now - self._asked >= POLL_S:
            self._known = client.scheduler_info()["workers"]
            self._asked = now
        return self._known

    def _start_checks(self, client, checking):
        for address, info in self._workers(client).items():
            if address in self.allowed or address in self.refused or address in checking.values():
                continue
            f = client.submit(_identity_on_worker, self.references, key="dq-sweep-check-" + uuid.uuid4().hex,
                              workers=[address], allow_other_workers=False, pure=False)
            checking[f] = address
            self._nthreads[address] = info.get("nthreads", 1)

    def _finish_check(self, f, address):
        try:
            theirs = f.result()
        except Exception as e:  # the worker died, or cannot import dq_sweep
            why = "its check failed: %s: %s" % (type(e).__name__, e)
        else:
            why = workercheck.refusal(self.mine, theirs)
        if why:
            self.refused[address] = why
            self.log("dq-sweep: worker %s refused: %s" % (address, why))
        else:
            self.allowed[address] = self._nthreads.get(address, 1)

    def run(self, tasks, on_row):
        try:
            from distributed import Client, wait
        except ImportError:
            raise SweepError("--scheduler needs dask.distributed (Debian's python3-distributed)")
        try:
            client = Client(self.address, timeout=self.connect_timeout)
        except (OSError, TimeoutError) as e:
            raise SweepError("cannot reach the Dask scheduler at %s: %s" % (self.address, e))
        with client:
            self._run(client, wait, tasks, on_row)

    def _run(self, client, wait, tasks, on_row):
        pending = collections.deque(tasks)
        inflight = {}   # future -> (task, permitted addresses)
        checking = {}   # future -> address
        lonely_since = None
        while pending or inflight:
            self._start_checks(client, checking)
            if not self.allowed and checking:
                _wait(wait, list(checking), CHECK_TIMEOUT_S, "ALL_COMPLETED")
            for f in [f for f in checking if f.done()]:
                self._finish_check(f, checking.pop(f))
            live = set(self._workers(client))
            for address in list(self.allowed):
                if address not in live:
                    del self.allowed[address]
            for f, address in list(checking.items()):
                if address not in live:  # died during its check
                    f.cancel()
                    del checking[f]
            if not self.allowed:
                lonely_since = lonely_since or time.monotonic()
                if not checking and live and live <= set(self.refused):
                    raise SweepError("no worker of %s passed the worker check:\n  %s" % (
                        self.address, "\n  ".join("%s: %s" % kv for kv in sorted(self.refused.items()))))
                if time.monotonic() - lonely_since > WAIT_FOR_WORKERS_S:
                    raise SweepError("no worker at %s has passed the worker check for %d s (%d there, %d refused)"
                                     % (self.address, WAIT_FOR_WORKERS_S, len(live), len(self.refused)))
                time.sleep(POLL_S)
                continue
            lonely_since = None
            # Tasks whose permitted workers have all gone: submit them again.
            for f, (task, permitted) in list(inflight.items()):
                if not (permitted & set(self.allowed)) and not f.done():
                    f.cancel()
                    del inflight[f]
                    pending.appendleft(task)
            capacity = 2 * sum(self.allowed.values())
            while pending and len(inflight) < capacity:
                task = pending.popleft()
                permitted = set(self.allowed)
                f = client.submit(_run_on_worker, task, key="dq-sweep-run-%s-%s" % (task["key"], uuid.uuid4().hex),
                                  workers=sorted(permitted), allow_other_workers=False, pure=False)
                inflight[f] = (task, permitted)
            _wait(wait, list(inflight), POLL_S, "FIRST_COMPLETED")
            done = [f for f in inflight if f.done()]
            finished = [f for f in done if f.status == "finished"]
            for f, (row, address) in zip(finished, client.gather(finished) if finished else []):
                del inflight[f]
                self.ran_on[address] += 1
                on_row(row)
            for f in done:
                if f not in inflight:
                    continue
                task, _ = inflight.pop(f)
                if f.status == "cancelled":
                    pending.appendleft(task)
                else:
                    error = f.exception()
                    on_row(rows.error_row(task["key"], task["params"], "the run was lost on the cluster: %s: %s"
                                          % (type(error).__name__, error)))


def _wait(wait, futures, timeout, how):
    try:
        wait(futures, timeout=timeout, return_when=how)
    except TimeoutError:
        pass
