// Times the page against the browser's floor, side by side in one run, in headless Chromium and
// Firefox ESR, opened from disk as a player opens it. The floor does the same work as the page,
// as the plainest code would, with the same zip library: for chosen files, it reads every file
// with arrayBuffer() in groups of 200 and lists each name, and on its button zips them (stored,
// with zipSync); for a pack, it unzips it (unzipSync), lists every member, and on its button
// zips them again. Three kinds of work: 1000 and 10000 level files chosen at once, and one pack
// of 50,000 levels in 50 folders.
//
// Each round runs the page and the floor one after the other in one browser, the page first in
// even rounds and the floor first in odd ones, and takes their ratio within the round; a ratio
// is reported as min/median/max over the rounds. Timed for each:
// - listed: from the pick (uploadFile) to the second animation frame after the list is
//   complete; and from the page's own `change` event to the same frame (in Firefox, most of the
//   first is WebDriver handing the files over);
// - saved: from the click to the complete zip on disk;
// - the longest gap between two animation frames while listing and while saving, in each run;
// - in Chromium, the peak of JS heap and array buffers together, sampled at one moment (CDP's
//   Runtime.getHeapUsage), over listing and saving.
// Then the first load: from opening the page to a page ready for files, against a plain page of
// the same size (the page's own markup and style, its script an inert comment as long), in
// alternating rounds too.
//   npm --prefix web ci && emcmake cmake --preset web && cmake --build build-web
//   node bench/web.js            (VOSTRANE_ENGINES=chromium for one engine;
//                                 VOSTRANE_BENCH_WORK=0,2 for some work only, 'load' for
//                                 the first load alone; VOSTRANE_BENCH_ROUNDS=5;
//                                 VOSTRANE_WEB_BUILD=dir for another build of the page)
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const web = path.join(__dirname, '..', 'web', 'tests');
const { launch, waitForDownload, enginesToTest } = require(path.join(web, 'browser'));
const { page: pageFile } = require(path.join(web, 'site'));
const fx = require(path.join(web, 'fixture'));
const zipTool = require(path.join(web, 'zip-tool'));
const esbuild = require(path.join(__dirname, '..', 'web', 'node_modules', 'esbuild'));

const rounds = Number(process.env.VOSTRANE_BENCH_ROUNDS || 5);
const loadRounds = Math.max(rounds, 10);

// The floor: what the page does, as plainly as it can be done.
const floorScript = `
import { zipSync, unzipSync } from 'fflate';
let files = [];
const list = document.getElementById('list');
const show = (names) => {
  const items = document.createDocumentFragment();
  for (const name of names) {
    const item = document.createElement('li');
    item.textContent = name;
    items.append(item);
  }
  list.append(items);
};
document.getElementById('files').addEventListener('change', async (event) => {
  const chosen = Array.from(event.target.files);
  if (chosen.length === 1 && chosen[0].name.endsWith('.zip')) {
    const members = unzipSync(new Uint8Array(await chosen[0].arrayBuffer()));
    files = Object.entries(members).map(([name, bytes]) => ({ name, bytes }));
    show(files.map((f) => f.name));
  } else {
    for (let i = 0; i < chosen.length; i += 200) {
      const group = chosen.slice(i, i + 200);
      const read = await Promise.all(group.map((file) => file.arrayBuffer()));
      group.forEach((file, j) => files.push({ name: file.name, bytes: new Uint8Array(read[j]) }));
      show(group.map((file) => file.name));
    }
  }
  document.body.classList.add('done');
});
document.getElementById('save').addEventListener('click', () => {
  const zip = zipSync(Object.fromEntries(files.map((f) => [f.name, [f.bytes, { level: 0 }]])));
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([zip]));
  link.download = 'floor.zip';
  link.click();
});
`;

function floorPage() {
  const script = esbuild.buildSync({
    stdin: { contents: floorScript, resolveDir: path.join(__dirname, '..', 'web'), loader: 'js' },
    bundle: true,
    format: 'iife',
    write: false,
    minify: true,
  }).outputFiles[0].text;
  return `<!DOCTYPE html><html><body><input id="files" type="file" multiple>
<button id="save">save</button><ul id="list"></ul><script>${script}</script></body></html>`;
}

// A plain page of the page's size: its markup and style, its script an inert comment as long.
function plainPage(page) {
  return page.replace(/<script>([\s\S]*?)<\/script>/, (whole) => `<!--${'x'.repeat(whole.length - 7)}-->`);
}

