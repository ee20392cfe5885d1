"""Pictures of a results file: a heat map of a figure over two parameters, or
a line plot over one; saturated and unsettled runs are marked.

Rows with an error are left out (counted in the title). The rows drawn must
give one value per point: where another parameter varies, --where picks one
of its values, or (line plot) each combination gets a line of its own.
"""

import os
import tempfile

from dq_sweep import SweepError, UsageError
from dq_sweep import rows as rows_mod
from dq_sweep import store


def parameter_columns(header):
    """The parameter columns of a results header: between key and error."""
    return header[1:header.index("error")] if "error" in header else []


def _stage_of(column):
    if column.startswith("stage") and "." in column:
        n = column[len("stage"):column.index(".")]
        if n.isdigit():
            return int(n)
    return None


def flags(row, z):
    """(saturated, unsettled) of a row: of z's stage if z is a stage's figure, else of any stage."""
    stage = _stage_of(z)
    count = row.get("stages") or 0
    numbers = [stage] if stage else range(1, count + 1)
    saturated = any(row.get("stage%d.saturated" % n) is True for n in numbers)
    unsettled = any(row.get("stage%d.%s.settling_state" % (n, a)) in rows_mod.UNSETTLED_STATES
                    for n in numbers for a in "dq")
    return saturated, unsettled


def parse_where(items):
    where = {}
    for item in items or []:
        name, sep, value = item.partition("=")
        if not sep or not name:
            raise UsageError("--where takes COLUMN=VALUE, not %r" % item)
        where[name] = rows_mod.parse_cell(value)
    return where


def select(path, x, y, z, where):
    header, all_rows = store.read_rows(path)
    for name in [x, y, z] + list(where):
        if name is not None and name not in header:
            raise UsageError("%s has no column %s (parameters: %s)" % (path, name, ", ".join(parameter_columns(header))))
    picked = [r for r in all_rows if all(r.get(k) == v for k, v in where.items())]
    if not picked:
        raise SweepError("no row of %s has %s" % (path, ", ".join("%s=%s" % kv for kv in where.items())))
    good = [r for r in picked if not r.get("error")]
    return header, good, len(picked) - len(good)


def _others(header, rows, fixed):
    """The parameters other than `fixed` that vary among `rows`."""
    return [p for p in parameter_columns(header) if p not in fixed and len({repr(r.get(p)) for r in rows}) > 1]


