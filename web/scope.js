// The scope page of a converter_sim run (converter_sim --html): panels of
// linked traces that zoom from the whole run down to single host steps.
//
// The run's data (host/output/scope_page.cpp writes it) holds, per trace,
// min/max envelopes in a few levels of resolution and the exact samples of
// some windows. A view [a, b] is drawn from:
//   - the exact samples, wherever a window covers it and the view holds at
//     most EXACT_PER_PIXEL of them per pixel (and EXACT_MAX in all): every
//     drawn point is a block call's value;
//   - else, inside a window, a min/max per pixel column made here from its
//     exact samples;
//   - elsewhere the finest stored envelope level with at most
//     LEVEL_COLUMNS_PER_PIXEL buckets per pixel, each bucket drawn as a band
//     from its smallest to its largest value over its whole width.
// So what is drawn always holds every sample it stands for.
//
// window.scope is the page's interface for its browser test: view(a, b),
// drawn(name), readyMs (navigation start to the first view drawn in every
// panel), lastViewMs (a view's request to its last panel drawn).
(function () {
  'use strict';

  const EXACT_MAX = 20000;             // exact samples drawn from one window, at most
  const EXACT_PER_PIXEL = 4;           // and at most this many per pixel they cover
  const LEVEL_COLUMNS_PER_PIXEL = 4;   // stored buckets per pixel, at most
  const PANEL_HEIGHT = 230;            // [CSS px] of a panel's plot
  const MIN_VIEW = 1e-9;               // [s] narrowest view

  const D = JSON.parse(document.getElementById('scope-data').textContent);

  function bytes(b64) {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }
  // The page's arrays are little endian, as every browser's typed arrays are
  // on the machines it runs on; checked once.
  if (new Uint8Array(new Uint16Array([1]).buffer)[0] !== 1) {
    throw new Error('the scope page needs a little-endian machine');
  }

  const traces = D.traces.map((t, i) => Object.assign({ index: i }, t));
  const byName = new Map(traces.map(t => [t.name, t]));
  const levels = D.levels.map(l => ({
    width: l.width,
    buckets: l.buckets,
    lo: l.lo.map(s => new Float32Array(bytes(s))),
    hi: l.hi.map(s => new Float32Array(bytes(s))),
  }));
  const windows = D.windows.map(w => {
    const time = new Float64Array(bytes(w.time));
    const values = w.traces.map(tr => {
      if (tr.dense !== undefined) return new Float64Array(bytes(tr.dense));
      const at = new Uint32Array(bytes(tr.at)), v = new Float64Array(bytes(tr.value));
      const out = new Float64Array(w.calls);
      for (let k = 0; k < at.length; k++) out.fill(v[k], at[k], k + 1 < at.length ? at[k + 1] : w.calls);
      return out;
    });
    return { time, values, from: time[0], to: time[time.length - 1] };
  });
  const duration = D.duration;

  // First index with time[i] >= t.
  function lowerBound(time, t) {
    let lo = 0, hi = time.length;
    while (lo < hi) {
      const m = (lo + hi) >> 1;
      if (time[m] < t) lo = m + 1; else hi = m;
    }
    return lo;
  }

  // ---- a view's data: x, and per trace lo and hi ---------------------------
  const T = traces.length;
  function makeView() {
    return { x: [], exact: [], lo: traces.map(() => []), hi: traces.map(() => []) };
  }

  // Each bucket as its band over its whole width: two points of equal values.
  function pushEnvelope(v, level, from, to) {
    if (!(to > from)) return;
    const w = level.width, last = level.buckets - 1;
    const k0 = Math.max(0, Math.min(last, Math.floor(from / w)));
    const k1 = Math.max(0, Math.min(last, Math.floor(to / w)));
    for (let k = k0; k <= k1; k++) {
      const x0 = Math.max(from, k * w), x1 = k === last ? Math.max(to, x0) : Math.min(to, (k + 1) * w);
      if (Number.isNaN(level.lo[0][k])) {
        v.x.push(x0); v.exact.push(false);
        for (let s = 0; s < T; s++) { v.lo[s].push(null); v.hi[s].push(null); }
        continue;
      }
      v.x.push(x0, x1); v.exact.push(false, false);
      for (let s = 0; s < T; s++) {
        const lo = level.lo[s][k], hi = level.hi[s][k];
        v.lo[s].push(lo, lo); v.hi[s].push(hi, hi);
      }
    }
  }

  function pushExact(v, w, i0, i1) {
    for (let i = i0; i < i1; i++) { v.x.push(w.time[i]); v.exact.push(true); }
    for (let s = 0; s < T; s++) {
      const src = w.values[s], lo = v.lo[s], hi = v.hi[s];
      for (let i = i0; i < i1; i++) { lo.push(src[i]); hi.push(src[i]); }
    }
  }

  // Min/max per column of width `col` from a window's exact samples [i0, i1).
  function pushColumns(v, w, i0, i1, col) {
    const lo = new Float64Array(T), hi = new Float64Array(T);
    let i = i0;
    while (i < i1) {
      const end = (Math.floor(w.time[i] / col) + 1) * col;
      lo.fill(Infinity); hi.fill(-Infinity);
      let j = i;
      for (; j < i1 && w.time[j] < end; j++) {
        for (let s = 0; s < T; s++) {
          const x = w.values[s][j];
          if (x < lo[s]) lo[s] = x;
          if (x > hi[s]) hi[s] = x;
        }
      }
      v.x.push(w.time[i], w.time[j - 1]); v.exact.push(false, false);
      for (let s = 0; s < T; s++) { v.lo[s].push(lo[s], lo[s]); v.hi[s].push(hi[s], hi[s]); }
      i = j;
    }
  }

  function buildView(a, b, pixels) {
    const span = b - a, col = span / pixels;
    let level = levels[levels.length - 1];
    for (const l of levels) {
      if (span / l.width <= LEVEL_COLUMNS_PER_PIXEL * pixels) { level = l; break; }
    }
    const v = makeView();
    const modes = new Set();
    let cursor = a;
    for (const w of windows) {
      if (w.to < a || w.from > b) continue;
      // One call on each side beyond the view, so that lines reach its edges.
      const i0 = Math.max(0, lowerBound(w.time, a) - 1);
      const i1 = Math.min(w.time.length, lowerBound(w.time, b) + 1);
      const from = w.time[i0], to = w.time[i1 - 1];
      const pixelsCovered = Math.max(1, (Math.min(to, b) - Math.max(from, a)) / col);
      if (i1 - i0 <= Math.min(EXACT_MAX, EXACT_PER_PIXEL * pixelsCovered)) {
        pushEnvelope(v, level, cursor, from);
        pushExact(v, w, i0, i1);
        modes.add('exact samples');
      } else if (col < level.width) {
        pushEnvelope(v, level, cursor, from);
        pushColumns(v, w, i0, i1, col);
        modes.add('min/max per pixel of the exact samples');
      } else {
        continue;  // the stored level serves this window too
      }
      cursor = to;
    }
    const envelopeSpan = b - cursor;
    pushEnvelope(v, level, cursor, b);
    if (modes.size === 0 || envelopeSpan > 0 || v.x.length && v.x[0] > a) modes.add('envelope of ' + fmtTime(level.width) + ' buckets');
    v.mode = [...modes].join(', ');
    return v;
  }

  // ---- formatting ---------------------------------------------------------
  function fmtTime(s) {
    const a = Math.abs(s);
    if (a === 0) return '0 s';
    if (a < 1e-3) return (s * 1e6).toPrecision(4) + ' µs';
    if (a < 1) return (s * 1e3).toPrecision(4) + ' ms';
    return s.toPrecision(6) + ' s';
  }
  function fmtValue(x, unit) {
    if (x == null) return '–';
    const t = Math.abs(x) >= 1e5 || (x !== 0 && Math.abs(x) < 1e-3) ? x.toExponential(5) : x.toFixed(4);
    return unit ? t + ' ' + unit : t;
  }

  // Tick labels with as many decimals as their spacing needs.
  function timeTicks(u, splits, axis, space, incr) {
    let decimals = 0;
    while (decimals < 12 && Math.abs(incr * 10 ** decimals - Math.round(incr * 10 ** decimals)) > 1e-6) decimals++;
    return splits.map(v => v.toFixed(decimals));
  }

  // ---- panels -------------------------------------------------------------
  const shade = traces.find(t => t.style === 'shade');
  const panelsEl = document.getElementById('panels');
  let current = null;           // the view's data
  let plots = [];
  let viewStart = 0, drawsPending = 0;

  function shadeSaturated(u) {
    if (!shade || !current) return;
    const hi = current.hi[shade.index], x = current.x;
    const ctx = u.ctx, top = u.bbox.top, height = u.bbox.height;
    ctx.save();
    ctx.fillStyle = shade.colour;
    // One rectangle per saturated interval (overlapping ones would darken
    // the shade), inside the plot's box.
    const left = u.bbox.left, right = u.bbox.left + u.bbox.width;
    for (let i = 0; i + 1 < x.length; i++) {
      if (!(hi[i] > 0)) continue;
      let j = i;
      while (j + 2 < x.length && hi[j + 1] > 0) j++;
      const x0 = Math.max(left, u.valToPos(x[i], 'x', true)), x1 = Math.min(right, u.valToPos(x[j + 1], 'x', true));
      if (x1 > x0 - 1) ctx.fillRect(x0, top, Math.max(1, x1 - x0), height);
      i = j;
    }
    ctx.restore();
  }

  function markStages(u) {
    const ctx = u.ctx, { left, top, width, height } = u.bbox;
    const dpr = devicePixelRatio || 1;
    ctx.save();
    ctx.strokeStyle = '#555';
    ctx.fillStyle = '#333';
    ctx.setLineDash([4 * dpr, 4 * dpr]);
    ctx.font = (11 * dpr) + 'px sans-serif';
    D.stages.forEach((st, k) => {
      if (st.start < u.scales.x.min || st.start > u.scales.x.max) return;
      const x = u.valToPos(st.start, 'x', true);
      if (x < left || x > left + width) return;
      ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
      ctx.fillText('stage ' + (k + 1), x + 4 * dpr, top + 12 * dpr);
    });
    ctx.restore();
  }

  function panelData(p) {
    const d = [current.x];
    for (const t of p.traces) { d.push(current.lo[t.index]); d.push(current.hi[t.index]); }
    return d;
  }

  function plotWidth() {
    return Math.max(300, panelsEl.clientWidth - 10);
  }

  function makePanel(p, width) {
    const el = document.createElement('section');
    el.className = 'panel';
    el.dataset.panel = p.id;
    const h = document.createElement('h2');
    h.textContent = p.title;
    el.appendChild(h);
    panelsEl.appendChild(el);
    const series = [{ label: 'time', value: (u, x) => x == null ? '–' : x.toPrecision(9) + ' s' }];
    const bands = [];
    p.traces.forEach((t, k) => {
      const loIdx = 1 + 2 * k, hiIdx = 2 + 2 * k;
      series.push({ label: t.name + ' min', stroke: t.colour, width: 1, class: 'lo' });
      series.push({
        label: t.name + ' [' + t.unit + ']', stroke: t.colour, width: 1,
        value: (u, hi, si, idx) => {
          if (idx == null) return '–';
          const lo = u.data[loIdx][idx];
          return lo === hi ? fmtValue(hi, t.unit) : fmtValue(lo, '') + ' … ' + fmtValue(hi, t.unit);
        },
      });
      bands.push({ series: [hiIdx, loIdx], fill: t.colour + '55' });
    });
    const opts = {
      width, height: PANEL_HEIGHT,
      scales: { x: { time: false } },
      axes: [{ label: 'time [s]', values: timeTicks }, { label: p.axis, size: 70 }],
      series, bands,
      cursor: { sync: { key: 'scope' }, drag: { x: true, y: false, setScale: false }, bind: { dblclick: () => null } },
      legend: { live: true },
      hooks: {
        drawClear: [shadeSaturated],
        draw: [markStages, () => {
          if (drawsPending > 0 && --drawsPending === 0) {
            const now = performance.now();
            window.scope.lastViewMs = now - viewStart;
            // Interactive: the first view drawn in every panel, from navigation start.
            if (window.scope.readyMs === null) window.scope.readyMs = now;
          }
        }],
        setSelect: [u => {
          if (u.select.width > 2) {
            const a = u.posToVal(u.select.left, 'x'), b = u.posToVal(u.select.left + u.select.width, 'x');
            u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
            view(a, b);
          }
        }],
      },
    };
    const u = new uPlot(opts, panelData(p), el);
    // The legend shows each band once: its row reads "min … max".
    u.root.querySelectorAll('.u-legend .u-series').forEach((row, i) => {
      if (i > 0 && i % 2 === 1) row.style.display = 'none';
    });
    u.over.addEventListener('dblclick', () => view(0, duration));
    u.over.addEventListener('wheel', e => {
      e.preventDefault();
      const c = u.posToVal(e.offsetX, 'x'), f = e.deltaY > 0 ? 1.6 : 1 / 1.6;
      const a = u.scales.x.min, b = u.scales.x.max;
      view(c - (c - a) * f, c + (b - c) * f);
    }, { passive: false });
    return { panel: p, u, el };
  }

  // ---- controls -----------------------------------------------------------
  const controls = document.getElementById('controls');
  controls.innerHTML =
    '<label>from <input id="from" size="12"> s</label> <label>to <input id="to" size="12"> s</label> ' +
    '<button id="show">show</button> <button id="out">zoom out</button> <button id="left">◀</button> ' +
    '<button id="right">▶</button> <button id="all">whole run</button> <span id="mode"></span>' +
    '<div class="hint">Drag across a panel to zoom, scroll to zoom around the cursor, double-click for the whole run. ' +
    'Shaded: a count outside 0…15000 (saturated). Bands: smallest to largest value where a pixel holds several samples.</div>';
  const $ = id => document.getElementById(id);
  $('show').onclick = () => view(parseFloat($('from').value), parseFloat($('to').value));
  $('all').onclick = () => view(0, duration);
  $('out').onclick = () => { const a = plots[0].u.scales.x.min, b = plots[0].u.scales.x.max, m = (a + b) / 2; view(m - (b - a), m + (b - a)); };
  $('left').onclick = () => { const a = plots[0].u.scales.x.min, b = plots[0].u.scales.x.max; view(a - (b - a) / 2, b - (b - a) / 2); };
  $('right').onclick = () => { const a = plots[0].u.scales.x.min, b = plots[0].u.scales.x.max; view(a + (b - a) / 2, b + (b - a) / 2); };

  function describe(a, b) {
    $('from').value = a.toPrecision(9);
    $('to').value = b.toPrecision(9);
    let text = fmtTime(b - a) + ' shown: ' + current.mode;
    if (D.budget_end !== null) text += '; exact samples end at ' + fmtTime(D.budget_end) + ' (budget of ' + D.exact_budget + ' calls)';
    $('mode').textContent = text;
  }

  // Shows [a, b] in every panel (their x axes are one).
  function view(a, b) {
    if (!(b > a)) return;
    if (b - a < MIN_VIEW) { const m = (a + b) / 2; a = m - MIN_VIEW / 2; b = m + MIN_VIEW / 2; }
    if (b - a > duration) { a = 0; b = duration; }
    if (a < 0) { b -= a; a = 0; }
    if (b > duration) { a -= b - duration; b = duration; }
    viewStart = performance.now();
    current = buildView(a, b, plotWidth());
    drawsPending = plots.length;
    for (const p of plots) {
      p.u.batch(() => {
        p.u.setData(panelData(p.panel), false);
        p.u.setScale('x', { min: a, max: b });
      });
    }
    describe(a, b);
  }

  const panels = D.panels.map(p => Object.assign({}, p, { traces: traces.filter(t => t.panel === p.id && t.style === 'line') }))
                         .filter(p => p.traces.length > 0);
  // The shade's colour as [r, g, b, alpha 0..255] (its trace's 'rgba(r,g,b,a)').
  const shadeRgba = shade ? shade.colour.match(/[\d.]+/g).map(Number).map((v, i) => i === 3 ? Math.round(v * 255) : v) : null;
  window.scope = {
    duration,
    shadeRgba,
    view,
    // What the panels draw now for one trace: times, smallest and largest
    // values, and whether each point is a block call's exact value.
    drawn(name) {
      const t = byName.get(name);
      return { x: current.x, lo: current.lo[t.index], hi: current.hi[t.index], exact: current.exact };
    },
    panels: () => plots.map(p => ({ id: p.panel.id, width: p.u.width, points: p.u.data[0].length })),
    lastViewMs: null,
    readyMs: null,
  };

  current = buildView(0, duration, plotWidth());
  const width = plotWidth();
  plots = panels.map(p => makePanel(p, width));
  view(0, duration);
  window.addEventListener('resize', () => {
    const w = plotWidth();
    for (const p of plots) p.u.setSize({ width: w, height: PANEL_HEIGHT });
    view(plots[0].u.scales.x.min, plots[0].u.scales.x.max);
  });
})();
