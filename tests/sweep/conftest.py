"""Fixtures of dq_sweep's tests: the build's programs and blocks (ctest sets
their paths), sweep files in a private folder, and Dask clusters on
127.0.0.1 that are closed at the end of every test, also when it fails."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

CONVERTER_SIM = os.environ["DQ_SWEEP_CONVERTER_SIM"]   # the runs find converter_sim through it
BLOCK = os.environ["DQ_BLOCK_LIBRARY"]
OTHER_BLOCK = os.environ["DQ_OTHER_BLOCK_LIBRARY"]      # another build of the block (the exact sine and cosine)
SEGV_BLOCK = os.environ["DQ_SEGV_BLOCK"]                # crashes at 10 ms of simulated time
HANG_BLOCK = os.environ["DQ_HANG_BLOCK"]                # never returns from a call from 10 ms on

STAR = "* the R-L star of the built-in engine's default\n" + "".join(
    "r%s leg_%s p%s 10\nl%s p%s n 10m\n" % ((x,) * 5) for x in "abc")


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """The test's folder, also the runs' TMPDIR (so that nothing is left elsewhere)."""
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    return tmp_path


@pytest.fixture
def write_sweep(folder):
    def write(text, name="sweep.toml"):
        path = folder / name
        path.write_text(textwrap.dedent(text))
        return str(path)
    return write


def run_cli(*args, timeout=120):
    """python3 -m dq_sweep ARGS, as a user runs it."""
    return subprocess.run([sys.executable, "-m", "dq_sweep"] + list(args), capture_output=True, text=True,
                          timeout=timeout)


def data_lines(path):
    with open(path) as f:
        return f.read().splitlines()[1:]


@pytest.fixture
def cluster(folder):
    """A LocalCluster of two one-thread worker processes on 127.0.0.1."""
    from distributed import LocalCluster
    c = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                     dashboard_address=None, silence_logs=50)
    try:
        yield c
    finally:
        c.close()
        assert c.status.name == "closed"


@pytest.fixture
def extra_worker():
    """extra_worker(address, env, name) starts `dask worker` (this Python's) with an environment of its own."""
    started = []

    def start(address, env, name):
        proc = subprocess.Popen([sys.executable, "-m", "dask", "worker", address, "--nthreads", "1",
                                 "--name", name, "--no-dashboard", "--host", "127.0.0.1"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(proc)
        return proc

    yield start
    for proc in started:
        proc.terminate()
    for proc in started:
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def wait_for(condition, timeout=30, what="a condition"):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)