def _publish(fig, out):
    directory = os.path.dirname(os.path.abspath(out))
    fd, temp = tempfile.mkstemp(prefix=".dq-sweep-", suffix=".png", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            fig.savefig(f, format="png", dpi=110)
        os.chmod(temp, 0o644)
        os.rename(temp, out)
    except BaseException:
        os.unlink(temp)
        raise


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _label(v):
    return "%g" % v if isinstance(v, float) else str(v)


def heat_map(path, x, y, z, where, out):
    header, good, failed = select(path, x, y, z, where)
    others = _others(header, good, {x, y})
    if others:
        raise UsageError("%s also var%s: pick one value of each with --where (e.g. --where %s=%s)"
                         % (", ".join(others), "ies" if len(others) == 1 else "y", others[0],
                            _label(min((r.get(others[0]) for r in good), key=_sort_key))))
    xs = sorted({r[x] for r in good}, key=_sort_key)
    ys = sorted({r[y] for r in good}, key=_sort_key)
    import numpy as np
    grid = np.full((len(ys), len(xs)), np.nan)
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(max(6, 0.6 * len(xs) + 3), max(4.5, 0.45 * len(ys) + 2.5)))
    marks = {"saturated": [], "unsettled": []}
    for r in good:
        i, j = ys.index(r[y]), xs.index(r[x])
        value = r.get(z)
        grid[i, j] = value if isinstance(value, (int, float)) and not isinstance(value, bool) else np.nan
        saturated, unsettled = flags(r, z)
        if saturated:
            marks["saturated"].append((j, i))
        if unsettled:
            marks["unsettled"].append((j, i))
    image = ax.imshow(np.ma.masked_invalid(grid), origin="lower", aspect="auto", cmap="viridis")
    fig.colorbar(image, ax=ax, label=z)
    if len(xs) * len(ys) <= 300:
        for i in range(len(ys)):
            for j in range(len(xs)):
                if not np.isnan(grid[i, j]):
                    shade = sum(image.cmap(image.norm(grid[i, j]))[:3]) / 3
                    ax.text(j, i, "%.3g" % grid[i, j], ha="center", va="center", fontsize=7,
                            color="black" if shade > 0.5 else "white")
    from matplotlib.patches import Rectangle
    for n, (j, i) in enumerate(marks["saturated"]):
        ax.add_patch(Rectangle((j - 0.45, i - 0.45), 0.9, 0.9, fill=False, edgecolor="red", linewidth=1.8,
                               label="saturated" if n == 0 else None))
    if marks["unsettled"]:
        ax.scatter([j + 0.3 for j, _ in marks["unsettled"]], [i + 0.28 for _, i in marks["unsettled"]],
                   marker="o", s=28, color="darkorange", edgecolors="black", linewidths=0.5,
                   label="never settles / ripple > band")
    ax.set_xticks(range(len(xs)), [_label(v) for v in xs], rotation=45 if len(xs) > 8 else 0)
    ax.set_yticks(range(len(ys)), [_label(v) for v in ys])
    ax.set_xlabel(x)
    ax.set_ylabel(y)
    ax.set_title(_title(z, where, failed))
    if marks["saturated"] or marks["unsettled"]:
        ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.12), ncol=2, fontsize=8)
    fig.tight_layout()
    _publish(fig, out)
    plt.close(fig)
    return {"points": len(good), "failed": failed, "saturated": len(marks["saturated"]),
            "unsettled": len(marks["unsettled"])}


def line_plot(path, x, z, where, out):
    header, good, failed = select(path, x, None, z, where)
    others = _others(header, good, {x})
    groups = {}
    for r in good:
        groups.setdefault(tuple(r.get(p) for p in others), []).append(r)
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 4.5))
    labelled = set()
    marked = {"saturated": 0, "never settles / ripple > band": 0}
    for combo, members in sorted(groups.items(), key=lambda kv: [_sort_key(v) for v in kv[0]]):
        members.sort(key=lambda r: _sort_key(r[x]))
        label = ", ".join("%s=%s" % (p, _label(v)) for p, v in zip(others, combo)) or z
        ax.plot([r[x] for r in members], [r.get(z) for r in members], marker=".", label=label)
        for r in members:
            saturated, unsettled = flags(r, z)
            for flag, style, name in ((saturated, dict(marker="s", color="red"), "saturated"),
                                      (unsettled, dict(marker="o", color="orange"), "never settles / ripple > band")):
                if flag:
                    marked[name] += 1
                    ax.plot([r[x]], [r.get(z)], linestyle="none", markerfacecolor="none", markersize=10,
                            label=None if name in labelled else name, **style)
                    labelled.add(name)
    ax.set_xlabel(x)
    ax.set_ylabel(z)
    ax.set_title(_title(z, where, failed))
    ax.grid(True, alpha=0.3)
    if len(groups) <= 12 or labelled:
        handles, labels = ax.get_legend_handles_labels()
        order = sorted(range(len(labels)), key=lambda k: labels[k] in marked)  # the lines, then the marks
        ax.legend([handles[k] for k in order], [labels[k] for k in order], fontsize=7)
    fig.tight_layout()
    _publish(fig, out)
    plt.close(fig)
    return {"points": len(good), "failed": failed, "lines": len(groups), "saturated": marked["saturated"],
            "unsettled": marked["never settles / ripple > band"]}


def _sort_key(v):
    return (0, v, "") if isinstance(v, (int, float)) and not isinstance(v, bool) else (1, 0, str(v))


def _title(z, where, failed):
    title = z
    if where:
        title += " (" + ", ".join("%s=%s" % (k, _label(v)) for k, v in where.items()) + ")"
    if failed:
        title += "; %d failed run%s left out" % (failed, "" if failed == 1 else "s")
    return title
