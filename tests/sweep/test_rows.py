"""Row flattening: golden summary JSONs (written by converter_sim) against
their golden rows, the text of a cell, and JSONs that are not the layout."""

import csv
import hashlib
import json
import os

import pytest

from dq_sweep import rows

GOLDEN = os.path.join(os.path.dirname(__file__), "golden")

# name: the parameters the run was made with (the golden row's first cells)
CASES = {
    # two stages, the second too short for its THD (null: empty cells); no stage 3
    "builtin_two_stages": [("vdc", 650.0), ("duration", 0.25)],
    # ngspice's counts, the netlist's SHA-256
    "ngspice_netlist": [("engine", "ngspice"), ("netlist", "unbalanced.cir"), ("duration", 0.005)],
    # whole-number parameters stay whole; saturated stages that never settle
    "saturated": [("r", 50), ("l", 0.05), ("vdc", 300), ("duration", 0.21)],
    # a power stage: its SHA-256, gate edges, reltol and the DC link per stage
    "power_stage_npc": [("engine", "ngspice"), ("power-stage", "npc.cir"), ("topology", "npc"), ("duration", 0.21)],
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_golden_json_gives_golden_row(name):
    with open(os.path.join(GOLDEN, name + ".json"), "rb") as f:
        text = f.read()
    with open(os.path.join(GOLDEN, name + ".row.csv"), newline="") as f:
        header, golden = list(csv.reader(f))
    params = CASES[name]
    cols = rows.columns([n for n, _ in params], 3)
    assert cols == header
    row = rows.flatten(json.loads(text), "key-" + name, params, 3, hashlib.sha256(text).hexdigest())
    assert rows.row_cells(row, cols) == golden
    # Every number reads back to the JSON's double.
    doc = json.loads(text)
    stage1 = dict(zip(header, golden))
    assert float(stage1["stage1.d.mean"]) == doc["stages"][0]["d"]["mean"]
    assert float(stage1["end_time_s"]) == doc["run"]["end_time_s"]


@pytest.mark.parametrize("value, text", [
    (0.1, "0.1"), (1e-06, "1e-06"), (-0.0, "-0.0"), (5.0, "5.0"), (5, "5"),
    (1.7976931348623157e308, "1.7976931348623157e+308"), (0.20000099999999998, "0.20000099999999998"),
    (5e-324, "5e-324"), (True, "true"), (False, "false"), (None, ""), ("ngspice", "ngspice"),
])
def test_cell_text_is_shortest_round_trip(value, text):
    assert rows.cell_text(value) == text
    back = rows.parse_cell(text)
    assert back == value and type(back) is type(value)
    if isinstance(value, float):
        assert repr(back) == repr(value)  # -0.0 keeps its sign


def _doc():
    with open(os.path.join(GOLDEN, "builtin_two_stages.json")) as f:
        return json.load(f)


@pytest.mark.parametrize("change, message", [
    (lambda d: d.pop("schema_version"), "schema_version none; dq-sweep reads 1"),
    (lambda d: d.update(schema_version=2), "schema_version 2; dq-sweep reads 1"),
    (lambda d: d["stages"][0]["q"].pop("mean"), "has no q.mean"),
    (lambda d: d.pop("run"), "has no run"),
    (lambda d: d["stages"][0].update(thd_percent=[1.0]), "thd_percent is not three figures"),
])
def test_a_summary_of_another_layout_is_refused(change, message):
    d = _doc()
    change(d)
    with pytest.raises(rows.SummaryError, match=message.replace("(", r"\(")):
        rows.flatten(d, "k", [], 3, "digest")


def test_more_stages_than_columns_are_counted():
    d = _doc()
    row = rows.flatten(d, "k", [], 1, "digest")
    assert row["stages"] == 2 and "stage2.d.mean" not in row
    d["stages_not_summarised"] = 5
    assert rows.flatten(d, "k", [], 3, "digest")["stages"] == 7


def test_parameters_may_not_take_a_result_column_name():
    with pytest.raises(ValueError, match="json_sha256"):
        rows.columns(["r", "json_sha256"], 1)


def _identity(**change):
    row = {"key": "reference-builtin", "error": None, "block_sha256": "b" * 64, "json_sha256": "j" * 64,
           "stage1.d.mean": 0.5}
    ref = {"row": dict(row, **change.pop("row", {})), "version": change.pop("version", "1.0.0"),
           "block_path": change.pop("block_path", "/usr/lib/x/dq_current_block/libdq_current_block.so")}
    return {"converter_sim": "/usr/lib/x/dq_current_block/converter_sim",
            "converter_sim_sha256": change.pop("program", "p" * 64), "references": [ref]}


@pytest.mark.parametrize("theirs, why", [
    (_identity(), None),
    (_identity(program="q" * 64), "it has another converter_sim (version 1.0.0, SHA-256 " + "q" * 64),
    (_identity(version="1.1.0"), "it has another converter_sim (version 1.1.0"),
    (_identity(row={"block_sha256": "c" * 64}), "it has another block (SHA-256 " + "c" * 64 + "; here " + "b" * 64),
    (_identity(program="q" * 64, row={"block_sha256": "c" * 64}),
     "it has another converter_sim (version 1.0.0, SHA-256 %s; here version 1.0.0, %s) and another block (SHA-256 %s"
     % ("q" * 64, "p" * 64, "c" * 64)),
    (_identity(block_path="/opt/x/libdq_current_block.so"), "its block is at another path (/opt/x/"),
    (_identity(row={"json_sha256": "k" * 64}), "with the same block and converter_sim its builtin reference run "
                                               "gives other bits"),
    (_identity(row={"stage1.d.mean": 0.25}), "its dq_sweep makes other rows from the same JSON"),
    (_identity(row={"error": "no converter_sim: not on PATH"}), "its reference run (builtin engine) fails: no "),
])
def test_the_worker_check_says_why_a_worker_is_refused(theirs, why):
    from dq_sweep import workercheck
    got = workercheck.refusal(_identity(), theirs)
    if why is None:
        assert got is None
    else:
        assert got is not None and why in got, got
    if why and "other bits" in why:
        assert got.endswith("build the block with -DDQ_SINCOS=exact for clusters")