// Watches the page: the longest gap between animation frames while it lists and while it
// saves, and the moments (in ms since the epoch) of its `change` event and of the second frame
// after the list is complete (the floor marks it; the page is no longer busy).
function watch(isFloor) {
  window.bench = { changedAt: 0, listedAt: 0, listGap: 0, saving: false, saveGap: 0 };
  const b = window.bench;
  let last = 0;
  const frame = (now) => {
    if (last && b.changedAt && !b.listedAt) {
      b.listGap = Math.max(b.listGap, now - last);
    } else if (last && b.saving) {
      b.saveGap = Math.max(b.saveGap, now - last);
    }
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const epoch = () => performance.timeOrigin + performance.now();
  document.addEventListener(
    'change',
    () => {
      b.changedAt = epoch();
      new MutationObserver((changes, observer) => {
        const done = isFloor ? document.body.classList.contains('done') : !document.body.classList.contains('busy');
        if (done) {
          observer.disconnect();
          requestAnimationFrame(() => requestAnimationFrame(() => (b.listedAt = epoch())));
        }
      }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
    },
    { capture: true, once: true },
  );
  document.addEventListener('click', () => (b.saving = true), { capture: true, once: true });
}

// Samples the page's JS heap and array buffers together (Chromium), in the phase `phase()`
// names: { stop() } gives, for each phase, the peak of their sum and its two parts.
async function sampleMemory(page, engine, phase) {
  const peaks = {};
  if (engine !== 'chromium') {
    return { stop: async () => null };
  }
  const session = await page.createCDPSession();
  let running = true;
  const loop = (async () => {
    while (running) {
      try {
        const usage = await session.send('Runtime.getHeapUsage');
        const buffers = usage.backingStorageSize || 0;
        const peak = (peaks[phase()] ??= { total: 0, heap: 0, buffers: 0 });
        if (usage.usedSize + buffers > peak.total) {
          Object.assign(peak, { total: usage.usedSize + buffers, heap: usage.usedSize, buffers });
        }
      } catch (error) {
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  })();
  return {
    stop: async () => {
      running = false;
      await loop;
      return peaks;
    },
  };
}

async function round({ context, downloads, engine }, url, chosen, isFloor) {
  const page = await context.newPage();
  await page.goto(url);
  if (!isFloor) {
    await page.waitForSelector('body.ready');
  }
  await page.evaluate(watch, isFloor);
  let phase = 'listing';
  const memory = await sampleMemory(page, engine, () => phase);
  const input = await page.$('#files');
  const picked = Date.now();
  await input.uploadFile(...chosen);
  await page.waitForFunction(() => window.bench.listedAt > 0, { timeout: 600000, polling: 50 });
  const { listedAt, changedAt } = await page.evaluate(() => window.bench);
  const name = isFloor ? 'floor.zip' : 'converted levels.zip';
  fs.rmSync(path.join(downloads, name), { force: true });
  phase = 'saving';
  const clicked = Date.now();
  await page.click(isFloor ? '#save' : '#download-all');
  await waitForDownload(downloads, name, 600000);
  const saved = Date.now() - clicked;
  const { listGap, saveGap } = await page.evaluate(() => window.bench);
  const peak = await memory.stop();
  await page.close();
  return { listed: listedAt - picked, fromChange: listedAt - changedAt, saved, listGap, saveGap, peak };
}

// From opening `url` to a page ready for files: the page's `ready` mark (as the tests wait for
// it), or the load event of a page without one, whichever is later, in ms since navigation.
async function loadRound({ context }, url, hasReady) {
  const page = await context.newPage();
  await page.evaluateOnNewDocument(() => {
    window.readyAt = 0;
    new MutationObserver((changes, observer) => {
      if (document.body?.classList.contains('ready')) {
        window.readyAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
  });
  await page.goto(url, { waitUntil: 'load' });
  if (hasReady) {
    await page.waitForFunction(() => window.readyAt > 0, { polling: 10 });
  }
  const at = await page.evaluate(() =>
    Math.max(window.readyAt, performance.getEntriesByType('navigation')[0].loadEventEnd),
  );
  await page.close();
  return at;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => {
  const sorted = [...values].sort((x, y) => x - y);
  return { min: sorted[0], median: median(sorted), max: sorted[sorted.length - 1] };
};

// The highest peak of any phase of any run: { total, heap, buffers, phase }.
const highest = (peaks) =>
  peaks
    .flatMap((byPhase) => Object.entries(byPhase).map(([phase, peak]) => ({ ...peak, phase })))
    .reduce((a, b) => (b.total > a.total ? b : a));

// Runs `one(isFloor)` for the page and the floor, alternating which goes first.
async function alternating(count, one) {
  const page = [];
  const floor = [];
  for (let r = 0; r < count; r++) {
    for (const isFloor of r % 2 ? [true, false] : [false, true]) {
      (isFloor ? floor : page).push(await one(isFloor));
    }
  }
  return { page, floor };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-bench-'));
  const floorUrl = pathToFileURL(path.join(dir, 'floor.html')).href;
  fs.writeFileSync(path.join(dir, 'floor.html'), floorPage());
  const plainUrl = pathToFileURL(path.join(dir, 'plain.html')).href;
  const pageText = fs.readFileSync(pageFile, 'utf8');
  fs.writeFileSync(path.join(dir, 'plain.html'), plainPage(pageText));
  const level = { suffix: fx.ascii('BEN'), data: fx.levelPattern(11, 7) };
  const kinds = [fx.ti83File(level), fx.plusFile(level)];
  const paths = [];
  fs.mkdirSync(path.join(dir, 'files'));
  for (let i = 0; i < 10000; i++) {
    paths.push(path.join(dir, 'files', `level${String(i).padStart(5, '0')}.${i % 2 ? '8xp' : '83p'}`));
    fs.writeFileSync(paths[i], kinds[i % 2]);
  }
  const members = [];
  for (let i = 0; i < 50000; i++) {
    members.push({ name: `world ${Math.floor(i / 1000)}/level${i}.${i % 2 ? '8xp' : '83p'}`, bytes: kinds[i % 2] });
  }
  const packPath = path.join(dir, 'pack.zip');
  fs.writeFileSync(packPath, zipTool.makeZip(members));
  const chosenWork = process.env.VOSTRANE_BENCH_WORK?.split(',');
  const wanted = (key) => !chosenWork || chosenWork.includes(key);
  const work = [
    ['1000 chosen files', paths.slice(0, 1000)],
    ['10000 chosen files', paths],
    ['a pack of 50,000 levels', [packPath]],
  ].filter((_, i) => wanted(String(i)));

  const lines = [];
  const loads = [];
  for (const engine of enginesToTest()) {
    const browser = { ...(await launch(engine)), engine };
    for (const [what, chosen] of work) {
      const runs = await alternating(rounds, (isFloor) =>
        round(browser, isFloor ? floorUrl : pathToFileURL(pageFile).href, chosen, isFloor),
      );
      const ratios = (key) => spread(runs.page.map((p, r) => p[key] / runs.floor[r][key]));
      const line = {
        engine,
        what,
        page: { listed: spread(runs.page.map((x) => x.listed)), saved: spread(runs.page.map((x) => x.saved)) },
        floor: { listed: spread(runs.floor.map((x) => x.listed)), saved: spread(runs.floor.map((x) => x.saved)) },
        listedRatio: ratios('listed'),
        savedRatio: ratios('saved'),
        fromChange: spread(runs.page.map((x) => x.fromChange)),
        floorFromChange: spread(runs.floor.map((x) => x.fromChange)),
        listGaps: runs.page.map((x) => Math.round(x.listGap)),
        saveGaps: runs.page.map((x) => Math.round(x.saveGap)),
        floorGap: Math.max(...runs.floor.map((x) => Math.max(x.listGap, x.saveGap))),
        peak: runs.page[0].peak && highest(runs.page.map((x) => x.peak)),
      };
      lines.push(line);
      console.log(JSON.stringify(line));
    }
    if (wanted('load')) {
      const runs = await alternating(loadRounds, (isPlain) =>
        loadRound(browser, isPlain ? plainUrl : pathToFileURL(pageFile).href, !isPlain),
      );
      const line = {
        engine,
        page: spread(runs.page),
        plain: spread(runs.floor),
        ratio: spread(runs.page.map((p, r) => p / runs.floor[r])),
      };
      loads.push(line);
      console.log(JSON.stringify(line));
    }
    await browser.browser.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });
  report(lines, loads);
}

function report(lines, loads) {
  const ms = (n) => Math.round(n).toLocaleString('en');
  const range = (r, unit = (n) => ms(n)) => `${unit(r.min)} / ${unit(r.median)} / ${unit(r.max)}`;
  const times = (r) => range(r, (n) => n.toFixed(2) + '×');
  const mib = (n) => `${(n / 1048576).toFixed(0)} MiB`;
  if (lines.length > 0) {
    console.log(`\nmin / median / max of ${rounds} rounds, alternating; times in ms, ratios page/floor per round`);
    console.log(
      '| engine | work | listed: page | floor | page/floor | page from its change event | saved: page | floor | page/floor | longest frame gap, listing; saving (floor) | peak heap + array buffers |',
    );
    console.log('|---|---|---|---|---|---|---|---|---|---|---|');
    for (const l of lines) {
      console.log(
        '| ' +
          [
            l.engine,
            l.what,
            range(l.page.listed),
            range(l.floor.listed),
            times(l.listedRatio),
            range(l.fromChange),
            range(l.page.saved),
            range(l.floor.saved),
            times(l.savedRatio),
            `${ms(Math.max(...l.listGaps))}; ${ms(Math.max(...l.saveGaps))} (${ms(l.floorGap)})`,
            l.peak ? `${mib(l.peak.total)} (${mib(l.peak.heap)} + ${mib(l.peak.buffers)}, ${l.peak.phase})` : 'n/a',
          ].join(' | ') +
          ' |',
      );
    }
  }
  if (loads.length > 0) {
    console.log(`\nfirst load, min / median / max of ${loadRounds} rounds, alternating, in ms`);
    console.log('| engine | page, ready for files | plain page of its size | page/plain |');
    console.log('|---|---|---|---|');
    for (const l of loads) {
      console.log(`| ${l.engine} | ${range(l.page)} | ${range(l.plain)} | ${times(l.ratio)} |`);
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
