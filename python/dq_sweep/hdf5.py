"""The results as HDF5 (pandas and PyTables: Debian's python3-pandas, python3-tables).

An HDF5 file can be lost whole when its writer is killed during a write, so
the CSV stays the results that runs are appended to, and the HDF5 file is a
copy made from it: `dq-sweep export RESULTS.csv OUT.h5`, written beside its
place and renamed, so it appears only whole. One table, key "runs", one
column per CSV column: numbers as float64 or int64 (read with pandas'
round-trip parser, so the doubles are the CSV's; a whole-number column
with empty cells as float64), true/false as bool, everything else as text
(the CSV's cells; so is a true/false column with empty cells); empty cells
are NaN in number columns and "" in text columns.
"""

import os
import tempfile

from dq_sweep import SweepError


def export(csv_path, out):
    try:
        import pandas
        import tables  # noqa: F401  (pandas writes HDF5 through it)
    except ImportError as e:
        raise SweepError("HDF5 needs Debian's python3-pandas and python3-tables (%s)" % e)
    try:
        frame = pandas.read_csv(csv_path, float_precision="round_trip", low_memory=False)
    except (OSError, ValueError) as e:
        raise SweepError("cannot read the results %s: %s" % (csv_path, e))
    if not len(frame.columns) or frame.columns[0] != "key":
        raise SweepError("%s is not a results file of dq-sweep (its first column is not key)" % csv_path)
    for name in frame.columns:
        if frame[name].dtype == object:
            frame[name] = frame[name].map(lambda v: "" if v is None or v != v else
                                          ("true" if v is True else "false" if v is False else str(v)))
    directory = os.path.dirname(os.path.abspath(out))
    fd, temp = tempfile.mkstemp(prefix=".dq-sweep-", suffix=".h5", dir=directory)
    os.close(fd)
    try:
        frame.to_hdf(temp, key="runs", mode="w", format="table", complevel=6, complib="zlib")
        os.chmod(temp, 0o644)
        os.rename(temp, out)
    except BaseException:
        os.unlink(temp)
        raise
    return len(frame)
