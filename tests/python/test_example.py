"""The example closed_loop.py: runs the loop, tracks the references, writes a
PNG, and fails cleanly on bad options and unwritable outputs."""

import os
import subprocess
import sys

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "python", "examples", "closed_loop.py")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run_example(*args):
    return subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True, timeout=300)


def test_closed_loop_tracks_the_references_and_writes_a_png(tmp_path):
    png = tmp_path / "loop.png"
    r = run_example("--duration", "0.3", "--output", str(png))
    assert r.returncode == 0, r.stderr
    with open(png, "rb") as f:
        assert f.read(8) == PNG_SIGNATURE
    assert os.listdir(tmp_path) == ["loop.png"]
    stages = [line.split() for line in r.stdout.splitlines() if line.startswith("       0.")]
    assert len(stages) == 2  # 0-0.2 s and 0.2-0.3 s
    for _, id_ref, id_mean, iq_ref, iq_mean in stages:
        assert abs(float(id_mean) - float(id_ref)) < 0.01
        assert abs(float(iq_mean) - float(iq_ref)) < 0.01


def test_bad_options_and_an_unwritable_output_fail_without_a_file(tmp_path):
    r = run_example("--step=-1e-5", "--output", str(tmp_path / "x.png"))
    assert r.returncode == 2 and "positive" in r.stderr
    r = run_example("--duration", "0.01", "--output", str(tmp_path / "no-such-dir" / "x.png"))
    assert r.returncode != 0 and "x.png" in r.stderr
    assert os.listdir(tmp_path) == []
