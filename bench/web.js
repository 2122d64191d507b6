// Times the page against the browser's floor, side by side in one run, in headless Chromium and
// Firefox ESR, opened from disk as a player opens it. The floor is a page that only reads the
// chosen files (Promise.all of arrayBuffer(), in groups of 200), lists their names, and saves
// what it read as one file. Three kinds of work: 1000 and 10000 level files chosen at once, and
// one pack of 50,000 levels in 50 folders. For each: the time from the pick until the list is
// complete and until the "Download all" zip is saved, for the page and for the floor, their
// ratio, the longest gap between two animation frames (the page's and the floor's), and the
// page's JS heap at its peak (Chromium). Medians of 3 rounds, each on a fresh page.
//   npm --prefix web ci && emcmake cmake -S . -B build-web && cmake --build build-web
//   node bench/web.js            (VOSTRANE_ENGINES=chromium for one engine;
//                                 VOSTRANE_BENCH_WORK=0 for the first work only)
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

const rounds = 3;

const floorPage = `<!DOCTYPE html><html><body><input id="files" type="file" multiple>
<button id="save">save</button><ul id="list"></ul><script>
let buffers = [];
document.getElementById('files').addEventListener('change', async (event) => {
  const files = Array.from(event.target.files);
  const list = document.getElementById('list');
  for (let i = 0; i < files.length; i += 200) {
    const group = files.slice(i, i + 200);
    const read = await Promise.all(group.map((file) => file.arrayBuffer()));
    buffers.push(...read);
    const items = document.createDocumentFragment();
    for (const file of group) {
      const item = document.createElement('li');
      item.textContent = file.name;
      items.append(item);
    }
    list.append(items);
  }
  document.body.classList.add('listed');
});
document.getElementById('save').addEventListener('click', () => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(buffers));
  link.download = 'floor.zip';
  link.click();
});
</script></body></html>`;

// Watches the page from the moment it is handed the files: when the list is complete (the
// floor marks it; the page is no longer busy), the longest gap between animation frames.
function watch(isFloor) {
  window.bench = { start: 0, listed: 0, gap: 0 };
  let last = 0;
  const frame = (now) => {
    if (last && window.bench.start) {
      window.bench.gap = Math.max(window.bench.gap, now - last);
    }
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.addEventListener('change', () => {
    window.bench.start = performance.now();
    new MutationObserver((changes, observer) => {
      const done = isFloor ? document.body.classList.contains('listed') : !document.body.classList.contains('busy');
      if (done) {
        window.bench.listed = performance.now() - window.bench.start;
        observer.disconnect();
      }
    }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  }, { capture: true, once: true });
}

async function round({ context, downloads, engine }, url, chosen, isFloor) {
  const page = await context.newPage();
  await page.goto(url);
  if (!isFloor) {
    await page.waitForSelector('body.ready');
  }
  await page.evaluate(watch, isFloor);
  let heap = 0;
  const sampler = engine === 'chromium' ? setInterval(async () => {
    try {
      heap = Math.max(heap, (await page.metrics()).JSHeapUsedSize);
    } catch (error) {
      // the page is closing
    }
  }, 100) : null;
  await (await page.$('#files')).uploadFile(...chosen);
  await page.waitForFunction(() => window.bench.listed > 0, { timeout: 300000, polling: 50 });
  const listed = await page.evaluate(() => window.bench.listed);
  const name = isFloor ? 'floor.zip' : 'converted levels.zip';
  fs.rmSync(path.join(downloads, name), { force: true });
  const beforeClick = Date.now();
  await page.click(isFloor ? '#save' : '#download-all');
  await waitForDownload(downloads, name, 300000);
  const saved = listed + (Date.now() - beforeClick);
  const gap = await page.evaluate(() => window.bench.gap);
  if (sampler) {
    clearInterval(sampler);
  }
  await page.close();
  return { listed, saved, gap, heap };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-bench-'));
  const floorUrl = pathToFileURL(path.join(dir, 'floor.html')).href;
  fs.writeFileSync(path.join(dir, 'floor.html'), floorPage);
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
  ].filter((_, i) => !process.env.VOSTRANE_BENCH_WORK || process.env.VOSTRANE_BENCH_WORK.split(',').includes(String(i)));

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
      const m = (list, key) => median(list.map((x) => x[key]));
      const line = {
        engine, what,
        page: [m(page, 'listed'), m(page, 'saved')],
        floor: [m(floor, 'listed'), m(floor, 'saved')],
        gap: Math.max(...page.map((x) => x.gap)),
        floorGap: Math.max(...floor.map((x) => x.gap)),
        heap: Math.max(...page.map((x) => x.heap)),
      };
      lines.push(line);
      console.log(JSON.stringify(line));
    }
    await browser.browser.close();
  }
  fs.rmSync(dir, { recursive: true, force: true });

  const ms = (n) => String(Math.round(n)).padStart(6);
  console.log('\nengine    work                        page listed/saved   floor listed/saved   ratio        longest gap (floor)   heap peak');
  for (const l of lines) {
    const ratio = `${(l.page[0] / l.floor[0]).toFixed(2)} / ${(l.page[1] / l.floor[1]).toFixed(2)}`;
    const heap = l.heap ? `${(l.heap / 1048576).toFixed(0)} MiB` : 'n/a';
    console.log(`${l.engine.padEnd(9)} ${l.what.padEnd(26)} ${ms(l.page[0])} /${ms(l.page[1])} ms   ${ms(l.floor[0])} /${ms(l.floor[1])} ms   ${ratio.padEnd(12)} ${ms(l.gap)} ms (${ms(l.floorGap)} ms)   ${heap}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
