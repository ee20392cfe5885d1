"""The progress bar (tqdm, with a time estimate) and the closing summary."""

import sys
import time

from dq_sweep import SweepError


class Progress:
    def __init__(self, total, quiet, stream=None):
        self.stream = stream or sys.stderr
        self.quiet = quiet
        self.made = 0
        self.failed = 0
        self.started = time.monotonic()
        self._bar = None
        if not quiet and total:
            try:
                from tqdm import tqdm
            except ImportError:
                raise SweepError("the progress bar needs Debian's python3-tqdm (or run with --quiet)")
            self._bar = tqdm(total=total, unit="run", file=self.stream, dynamic_ncols=True, smoothing=0.1)

    def row(self, row):
        self.made += 1
        if row.get("error"):
            self.failed += 1
        if self._bar is not None:
            self._bar.set_postfix(failed=self.failed, refresh=False)
            self._bar.update(1)

    def close(self):
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def summary(self, total, resumed, results, where):
        wall = time.monotonic() - self.started
        return ("dq-sweep: %d runs: %d made (%d failed), %d resumed from %s; %.1f s wall time on %s"
                % (total, self.made, self.failed, resumed, results, wall, where))
