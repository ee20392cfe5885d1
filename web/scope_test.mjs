// The scope page in a real browser: Debian's chromium, headless, driven
// through the DevTools protocol by puppeteer-core (web/package-lock.json).
//
//   node web/scope_test.mjs CONVERTER_SIM OUT_DIR
//
// Runs the default scenario once with --html OUT_DIR/scope_default.html and
// --csv - (every call, read from the pipe: only the rows of the zoom window
// are kept), opens the page from its file and checks:
//   - no console error, no page error and no request but the page's own file;
//   - every panel draws (its canvas holds drawn pixels), unshaded; the page
//     of a run that saturates all along is shaded in every panel;
//   - zoomed to ZOOM, the drawn samples of ia are exact and are the CSV's
//     calls in ZOOM, time and value to the bit, none left out;
// keeps OUT_DIR/scope_whole.png and OUT_DIR/scope_zoom.png, and prints the
// page's size, the time from opening to interactive and the zoom's redraw
// times, as the browser measures them.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, mkdirSync, existsSync, accessSync, constants } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const ZOOM = [0.1995, 0.2010];
const ZOOMS_TIMED = [[0.1995, 0.2010], [0.0, 0.35], [0.19, 0.23], [0.4, 0.41], [0.0, 0.7], [0.2, 0.2005]];
const [converterSim, outDir] = process.argv.slice(2);
if (!converterSim || !outDir) {
  console.error('usage: node scope_test.mjs CONVERTER_SIM OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const html = path.join(outDir, 'scope_default.html');
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log((ok ? 'ok    ' : 'FAIL  ') + what); };

function bitsOf(x) {
  const f = new Float64Array([x]);
  return new BigUint64Array(f.buffer)[0].toString(16).padStart(16, '0');
}

// The run: the page, and the CSV rows of the zoom window (time and ia as the CSV's text).
async function run() {
  const child = spawn(converterSim, ['--quiet', '--html', html, '--csv', '-'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const rows = [];
  let header = null, tCol = -1, iaCol = -1;
  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  for await (const line of lines) {
    if (header === null) {
      header = line.split(',');
      tCol = header.indexOf('call.sim_time [s]');
      iaCol = header.indexOf('in.ia [A]');
      continue;
    }
    const comma = line.indexOf(',');
    const t = Number(line.slice(0, comma));
    if (t >= ZOOM[0] && t <= ZOOM[1]) {
      const f = line.split(',');
      rows.push({ t: bitsOf(Number(f[tCol])), ia: bitsOf(Number(f[iaCol])) });
    }
  }
  const code = await new Promise(resolve => child.on('close', resolve));
  if (code !== 0 || tCol !== 0 || iaCol < 0) throw new Error(`converter_sim exited with ${code} (time column ${tCol}, ia column ${iaCol})`);
  return rows;
}

// A run whose only output is a file.
async function runQuiet(args) {
  const child = spawn(converterSim, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  const code = await new Promise(resolve => child.on('close', resolve));
  if (code !== 0) throw new Error(`converter_sim ${args.join(' ')} exited with ${code}`);
}

function chromiumPath() {
  const candidates = ['/usr/bin/chromium', ...(process.env.PATH || '').split(':').filter(Boolean).map(d => path.join(d, 'chromium'))];
  for (const c of candidates) {
    try { accessSync(c, constants.X_OK); return c; } catch { /* next */ }
  }
  throw new Error("Debian's chromium is not installed (bash scripts/install-deps.sh browser)");
}

// Per panel: its points, its drawn pixels, and the share of its canvas in
// the shade of saturated intervals (the shade's colour at its own alpha on
// the transparent canvas).
const panelPixels = page => page.evaluate(() => window.scope.panels().map((p, i) => {
  const canvas = document.querySelectorAll('.panel canvas')[i];
  const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const [r, g, b, a] = window.scope.shadeRgba;
  let inked = 0, shaded = 0;
  for (let k = 0; k < d.length; k += 4) {
    if (d[k + 3] > 0 && (d[k] < 200 || d[k + 1] < 200 || d[k + 2] < 200)) inked++;
    if (Math.abs(d[k] - r) <= 3 && Math.abs(d[k + 1] - g) <= 3 && Math.abs(d[k + 2] - b) <= 3 &&
        Math.abs(d[k + 3] - a) <= 3) shaded++;
  }
  return { id: p.id, points: p.points, inked, shaded: shaded / (d.length / 4) };
}));

const started = Date.now();
const csvRows = await run();
console.log(`run and CSV read: ${Date.now() - started} ms`);
check(csvRows.length > 1000, `the CSV holds ${csvRows.length} calls in ${ZOOM[0]}..${ZOOM[1]} s`);
const profile = mkdtempSync(path.join(tmpdir(), 'scope-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, ignoreDefaultArgs: ['--enable-automation'],
                                         userDataDir: profile, defaultViewport: { width: 1400, height: 1700 } });
console.log(`browser started: ${Date.now() - started} ms`);
try {
  const page = await browser.newPage();
  const errors = [], requests = [];
  const pageUrl = 'file://' + path.resolve(html);
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', e => errors.push(String(e)));
  page.on('requestfailed', r => errors.push('request failed: ' + r.url()));
  page.on('request', r => { if (r.url() !== pageUrl) requests.push(r.url()); });

  const opened = Date.now();
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => window.scope && window.scope.readyMs !== null, { timeout: 20000 });
  const wall = Date.now() - opened;
  const readyMs = await page.evaluate(() => window.scope.readyMs);

  // Every panel draws: points in its data and drawn pixels on its canvas.
  const panels = await panelPixels(page);
  check(panels.length === 4, `${panels.length} panels: ${panels.map(p => p.id).join(', ')}`);
  for (const p of panels) check(p.points > 100 && p.inked > 2000, `panel ${p.id} draws (${p.points} points, ${p.inked} drawn pixels)`);
  // The default run never saturates: nothing shaded (a line's antialiased edge may match the shade's colour).
  check(panels.every(p => p.shaded < 0.01), `nothing shaded in the default run: ${panels.map(p => (100 * p.shaded).toFixed(2) + ' %').join(', ')}`);
  await page.screenshot({ path: path.join(outDir, 'scope_whole.png'), fullPage: true });

  // Zoom times, as the page measures them (from the request to the last panel drawn).
  const zoomMs = [];
  for (const [a, b] of ZOOMS_TIMED) {
    zoomMs.push(await page.evaluate(async (a, b) => {
      window.scope.lastViewMs = null;
      window.scope.view(a, b);
      await new Promise(r => requestAnimationFrame(() => r()));
      return window.scope.lastViewMs;
    }, a, b));
  }
  // Figures, not a timed check: the times go to the output (docs/converter_sim.md).
  check(zoomMs.every(ms => ms !== null), `every zoom redraws every panel: ${zoomMs.map(ms => ms === null ? 'none' : ms.toFixed(1)).join(', ')} ms`);

  // The zoomed view: the drawn ia, to the bit.
  const drawn = await page.evaluate((a, b) => {
    window.scope.view(a, b);
    const d = window.scope.drawn('ia');
    const bits = x => { const f = new Float64Array([x]); return new BigUint64Array(f.buffer)[0].toString(16).padStart(16, '0'); };
    const out = [];
    for (let i = 0; i < d.x.length; i++) {
      if (d.x[i] >= a && d.x[i] <= b) out.push({ t: bits(d.x[i]), lo: bits(d.lo[i]), hi: bits(d.hi[i]), exact: d.exact[i] });
    }
    return out;
  }, ZOOM[0], ZOOM[1]);
  check(drawn.length > 0 && drawn.every(p => p.exact && p.lo === p.hi), `${drawn.length} drawn points of ia in the zoom, all exact samples`);
  let same = drawn.length === csvRows.length;
  for (let i = 0; same && i < drawn.length; i++) same = drawn[i].t === csvRows[i].t && drawn[i].lo === csvRows[i].ia;
  check(same, `the drawn ia is the CSV's ${csvRows.length} calls in the zoom, time and value to the bit`);
  // The cursor over the phase currents: every panel's legend reads its traces at that time.
  const over = await page.$$('.panel .u-over');
  const box = await over[1].boundingBox();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
  // Each panel's legend: the time, and every trace's value with its unit.
  const legends = await page.evaluate(() => [...document.querySelectorAll('.panel .u-legend')].map(l =>
    [...l.querySelectorAll('.u-series')].filter(r => r.style.display !== 'none').map(r => r.textContent.replace(/\s+/g, ' ').trim())));
  const read = legends.length === 4 && legends.every(rows => /^time:? ?0\.\d+ s$/.test(rows[0]) &&
    rows.slice(1).every(r => /\[([^\]]*)\]:? ?-?\d+\.\d+ (\S+)$/.test(r) && r.match(/\[([^\]]*)\]/)[1] === r.split(' ').pop()));
  check(read, `the cursor reads every trace in every panel with its unit: ${legends.map(r => r.join('; ')).join(' | ')}`);
  await page.screenshot({ path: path.join(outDir, 'scope_zoom.png'), fullPage: true });

  // A run at 40 V saturates all along: every panel shaded across its plot.
  const saturated = path.join(outDir, 'scope_saturated.html');
  await runQuiet(['--quiet', '--vdc', '40', '--duration', '0.02', '--html', saturated]);
  const satPage = await browser.newPage();
  satPage.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  satPage.on('pageerror', e => errors.push(String(e)));
  satPage.on('request', r => { if (r.url() !== 'file://' + path.resolve(saturated)) requests.push(r.url()); });
  await satPage.goto('file://' + path.resolve(saturated), { waitUntil: 'load' });
  await satPage.waitForFunction(() => window.scope && window.scope.readyMs !== null, { timeout: 20000 });
  const satPanels = await panelPixels(satPage);
  check(satPanels.length === 4 && satPanels.every(p => p.shaded > 0.3),
        `a saturated run is shaded in every panel: ${satPanels.map(p => (100 * p.shaded).toFixed(0) + ' %').join(', ')} of the canvas`);
  await satPage.close();

  check(errors.length === 0, `no console or page error${errors.length ? ': ' + errors.join(' | ') : ''}`);
  check(requests.length === 0, `no request but the page's file${requests.length ? ': ' + requests.join(' ') : ''}`);
  const size = statSync(html).size;
  console.log(`scope page: ${size} bytes; interactive ${readyMs.toFixed(0)} ms after navigation start ` +
              `(${wall} ms from opening, as the test sees it); zoom redraw ${Math.min(...zoomMs).toFixed(1)} to ` +
              `${Math.max(...zoomMs).toFixed(1)} ms; screenshots ${outDir}/scope_whole.png, scope_zoom.png`);
  console.log(`checks done: ${Date.now() - started} ms`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`scope page: ${failures.length ? 'FAILED: ' + failures.join('; ') : 'every check passed'}`);
process.exit(failures.length ? 1 : 0);
