"""dq_sweep: parameter sweeps of converter_sim.

A sweep file (TOML) names the axes, the options every run shares and the
results file; every run is one `converter_sim --summary-json` in a private
temporary folder and becomes one flat row of the results (CSV), appended as
the run ends. Runs go to local processes or to a Dask cluster; the rows are
the same bit for bit whatever runs them. `dq-sweep run SWEEP.toml`,
`dq-sweep plot RESULTS ...`; docs/sweeps.md.
"""

__all__ = ["SweepError", "UsageError"]


class SweepError(Exception):
    """A sweep that cannot start or go on: the message says why."""


class UsageError(SweepError):
    """A bad sweep file or command line (exit status 2)."""
