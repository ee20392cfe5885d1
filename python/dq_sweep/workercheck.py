"""The worker check: one reference scenario per engine, on the client and on every worker.

A worker is used only if its reference rows equal the client's cell for
cell, JSON digest included. Where they differ, the refusal says why: another
block (its SHA-256), another converter_sim (its version and SHA-256), the
block or converter_sim at another path (the JSON names the block's path, so
its digest would differ), another dq_sweep (the same JSON, another row), or,
with the same block and converter_sim, other bits: the processor or the C
library's sine and cosine give other results (docs/sweeps.md recommends the
block built with -DDQ_SINCOS=exact for clusters).
"""

import os

from dq_sweep import plan, runner

# Short: a worker check costs one reference run per engine on each worker.
REFERENCE_DURATION = {"builtin": 0.02, "ngspice": 0.002}


def reference_tasks(sweep, engines):
    """The reference scenario of each engine, with the sweep's shared block and converter_sim."""
    shared = dict(sweep.options)
    tasks = []
    for engine in engines:
        params = [("engine", engine), ("duration", REFERENCE_DURATION.get(engine, 0.002))]
        args = []
        for name, value in params:
            args += plan.option_args(name, value)
        if "block" in shared:
            params.append(("block", shared["block"]))
            args += plan.option_args("block", sweep.resolve(shared["block"]))
        tasks.append({"key": "reference-" + engine, "params": params, "args": args, "expect": {},
                      "converter_sim": sweep.converter_sim, "timeout": 120.0, "stages": 3})
    return tasks


def identity(tasks):
    """What this machine gives for the reference tasks: run here, on the client or a worker."""
    program = runner.find_converter_sim(tasks[0]["converter_sim"]) if tasks else None
    real = os.path.realpath(program) if program else None
    out = {"converter_sim": real, "converter_sim_sha256": plan.file_sha256(real) if real else None,
           "references": []}
    for task in tasks:
        row, doc = runner.run_with_json(task)
        version = doc["program"]["version"] if doc else None
        block_path = doc["block"]["path"] if doc else None
        out["references"].append({"row": row, "version": version, "block_path": block_path})
    return out


def refusal(mine, theirs):
    """None if a worker's identity matches the client's, else why not (one sentence)."""
    reasons = []
    for m, t in zip(mine["references"], theirs["references"]):
        engine = m["row"]["key"].replace("reference-", "")
        if t["row"].get("error"):
            return "its reference run (%s engine) fails: %s" % (engine, t["row"]["error"])
        if theirs["converter_sim_sha256"] != mine["converter_sim_sha256"] or t["version"] != m["version"]:
            reasons.append("another converter_sim (version %s, SHA-256 %s; here version %s, %s)"
                           % (t["version"], theirs["converter_sim_sha256"], m["version"],
                              mine["converter_sim_sha256"]))
        if t["row"]["block_sha256"] != m["row"]["block_sha256"]:
            reasons.append("another block (SHA-256 %s; here %s)" % (t["row"]["block_sha256"],
                                                                   m["row"]["block_sha256"]))
        if reasons:
            return "it has " + " and ".join(reasons)
        if t["block_path"] != m["block_path"]:
            return ("its block is at another path (%s; here %s), which the summary JSON and its digest name: "
                    "install the same way on every machine" % (t["block_path"], m["block_path"]))
        if t["row"]["json_sha256"] != m["row"]["json_sha256"]:
            return ("with the same block and converter_sim its %s reference run gives other bits (JSON digest "
                    "%s; here %s): its processor or C library computes other sines and cosines; build the "
                    "block with -DDQ_SINCOS=exact for clusters" % (engine, t["row"]["json_sha256"],
                                                                   m["row"]["json_sha256"]))
        if t["row"] != m["row"]:
            return "its dq_sweep makes other rows from the same JSON (another dq_sweep version)"
    return None
