"""dq-sweep report RESULTS --html FILE: a heat map of a figure over two
parameters as one self-contained HTML page (no script, nothing fetched: its
Content-Security-Policy forbids it). Every cell shows its value on hover and
links to its run below: the run's key and every parameter it ran with, and
whether it saturated or never settled. The rows drawn are those of
`dq-sweep plot` (plots.select): errors left out and counted, other varying
parameters fixed with --where.
"""

import html
import os
import sys
import tempfile

from dq_sweep import UsageError
from dq_sweep import plots

# Viridis at eleven evenly spaced points (matplotlib's colour map, as the PNG heat map draws).
_VIRIDIS = [(68, 1, 84), (72, 36, 117), (65, 68, 135), (53, 95, 141), (42, 120, 142), (33, 145, 140),
            (34, 168, 132), (68, 191, 112), (122, 209, 81), (189, 223, 38), (253, 231, 37)]


def _colour(f):
    """The colour map at f in [0, 1], as CSS rgb()."""
    f = min(1.0, max(0.0, f)) * (len(_VIRIDIS) - 1)
    k = min(int(f), len(_VIRIDIS) - 2)
    t = f - k
    a, b = _VIRIDIS[k], _VIRIDIS[k + 1]
    r, g, bl = (round(a[i] + (b[i] - a[i]) * t) for i in range(3))
    return "rgb(%d,%d,%d)" % (r, g, bl), (r + g + bl) / 3 > 128


def _number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _cell(x, y, z, row, key, lo, hi):
    value = row.get(z) if row else None
    if row is None:
        return '<td class="none"></td>'
    saturated, unsettled = plots.flags(row, z)
    marks = [m for m, on in (("saturated", saturated), ("never settles / ripple > band", unsettled)) if on]
    text = "%.4g" % value if _number(value) else "—"
    hover = "%s=%s, %s=%s: %s = %s%s" % (x, plots._label(row[x]), y, plots._label(row[y]), z,
                                         repr(value) if _number(value) else "none",
                                         "; " + ", ".join(marks) if marks else "")
    style, light = ("background:#ddd", True)
    if _number(value):
        colour, light = _colour((value - lo) / (hi - lo) if hi > lo else 0.5)
        style = "background:" + colour
    cls = ["saturated"] if saturated else []
    cls += ["unsettled"] if unsettled else []
    cls += ["light"] if light else ["dark"]
    return '<td class="%s" style="%s" title="%s"><a href="#run-%d">%s</a></td>' % (
        " ".join(cls), style, html.escape(hover), key, html.escape(text))


def _page(path, x, y, z, where, good, failed, header):
    xs = sorted({r[x] for r in good}, key=plots._sort_key)
    ys = sorted({r[y] for r in good}, key=plots._sort_key, reverse=True)  # the largest on top
    at = {(repr(r[x]), repr(r[y])): (n, r) for n, r in enumerate(good)}
    values = [r.get(z) for r in good if _number(r.get(z))]
    lo, hi = (min(values), max(values)) if values else (0.0, 0.0)
    title = "dq-sweep: " + plots._title(z, where, failed)
    e = html.escape
    out = ['<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
           '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'">\n'
           '<title>%s</title>\n<style>\n' % e(title),
           "body{font:14px sans-serif;margin:16px} table.map{border-collapse:collapse}"
           " table.map td{width:5.5em;height:2.2em;text-align:center;font-size:12px;border:2px solid #fff}"
           " td.light a{color:#000} td.dark a{color:#fff} table.map td.saturated{border:2px solid red}"
           " td.unsettled a::after{content:' \\25CF';color:darkorange} th{font-weight:normal;padding:0 6px}"
           " table.runs td,table.runs th{border-bottom:1px solid #ddd;padding:2px 8px;text-align:left}"
           " tr:target{background:#ffe9a8}\n</style>\n</head>\n<body>\n",
           "<h1>%s</h1>\n<p>%s, %d runs drawn; colour from %s (%.4g) to %s (%.4g); hover a cell for its value, "
           "click it for its run. Red border: saturated; dot: never settles or ripple beyond the band.</p>\n"
           % (e(title), e(os.path.abspath(path)), len(good), e(z), lo, e(z), hi),
           '<table class="map">\n']
    for yv in ys:
        cells = [_cell(x, y, z, at.get((repr(xv), repr(yv)), (0, None))[1], at.get((repr(xv), repr(yv)), (0, None))[0],
                       lo, hi) for xv in xs]
        out.append("<tr><th>%s = %s</th>%s</tr>\n" % (e(y), e(plots._label(yv)), "".join(cells)))
    out.append("<tr><th></th>%s</tr>\n" % "".join("<th>%s = %s</th>" % (e(x), e(plots._label(v))) for v in xs))
    out.append("</table>\n<h2>The runs</h2>\n<table class=\"runs\">\n<tr><th>run</th><th>key</th><th>options</th>"
               "<th>%s</th></tr>\n" % e(z))
    params = plots.parameter_columns(header)
    for n, r in enumerate(good):
        options = ", ".join("%s=%s" % (p, plots._label(r[p])) for p in params if r.get(p) not in (None, ""))
        out.append('<tr id="run-%d"><td>%d</td><td><code>%s</code></td><td>%s</td><td>%s</td></tr>\n'
                   % (n, n, e(str(r.get("key"))), e(options), e(repr(r.get(z)))))
    out.append("</table>\n</body>\n</html>\n")
    return "".join(out)


def html_report(path, x, y, z, where, out):
    """Writes the page to `out` ('-': standard output), whole or not at all; returns what it drew."""
    header, good, failed = plots.select(path, x, y, z, where)
    others = plots._others(header, good, {x, y})
    if others:
        raise UsageError("%s also var%s: pick one value of each with --where (e.g. --where %s=%s)"
                         % (", ".join(others), "ies" if len(others) == 1 else "y", others[0],
                            plots._label(min((r.get(others[0]) for r in good), key=plots._sort_key))))
    text = _page(path, x, y, z, where, good, failed, header)
    if out == "-":
        sys.stdout.write(text)
        sys.stdout.flush()
    else:
        directory = os.path.dirname(os.path.abspath(out))
        fd, temp = tempfile.mkstemp(prefix=".dq-sweep-", suffix=".html", dir=directory)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(temp, 0o644)
            os.rename(temp, out)
        except BaseException:
            os.unlink(temp)
            raise
    return {"points": len(good), "failed": failed}
