#!/usr/bin/python3
"""Folder-level includes of host/ against the layer order.

Usage: check_host_folders.py HOST_DIR

Every "host/<layer>/..." include in a file of host/<folder>/ must name the
folder itself or a layer below it; builtin and ngspice never see each other.
Prints each include that breaks the order and exits 1, so that a folder
cycle cannot form even where the build's include roots would let it.
"""
import pathlib
import re
import sys

ORDER = ["system", "config", "trace", "converter", "port", "analysis",
         "output", "builtin", "ngspice", "app"]
RANK = {name: i for i, name in enumerate(ORDER)}
RANK["ngspice"] = RANK["builtin"]  # side by side
INCLUDE = re.compile(r'^\s*#\s*include\s+"host/([^/"]+)/')


def offences(host_dir):
    for path in sorted(host_dir.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(host_dir).parts[0]
        if folder not in RANK:
            yield f"{path}: folder '{folder}' is not a layer ({', '.join(ORDER)})"
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            used = match.group(1)
            if used == folder:
                continue
            if used not in RANK:
                yield f"{path}:{number}: includes host/{used}/, which is not a layer"
            elif RANK[used] >= RANK[folder]:
                yield f"{path}:{number}: host/{folder}/ includes host/{used}/, a layer above or beside it"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    found = list(offences(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
