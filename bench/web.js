// Times the page against the browser's floor, side by side in one run, in headless Chromium and
// Firefox ESR, opened from disk as a player opens it. The floor does the same work as the page,
// as the plainest code would, with the same zip library: for chosen files, it reads every file
// with arrayBuffer() in groups of 200 and lists each name, and on its button zips them (stored,
// with zipSync); for a pack, it unzips it (unzipSync), lists every member, and on its button
// zips them again. Three kinds of work: 1000 and 10000 level files chosen at once, and one pack
// of 50,000 levels in 50 folders. For each: the time from the pick (uploadFile) to the second
// animation frame after the list is complete, and from the click to the complete zip on disk,
// for the page and for the floor, min/median/max over 5 rounds, page and floor alternating in
// one browser; their ratio (of the medians); the longest gap between two animation frames
// (the page's and the floor's); and the page's memory at its peak (Chromium): JS heap and
// array buffers.
//   npm --prefix web ci && emcmake cmake -S . -B build-web && cmake --build build-web
//   node bench/web.js            (VOSTRANE_ENGINES=chromium for one engine;
//                                 VOSTRANE_BENCH_WORK=0 for the first work only;
//                                 VOSTRANE_BENCH_ROUNDS=5)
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

// Watches the page: the longest gap between animation frames once the work starts, and the
// moment (in ms since the epoch) of the second frame after the list is complete (the floor
// marks it; the page is no longer busy).
function watch(isFloor) {
  window.bench = { start: 0, listedAt: 0, gap: 0 };
  let last = 0;
  const frame = (now) => {
    if (last && window.bench.start && !window.bench.listedAt) {
      window.bench.gap = Math.max(window.bench.gap, now - last);
    }
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.addEventListener(
    'change',
    () => {
      window.bench.start = performance.now();
      new MutationObserver((changes, observer) => {
        const done = isFloor ? document.body.classList.contains('done') : !document.body.classList.contains('busy');
        if (done) {
          observer.disconnect();
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              window.bench.listedAt = performance.timeOrigin + performance.now();
            }),
          );
        }
      }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
    },
    { capture: true, once: true },
  );
}

async function round({ context, downloads, engine }, url, chosen, isFloor) {
  const page = await context.newPage();
  await page.goto(url);
  if (!isFloor) {
    await page.waitForSelector('body.ready');
  }
  await page.evaluate(watch, isFloor);
  let heap = 0;
  let buffers = 0;
  const session = engine === 'chromium' ? await page.createCDPSession() : null;
  const sampler = session
    ? setInterval(async () => {
        try {
          const usage = await session.send('Runtime.getHeapUsage');
          heap = Math.max(heap, usage.usedSize);
          buffers = Math.max(buffers, usage.backingStorageSize || 0);
        } catch (error) {
          // the page is closing
        }
      }, 50)
    : null;
  const input = await page.$('#files');
  const picked = Date.now();
  await input.uploadFile(...chosen);
  await page.waitForFunction(() => window.bench.listedAt > 0, { timeout: 600000, polling: 50 });
  const listed = (await page.evaluate(() => window.bench.listedAt)) - picked;
  const name = isFloor ? 'floor.zip' : 'converted levels.zip';
  fs.rmSync(path.join(downloads, name), { force: true });
  const clicked = Date.now();
  await page.click(isFloor ? '#save' : '#download-all');
  await waitForDownload(downloads, name, 600000);
  const saved = Date.now() - clicked;
  const gap = await page.evaluate(() => window.bench.gap);
  if (sampler) {
    clearInterval(sampler);
  }
  await page.close();
  return { listed, saved, gap, heap, buffers };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-bench-'));
  const floorUrl = pathToFileURL(path.join(dir, 'floor.html')).href;
  fs.writeFileSync(path.join(dir, 'floor.html'), floorPage());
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
  // VOSTRANE_BENCH_WORK=0,1 runs only the first two kinds of work, say.
  const work = [
    ['1000 chosen files', paths.slice(0, 1000)],
    ['10000 chosen files', paths],
    ['a pack of 50,000 levels', [packPath]],
  ].filter(
    (_, i) => !process.env.VOSTRANE_BENCH_WORK || process.env.VOSTRANE_BENCH_WORK.split(',').includes(String(i)),
  );

  const lines = [];
  for (const engine of enginesToTest()) {
    const browser = await launch(engine);
    for (const [what, chosen] of work) {
      const page = [];
      const floor = [];
      for (let r = 0; r < rounds; r++) {
        page.push(await round({ ...browser, engine }, pathToFileURL(pageFile).href, chosen, false));
        floor.push(await round({ ...browser, engine }, floorUrl, chosen, true));
      }
      const spread = (list, key) => {
        const values = list.map((x) => x[key]).sort((x, y) => x - y);
        return { min: values[0], median: median(values), max: values[values.length - 1] };
      };
      const line = {
        engine,
        what,
        page: { listed: spread(page, 'listed'), saved: spread(page, 'saved') },
        floor: { listed: spread(floor, 'listed'), saved: spread(floor, 'saved') },
        gap: Math.max(...page.map((x) => x.gap)),
        floorGap: Math.max(...floor.map((x) => x.gap)),
        heap: Math.max(...page.map((x) => x.heap)),
        buffers: Math.max(...page.map((x) => x.buffers)),
      };
      lines.push(line);
      console.log(JSON.stringify(line));
    }
    await browser.browser.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });

  const ms = (n) => String(Math.round(n));
  const range = (r) => `${ms(r.min)}/${ms(r.median)}/${ms(r.max)}`;
  const mib = (n) => (n ? `${(n / 1048576).toFixed(0)} MiB` : 'n/a');
  console.log(`\nmin/median/max of ${rounds} rounds, in ms; ratio of the medians`);
  console.log(
    'engine | work | page listed | floor listed | ratio | page saved | floor saved | ratio | longest gap (floor) | heap + buffers peak',
  );
  for (const l of lines) {
    console.log(
      [
        l.engine,
        l.what,
        range(l.page.listed),
        range(l.floor.listed),
        (l.page.listed.median / l.floor.listed.median).toFixed(2) + 'x',
        range(l.page.saved),
        range(l.floor.saved),
        (l.page.saved.median / l.floor.saved.median).toFixed(2) + 'x',
        `${ms(l.gap)} (${ms(l.floorGap)})`,
        `${mib(l.heap)} + ${mib(l.buffers)}`,
      ].join(' | '),
    );
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
