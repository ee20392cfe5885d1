"""A sweep's runs as tasks, each with its key.

A task is a plain dict (it travels to Dask workers):
    key        the run's key (below), the first column of its row
    params     [(name, value)] every option of the run, as the sweep file gives it
    args       converter_sim's arguments for them (input files by absolute path)
    expect     {"block": sha256, "netlist": sha256}: what converter_sim must report having read
    converter_sim, timeout, stages   from the sweep file

The key is the SHA-256 of the run's options, the block's SHA-256 and the
SHA-256 of every input file (the file options' and the sweep's `inputs`;
canonical JSON, names sorted), so that a run is made again when any of them
changes, and only then.
"""

import hashlib
import json

from dq_sweep import UsageError


def file_sha256(path):
    """The file's SHA-256, or None if it cannot be read (the run then fails with converter_sim's message)."""
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
    except OSError:
        return None
    return h.hexdigest()


def option_args(name, value):
    """converter_sim's arguments for one option: true is a flag, false leaves it out."""
    if value is True:
        return ["--" + name]
    if value is False:
        return []
    if isinstance(value, float):
        return ["--" + name, repr(value)]
    return ["--" + name, str(value)]


def run_key(params, block_sha256, inputs):
    canonical = json.dumps({"options": sorted([n, v] for n, v in params),
                            "block_sha256": block_sha256, "inputs": inputs},
                           sort_keys=True, separators=(",", ":"), allow_nan=True)
    return hashlib.sha256(canonical.encode()).hexdigest()


def make_tasks(sweep, default_block_sha256):
    """Every run of the sweep as a task. `default_block_sha256`: the block
    converter_sim loads when the run names none (from the reference run)."""
    digests = {}
    tasks = []
    for varying in sweep.runs:
        params = list(varying) + list(sweep.options)
        order = {n: i for i, n in enumerate(sweep.parameters())}
        params.sort(key=lambda p: order[p[0]])
        params = [(n, v) for n, v in params]
        args, inputs, expect = [], {}, {}
        block_sha256 = default_block_sha256
        for name, value in params:
            if name in sweep.file_options and value is not False:
                path = sweep.resolve(value)
                if path not in digests:
                    digests[path] = file_sha256(path)
                if name == "block":
                    block_sha256 = digests[path]
                else:
                    inputs[name] = digests[path]
                if name in ("block", "netlist", "power-stage") and digests[path]:
                    expect[name] = digests[path]
                args += option_args(name, path)
            else:
                args += option_args(name, value)
        for path in sweep.inputs:
            if path not in digests:
                digests[path] = file_sha256(path)
            inputs["file:" + path] = digests[path]
        if "block" not in dict(params) and default_block_sha256:
            expect["block"] = default_block_sha256
        tasks.append({
            "key": run_key(params, block_sha256, inputs),
            "params": params,
            "args": args,
            "expect": expect,
            "converter_sim": sweep.converter_sim,
            "timeout": sweep.timeout,
            "stages": sweep.stages,
        })
    keys = [t["key"] for t in tasks]
    if len(set(keys)) != len(keys):
        raise UsageError("the sweep makes the same run more than once (an axis repeats a value?)")
    return tasks
