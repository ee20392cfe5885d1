"""dq-sweep plot: heat maps and line plots of a results file, with saturated
and unsettled runs marked, and their errors."""

import os

import pytest

from conftest import run_cli
from dq_sweep import plots, store
from dq_sweep import rows as rows_mod

SWEEP = """
    results = "results.csv"
    [options]
    duration = 0.21
    [axes]
    r = [10.0, 50.0]
    l = [0.01, 0.05]
    vdc = [300.0, 600.0]
    [[points]]
    step = 1e-6
    [[points]]
    step = -1.0        # refused: error rows, left out of the pictures
"""


@pytest.fixture
def results(write_sweep, folder):
    r = run_cli("run", write_sweep(SWEEP), "--jobs", "8", "--quiet")
    assert r.returncode == 0, r.stderr
    return str(folder / "results.csv")


def _is_png(path):
    import matplotlib.image
    with open(path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    return matplotlib.image.imread(path).shape


def test_heat_map_marks_saturated_and_unsettled_runs(results, folder):
    out = str(folder / "map.png")
    drawn = plots.heat_map(results, "l", "r", "stage2.q.error", {"vdc": 300.0, "step": 1e-6}, out)
    _, rows = store.read_rows(results)
    picked = [r for r in rows if r["vdc"] == 300.0 and r["step"] == 1e-6]
    assert drawn == {"points": 4, "failed": 0,
                     "saturated": sum(r["stage2.saturated"] is True for r in picked),
                     "unsettled": sum(plots.flags(r, "stage2.q.error")[1] for r in picked)}
    assert drawn["saturated"] >= 1 and drawn["unsettled"] >= 1  # 50 Ohm, 50 mH at 300 V cannot follow
    assert _is_png(out)[0] > 300


def test_the_command_draws_and_names_the_picture_after_the_figure(results, folder):
    r = run_cli("plot", results, "--x", "l", "--y", "r", "--z", "stage1.d.mean", "--where", "vdc=600",
                "--where", "step=1e-06")
    assert r.returncode == 0, r.stderr
    _is_png(str(folder / "results-stage1.d.mean.png"))


def test_line_plot_draws_a_line_for_each_other_combination(results, folder):
    out = str(folder / "line.png")
    drawn = plots.line_plot(results, "r", "stage2.d.error", {"step": 1e-6}, out)
    assert drawn["lines"] == 4 and drawn["points"] == 8  # l x vdc
    _is_png(out)
    drawn = plots.line_plot(results, "r", "stage2.d.error", {}, out)
    assert drawn["failed"] == 8  # the refused step's rows


def test_flags_of_a_stage_or_of_any_stage():
    row = {"stages": 2, "stage1.saturated": True, "stage2.saturated": False,
           "stage1.d.settling_state": "settled", "stage1.q.settling_state": "settled",
           "stage2.d.settling_state": "ripple_exceeds_band", "stage2.q.settling_state": "settled"}
    assert plots.flags(row, "stage1.d.mean") == (True, False)
    assert plots.flags(row, "stage2.d.mean") == (False, True)
    assert plots.flags(row, "block_calls") == (True, True)


@pytest.mark.parametrize("args, message", [
    (["--x", "l", "--y", "r", "--z", "stage1.d.mean"], "vdc also varies: pick one value of each with --where (e.g. --where vdc=300)"),
    (["--x", "l", "--y", "ohms", "--z", "stage1.d.mean"], "has no column ohms"),
    (["--x", "l", "--z", "stage1.d.mean", "--where", "vdc"], "--where takes COLUMN=VALUE"),
])
def test_a_picture_that_cannot_be_drawn_is_refused(results, folder, args, message):
    before = sorted(os.listdir(folder))
    r = run_cli("plot", results, *args)
    assert r.returncode == 2 and message in r.stderr, r.stderr
    assert sorted(os.listdir(folder)) == before


def test_report_page_holds_every_cell_its_value_and_a_link_to_its_run(results, folder):
    import html as html_mod
    import re
    out = folder / "map.html"
    r = run_cli("report", results, "--html", str(out), "--x", "l", "--y", "r", "--z", "stage2.q.error",
                "--where", "vdc=300", "--where", "step=1e-06")
    assert r.returncode == 0, r.stderr
    page = out.read_text(encoding="utf-8")
    assert "default-src 'none'" in page and "<script" not in page and "http" not in page.replace("http-equiv", "")
    _, rows = store.read_rows(results)
    picked = [row for row in rows if row["vdc"] == 300.0 and row["step"] == 1e-6]
    cells = re.findall(r'<td class="([^"]*)" style="[^"]*" title="([^"]*)"><a href="#run-(\d+)">', page)
    assert len(cells) == len(picked) == 4
    runs = {n: (html_mod.unescape(key), html_mod.unescape(options)) for n, key, options in
            re.findall(r'<tr id="run-(\d+)"><td>\d+</td><td><code>([^<]*)</code></td><td>([^<]*)</td>', page)}
    for row in picked:
        hover = "l=%g, r=%g: stage2.q.error = %r" % (row["l"], row["r"], row["stage2.q.error"])
        match = [c for c in cells if html_mod.unescape(c[1]).startswith(hover)]
        assert len(match) == 1, hover
        classes, _, target = match[0]
        assert ("saturated" in classes) == (row["stage2.saturated"] is True)
        key, options = runs[target]  # the cell links to its own run, with its options
        assert key == row["key"]
        assert "l=%g" % row["l"] in options.split(", ") and "r=%g" % row["r"] in options.split(", ")
    bad = run_cli("report", results, "--html", str(folder / "x.html"), "--x", "l", "--y", "r", "--z", "stage1.d.mean")
    assert bad.returncode == 2 and "vdc also varies" in bad.stderr
    assert not (folder / "x.html").exists()


def test_no_rows_of_the_choice(results):
    with pytest.raises(plots.SweepError, match="no row of"):
        plots.heat_map(results, "l", "r", "stage1.d.mean", {"vdc": 1.0}, "x.png")


def test_export_to_hdf5_keeps_every_cell(results, folder):
    import pandas
    out = folder / "results.h5"
    r = run_cli("export", results, str(out))
    assert r.returncode == 0, r.stderr
    frame = pandas.read_hdf(out, "runs")
    header, rows = store.read_rows(results)
    assert list(frame.columns) == header and len(frame) == len(rows) == 16
    for row, (_, cells) in zip(rows, frame.iterrows()):
        for name in header:
            want, got = row[name], cells[name]
            if want is None:
                assert got == "" or got != got, name
            elif isinstance(want, float):
                assert repr(float(got)) == repr(want), name  # the same double, sign of zero included
            elif frame[name].dtype == object:
                assert got == rows_mod.cell_text(want), name  # text: true/false where some cells are empty
            else:
                assert got == want, name
    assert frame["stage1.d.settling_state"].dtype == object and frame["block_calls"].dtype == "float64"
    assert frame["stage1.saturated"].dtype == object  # the refused runs' cells are empty


def test_export_refuses_what_is_not_results(folder):
    (folder / "other.csv").write_text("a,b\n1,2\n")
    r = run_cli("export", str(folder / "other.csv"), str(folder / "x.h5"))
    assert r.returncode == 1 and "not a results file of dq-sweep" in r.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["other.csv"]
