// The load and zoom times of a scope page, as the page measures them in
// Debian's headless chromium (puppeteer-core, as web/scope_test.mjs):
//
//   node web/scope_times.mjs PAGE.html [ROUNDS]
//
// Opens the page ROUNDS times (default 5) in a fresh tab and prints, for each
// round, the time from navigation start to the first view drawn in every
// panel, and the redraw times of a series of zooms (from the whole run down
// to 1.5 ms and back, the request to the last panel drawn); then the median
// and the largest of each. Figures for docs/converter_sim.md; nothing is
// checked.
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [file, roundsText] = process.argv.slice(2);
if (!file) {
  console.error('usage: node scope_times.mjs PAGE.html [ROUNDS]');
  process.exit(2);
}
const rounds = Number(roundsText || 5);
// Fractions of the run: [from, to] for each zoom, in the order a user might go.
const ZOOMS = [[0.25, 0.75], [0.28, 0.30], [0.285, 0.2851], [0.2850, 0.28502], [0.0, 1.0], [0.6, 0.61]];

const profile = mkdtempSync(path.join(tmpdir(), 'scope-times-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args, userDataDir: profile,
                                         ignoreDefaultArgs: ['--enable-automation'],
                                         defaultViewport: { width: 1400, height: 1700 } });
const median = v => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const loads = [], zooms = [];
try {
  for (let r = 0; r < rounds; r++) {
    const page = await browser.newPage();
    await page.goto('file://' + path.resolve(file), { waitUntil: 'load' });
    await page.waitForFunction(() => window.scope && window.scope.readyMs !== null, { timeout: 60000 });
    const ready = await page.evaluate(() => window.scope.readyMs);
    const ms = [];
    for (const [a, b] of ZOOMS) {
      ms.push(await page.evaluate(async (a, b) => {
        const d = window.scope.duration;
        window.scope.lastViewMs = null;
        window.scope.view(a * d, b * d);
        for (let f = 0; f < 100 && window.scope.lastViewMs === null; f++) {
          await new Promise(r => requestAnimationFrame(() => r()));
        }
        return window.scope.lastViewMs;
      }, a, b));
    }
    console.log(`round ${r + 1}: interactive ${ready.toFixed(0)} ms; zooms ${ms.map(x => x.toFixed(1)).join(', ')} ms`);
    loads.push(ready);
    zooms.push(...ms);
    await page.close();
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`${file}: ${statSync(file).size} bytes; interactive: median ${median(loads).toFixed(0)} ms, ` +
            `largest ${Math.max(...loads).toFixed(0)} ms; zoom redraw: median ${median(zooms).toFixed(1)} ms, ` +
            `largest ${Math.max(...zooms).toFixed(1)} ms (${zooms.length} zooms)`);
