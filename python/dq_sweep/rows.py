"""One run's summary JSON as one flat row of the results.

The columns are fixed for a sweep: its parameters (every option of a run,
in the sweep's order), what identifies the run and its program, and the
figures of the first `stages` stages. A run with fewer stages leaves the
cells of the others empty; `stages` holds how many the run had. An error
row has its parameters, its key and its message, and nothing else.

Cell values: int, float, str, bool or None (an empty cell: a figure that
does not exist, null in the JSON). `cell_text` writes floats as the shortest
text that reads back to the same double.
"""

import math

# The layout of converter_sim's --summary-json that this module reads.
SCHEMA_VERSION = 1

IDENTITY = ["key"]
RUN = [
    "error",
    "version",
    "block_sha256",
    "netlist_sha256",
    "json_sha256",
    "ngspice_version",
    "block_calls",
    "end_time_s",
    "accepted_points",
    "breakpoints",
    "source_evaluations",
    "power_stage_sha256",
    "gate_edges",
    "dropped_pulses",
    "reltol",
    "stages",
    "stages_not_summarised",
]
# With a power stage: the DC link over each stage (empty cells without one).
DC_LINK_FIGURES = ["mean_v", "ripple_pp_v", "min_v", "midpoint_drift_mean_v", "midpoint_drift_max_v"]
AXIS_FIGURES = ["ref", "step", "mean", "error", "ripple_pp", "overshoot_percent", "settling_s",
                "settling_state", "settling_band", "average_ripple_pp"]
STAGE_FIGURES = (["start_s", "end_s"] + ["%s.%s" % (axis, f) for axis in "dq" for f in AXIS_FIGURES]
                 + ["thd_a_percent", "thd_b_percent", "thd_c_percent", "positive_sequence_a",
                    "negative_sequence_a", "saturated", "saturated_share"]
                 + ["dc_link." + f for f in DC_LINK_FIGURES])
UNSETTLED_STATES = ("never_settles", "ripple_exceeds_band")


class SummaryError(Exception):
    """A summary JSON that is not the layout this module reads."""


def stage_columns(n):
    return ["stage%d.%s" % (n, f) for f in STAGE_FIGURES]


def columns(parameters, stages):
    """The columns of a sweep with these parameter names and `stages` stage blocks."""
    clash = sorted(set(parameters) & set(IDENTITY + RUN))
    if clash:
        raise ValueError("parameter names clash with result columns: %s" % ", ".join(clash))
    cols = IDENTITY + list(parameters) + RUN
    for n in range(1, stages + 1):
        cols += stage_columns(n)
    return cols


def _get(doc, *path):
    node = doc
    for name in path:
        if not isinstance(node, dict) or name not in node:
            raise SummaryError("the summary JSON has no %s" % ".".join(path))
        node = node[name]
    return node


def _dc_link_cells(power_stage, n):
    """Stage n's DC-link figures from the power stage's dc_link list (None without a power stage)."""
    if power_stage is None:
        return [None] * len(DC_LINK_FIGURES)
    links = _get(power_stage, "dc_link")
    if not isinstance(links, list):
        raise SummaryError("the summary JSON's power_stage.dc_link is not a list")
    if n > len(links):
        return [None] * len(DC_LINK_FIGURES)
    return [_get(links[n - 1], f) for f in DC_LINK_FIGURES]


def _stage_cells(st):
    cells = [_get(st, "start_s"), _get(st, "end_s")]
    for axis in "dq":
        cells += [_get(st, axis, f) for f in AXIS_FIGURES]
    thd = _get(st, "thd_percent")
    if not isinstance(thd, list) or len(thd) != 3:
        raise SummaryError("the summary JSON's thd_percent is not three figures")
    cells += thd
    cells += [_get(st, f) for f in ("positive_sequence_a", "negative_sequence_a", "saturated", "saturated_share")]
    return cells


def flatten(doc, key, params, stages, json_sha256):
    """The row of one run: `doc` its parsed summary JSON, `params` [(name, value)]."""
    version = doc.get("schema_version") if isinstance(doc, dict) else None
    if version != SCHEMA_VERSION:
        raise SummaryError("the summary JSON has schema_version %s; dq-sweep reads %d (another converter_sim?)"
                           % ("none" if version is None else version, SCHEMA_VERSION))
    engine = _get(doc, "engine")
    run = _get(doc, "run")
    found = _get(doc, "stages")
    power_stage = doc.get("power_stage")
    row = {"key": key}
    row.update(params)
    row.update({
        "error": None,
        "version": _get(doc, "program", "version"),
        "block_sha256": _get(doc, "block", "sha256"),
        "netlist_sha256": _get(doc, "options", "netlist_sha256"),
        "json_sha256": json_sha256,
        "ngspice_version": engine.get("ngspice_version"),
        "block_calls": _get(run, "block_calls"),
        "end_time_s": _get(run, "end_time_s"),
        "accepted_points": engine.get("accepted_points"),
        "breakpoints": engine.get("breakpoints"),
        "source_evaluations": engine.get("source_evaluations"),
        "power_stage_sha256": _get(power_stage, "sha256") if power_stage else None,
        "gate_edges": _get(power_stage, "gate_edges") if power_stage else None,
        "dropped_pulses": _get(power_stage, "dropped_pulses") if power_stage else None,
        "reltol": _get(power_stage, "accuracy", "reltol") if power_stage else None,
        "stages": len(found) + _get(doc, "stages_not_summarised"),
        "stages_not_summarised": _get(doc, "stages_not_summarised"),
    })
    for n in range(1, stages + 1):
        if n <= len(found):
            cells = _stage_cells(found[n - 1]) + _dc_link_cells(power_stage, n)
        else:
            cells = [None] * len(STAGE_FIGURES)
        row.update(zip(stage_columns(n), cells))
    return row


def error_row(key, params, message):
    """The row of a run that failed: its parameters and the message."""
    row = {"key": key}
    row.update(params)
    row["error"] = message
    return row


def cell_text(value):
    """The text of one cell: shortest round-trip floats, true/false, '' for None."""
    if value is None:
        return ""
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, float):
        if math.isnan(value):
            return "nan"
        return repr(value)
    return str(value)


def row_cells(row, cols):
    """The row's cells in column order, as text (absent columns are empty)."""
    return [cell_text(row.get(c)) for c in cols]


def parse_cell(text):
    """A cell's text back to a value: int, float, bool, None or str (for reading results)."""
    if text == "":
        return None
    if text == "true":
        return True
    if text == "false":
        return False
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return text
