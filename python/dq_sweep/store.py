"""The results file: CSV, one header line, one line per run, appended as each run ends.

Each row is one write() of one whole line to a file opened for appending,
so that a sweep killed at any moment keeps every finished row; a line cut
short by a kill during that write (a last line without its line break) is
dropped when the sweep is run again, and that run made again. A new file
appears only with its first row (header and row written to a temporary file
beside it and renamed), so a sweep that fails before any run ends leaves no
file behind. Cells never hold a line break (runner.py joins message lines).

One dq-sweep at a time writes a results file: while it is open, the process
holds a name in Linux's abstract socket namespace made from the file's
path, which the kernel releases when the process ends, however it ends; a
second dq-sweep on this machine is refused. (Two machines writing one file
on a shared file system are not caught.)
"""

import csv
import hashlib
import io
import os
import socket
import tempfile

from dq_sweep import SweepError
from dq_sweep import rows as rows_mod


def _line(cells):
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerow(cells)
    return out.getvalue().encode("utf-8")


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        n = os.write(fd, view)
        view = view[n:]


def _hold(path):
    """The socket whose name says that this process writes `path`; SweepError if another does."""
    name = hashlib.sha256(os.path.realpath(path).encode()).hexdigest()
    holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        holder.bind("\0dq-sweep-results-" + name)
    except OSError:
        holder.close()
        raise SweepError("another dq-sweep on this machine is writing the results %s: wait for it to end" % path)
    return holder


class CsvStore:
    def __init__(self, path, columns):
        self.path = path
        self.columns = list(columns)
        self.keys = set()
        self._fd = None
        self._holder = _hold(path)
        try:
            if os.path.exists(path):
                self._read_existing()
        except BaseException:
            self.close()
            raise

    def _read_existing(self):
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise SweepError("cannot read the results %s: %s" % (self.path, e.strerror or e))
        end = data.rfind(b"\n") + 1
        if end < len(data):
            # The last line was cut short by a kill: its run is made again.
            os.truncate(self.path, end)
            data = data[:end]
        lines = data.decode("utf-8", "replace").splitlines()
        if not lines:
            raise SweepError("the results %s are empty, not a results file of dq-sweep: remove it or name another"
                             % self.path)
        header = next(csv.reader([lines[0]]))
        if header != self.columns:
            raise SweepError("the results %s have other columns than this sweep makes (made by another sweep "
                             "file, or another stages =?): name another results file" % self.path)
        for cells in csv.reader(lines[1:]):
            if cells:
                self.keys.add(cells[0])
        self._open()

    def _open(self):
        try:
            self._fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
        except OSError as e:
            raise SweepError("cannot append to the results %s: %s" % (self.path, e.strerror or e))

    def _create(self, first):
        directory = os.path.dirname(os.path.abspath(self.path))
        fd, temp = tempfile.mkstemp(prefix=".dq-sweep-", dir=directory)
        try:
            _write_all(fd, _line(self.columns) + first)
            os.fchmod(fd, 0o666 & ~_umask())
            os.close(fd)
            fd = None
            os.rename(temp, self.path)
        except BaseException:
            if fd is not None:
                os.close(fd)
            os.unlink(temp)
            raise
        self._open()

    def append(self, row):
        line = _line(rows_mod.row_cells(row, self.columns))
        if self._fd is None:
            self._create(line)
        else:
            _write_all(self._fd, line)
        self.keys.add(row["key"])

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None
        if self._holder is not None:
            self._holder.close()
            self._holder = None


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def open_results(path, columns):
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise SweepError("the folder of the results %s does not exist" % path)
    return CsvStore(path, columns)


def read_rows(path):
    """The rows of a results file as dicts of values (rows.parse_cell)."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.reader(f)
            header = next(reader, None)
            if not header or header[0] != "key":
                raise SweepError("%s is not a results file of dq-sweep (its first column is not key)" % path)
            return header, [dict(zip(header, map(rows_mod.parse_cell, cells))) for cells in reader if cells]
    except OSError as e:
        raise SweepError("cannot read the results %s: %s" % (path, e.strerror or e))
