"""One run: converter_sim --quiet --summary-json in a private temporary folder.

The run's folder is its working directory and holds the JSON; it is removed
afterwards whatever happened. A run that fails (converter_sim's non-zero exit,
a signal, the sweep's timeout, a summary that cannot be read, an input that
is not the file the sweep was keyed with) gives an error row with the
message; nothing raises.

The sweep's timeout is handed to converter_sim (--timeout), which stops its
run and says where it was; the runner's own kill, BACKSTOP_S later, is for a
converter_sim that does not end. Either makes an error row.
"""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import tempfile

from dq_sweep import rows

JSON_NAME = "summary.json"
MESSAGE_LIMIT = 2000  # characters of converter_sim's error output kept in a row
BACKSTOP_S = 30.0     # after the sweep's timeout: the runner kills a converter_sim that has not ended


def find_converter_sim(path=None):
    """The converter_sim to run: the sweep's, else $DQ_SWEEP_CONVERTER_SIM, else PATH's."""
    return path or os.environ.get("DQ_SWEEP_CONVERTER_SIM") or shutil.which("converter_sim")


def _message(stderr):
    text = stderr.decode("utf-8", "replace")
    lines = [ln.strip() for ln in text.splitlines() if ln.strip()]
    message = "; ".join(lines)
    if len(message) > MESSAGE_LIMIT:
        message = message[:MESSAGE_LIMIT] + " ..."
    return message


def _failure(proc):
    message = _message(proc.stderr)
    if proc.returncode < 0:
        try:
            name = signal.Signals(-proc.returncode).name
        except ValueError:
            name = "signal %d" % -proc.returncode
        what = "converter_sim was killed by %s" % name
        return what + (": " + message if message else "")
    return message or "converter_sim exited with status %d and no message" % proc.returncode


def _check_inputs(row, expect):
    """An error message if converter_sim read other inputs than the sweep keyed the run with."""
    for name, column in (("block", "block_sha256"), ("netlist", "netlist_sha256"),
                         ("power-stage", "power_stage_sha256")):
        want = expect.get(name)
        if want and row.get(column) != want:
            return ("converter_sim read a %s whose SHA-256 is %s, not the %s this run's key was made with "
                    "(another file at that path on this machine?)" % (name, row.get(column), want))
    return None


def run(task):
    """The row of one task (plan.py); never raises for a failed run."""
    return run_with_json(task)[0]


def _error(key, params, message):
    return rows.error_row(key, params, message), None


def run_with_json(task):
    """(row, the parsed summary JSON or None)."""
    key, params = task["key"], task["params"]
    program = find_converter_sim(task.get("converter_sim"))
    if not program:
        return _error(key, params, "no converter_sim: not on PATH, and neither the sweep file "
                                           "nor DQ_SWEEP_CONVERTER_SIM names one")
    with tempfile.TemporaryDirectory(prefix="dq-sweep-") as folder:
        argv = [program, "--quiet", "--summary-json", JSON_NAME] + list(task["args"])
        timeout = task.get("timeout")
        if timeout:
            argv += ["--timeout", repr(float(timeout))]
        try:
            proc = subprocess.run(argv, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout + BACKSTOP_S if timeout else None)
        except subprocess.TimeoutExpired:
            return _error(key, params, "the run took longer than the sweep's timeout of %g s "
                                               "and was stopped" % task["timeout"])
        except OSError as e:
            return _error(key, params, "cannot start %s: %s" % (program, e.strerror or e))
        if proc.returncode != 0:
            return _error(key, params, _failure(proc))
        try:
            with open(os.path.join(folder, JSON_NAME), "rb") as f:
                text = f.read()
        except OSError as e:
            return _error(key, params, "converter_sim succeeded but wrote no summary JSON: %s"
                                               % (e.strerror or e))
    digest = hashlib.sha256(text).hexdigest()
    try:
        doc = json.loads(text)
        row = rows.flatten(doc, key, params, task["stages"], digest)
    except (ValueError, rows.SummaryError) as e:
        return _error(key, params, "the summary JSON cannot be read: %s" % e)
    mismatch = _check_inputs(row, task.get("expect", {}))
    if mismatch:
        return _error(key, params, mismatch)
    return row, doc
