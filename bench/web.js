// Times the page against the browser's floor, side by side in one run, in headless Chromium and
// Firefox ESR, opened from disk as a player opens it, on what players hold: packs of 50,000
// different levels, deflated, in folders of 1,000 (one where every calculator name differs, one
// where 1,000 names are each shared by 50 levels, as packs from several sources share them), and
// 1,000 and 10,000 level files chosen at once.
//
// The floor is the least that does the page's work: for chosen files it reads every file with
// arrayBuffer() in groups of 200; for a pack it unzips it whole (fflate's unzipSync, the
// inflater the page uses). It shows what the page shows, the first 200 rows (the page's own row,
// style and summary line), drawn once, and the count; on its button it hands the browser a zip
// of the files as they lie (a header before each, the page's CRC-32, stored), copying nothing.
// It neither checks nor converts a level.
//
// Both run in the browser web/tests/browser.js starts, as the tests do. Chromium is started
// without the web pages it makes for its address bar's popups (the full popup and the AI one,
// `--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup`): headless, it never shows them,
// yet it loaded both for every window, each in a renderer of its own, and they ran for about a
// second as the page listed, on the cores the page's workers (and the floor) need. A player's
// browser builds its popup when the player types, not while a page works. The popups are then
// Chromium's native ones, made only when shown; page and floor alike.
//
// Each round runs the page and the floor one after the other in one browser, the page first in
// even rounds and the floor first in odd ones, and takes their ratio within the round; each
// figure is min / median / max over the rounds. Timed for each:
// - listed: from the page's `change` event to the second animation frame after the list is
//   complete (from the pick, uploadFile, too, in the JSON lines: in Firefox most of that is
//   WebDriver handing the files over);
// - saved: from the click to the complete zip on disk;
// - the longest gap between two animation frames while listing and while saving;
// - memory, in rounds of its own (nothing is sampled in the timed ones: see `measured`), the
//   peak over listing and saving of: in Chromium, JS heap and array buffers together,
//   of the page and of every worker it started, summed, sampled at one moment (CDP's
//   Runtime.getHeapUsage, each worker attached by Target.setAutoAttach); in both engines, the whole browser's
//   resident memory, the proportional set size summed over all its processes (/proc), which
//   counts what the heap leaves out (Blob storage, the renderer, the compositor);
// - CPU time while listing (/proc, in ticks of 10 ms): of the whole browser, of the page's own
//   process (its workers' threads and the engine's helpers with it) and of its main thread.
// Then the frame gaps and times of the page alone on packs of 150,000 levels (both kinds), and
// the first load: from opening the page to a page ready for files, against a plain page of the
// same size (the page's own markup and style, each script an inert comment as long), in
// alternating rounds too.
//
//   npm --prefix web ci && emcmake cmake --preset web && cmake --build build-web
//   node bench/web.js [--quick] [--rounds=N] [--work=KEY,...] [--profile=DIR] [--cores=N [--first-core=K]]
// --quick: a tenth of the levels and two rounds, for trying it out. --work: some of files1000,
// files10000, distinct, shared, large, load. --cores=N: the browser pinned to the first N cores
// (taskset; --first-core=K: cores K to K+N-1), as on a machine of N cores. --profile=DIR: instead of timing, one run of the
// page per work in Chromium with a CPU profile (DIR/WORK.cpuprofile) and its heaviest functions,
// the same for each busy thread of the trace (the workers among them; DIR/WORK-trace.json), the
// workers' timeline (when each began, waited and ended),
// what the JS heap holds when the list is complete and what saving allocates.
// VOSTRANE_ENGINES=chromium for one engine; VOSTRANE_WEB_BUILD=dir for another build of the page.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const web = path.join(__dirname, '..', 'web', 'tests');
const { launch, waitForDownload, enginesToTest } = require(path.join(web, 'browser'));
const { page: pageFile } = require(path.join(web, 'site'));
const levels = require(path.join(__dirname, 'levels'));
const esbuild = require(path.join(__dirname, '..', 'web', 'node_modules', 'esbuild'));

const option = (name) => {
  const arg = process.argv.slice(2).find((a) => a === '--' + name || a.startsWith('--' + name + '='));
  return arg === undefined ? undefined : arg.includes('=') ? arg.slice(arg.indexOf('=') + 1) : true;
};
const quick = !!option('quick');
const rounds = Number(option('rounds') || (quick ? 2 : 5));
// 1,000 chosen files take a few hundred ms, and their ratio varies by half from one round to the
// next: drawn from 31 rounds, nine in ten medians of 5 fell within 1.01-1.16x, of 15 within
// 1.03-1.12x. Many rounds for it; for its memory figure, which varies little, the usual number.
const fileRounds = Math.max(rounds, quick ? 2 : 15);
// A load takes some 50 ms, and its time varies by a third from one to the next: many rounds.
const loadRounds = Math.max(rounds, quick ? 4 : 30);
const scale = quick ? 10 : 1;
const profileDir = option('profile');
// The browser on `cores` cores alone (the machine's first, or from --first-core=K on, so that
// two runs need not share them), as on a player's smaller machine: the bench runs itself again
// under taskset, and Firefox is told that many.
const cores = Number(option('cores') || 0);
const firstCore = Number(option('first-core') || 0);
if (cores && process.env.VOSTRANE_BENCH_CORES !== String(cores)) {
  const { status } = require('node:child_process').spawnSync(
    'taskset',
    ['-c', `${firstCore}-${firstCore + cores - 1}`, process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, VOSTRANE_BENCH_CORES: String(cores) } },
  );
  process.exit(status ?? 1);
}

// The floor: what the page must do at least, as plainly as it can be done.
const floorScript = `
import { unzipSync } from 'fflate';
import { crc32 } from './zip/crc32.mjs';
const rowsShown = 200;
const results = document.getElementById('results');
const summary = document.getElementById('summary');
const template = document.getElementById('row').content.firstElementChild;
let files = [];
const name = (bytes) => String.fromCharCode(...bytes.subarray(60, 68));
// The first rows not drawn yet, each drawn once, and the count.
const show = () => {
  const items = document.createDocumentFragment();
  for (const file of files.slice(results.children.length, rowsShown)) {
    const plus = file.bytes[6] === 0x46;
    const item = template.cloneNode(true);
    item.querySelector('.name').textContent = file.name;
    item.querySelector('.kind').textContent = plus ? 'TI-83 Plus level' : 'TI-83 level';
    item.querySelector('.program').textContent = name(file.bytes);
    const link = item.querySelector('a');
    link.href = '#';
    link.textContent = file.name.replace(/[^/]*[/]/g, '').replace(/[.][^.]*$/, plus ? '.83p' : '.8xp');
    item.querySelector('.to').textContent = plus ? '(TI-83)' : '(TI-83 Plus)';
    item.querySelector('.mark').remove();
    item.querySelector('.warning').remove();
    item.querySelector('.reason').remove();
    items.append(item);
  }
  results.append(items);
  summary.textContent = files.length.toLocaleString('en') + ' files';
};
document.getElementById('files').addEventListener('change', async (event) => {
  const chosen = Array.from(event.target.files);
  if (chosen.length === 1 && chosen[0].name.endsWith('.zip')) {
    const members = unzipSync(new Uint8Array(await chosen[0].arrayBuffer()));
    files = Object.entries(members).filter(([n]) => !n.endsWith('/')).map(([n, bytes]) => ({ name: n, bytes }));
    show();
  } else {
    for (let i = 0; i < chosen.length; i += 200) {
      const group = chosen.slice(i, i + 200);
      const read = await Promise.all(group.map((file) => file.arrayBuffer()));
      group.forEach((file, j) => files.push({ name: file.name, bytes: new Uint8Array(read[j]) }));
      show();
    }
  }
  document.body.classList.add('done');
});
document.getElementById('save').addEventListener('click', () => {
  const encoder = new TextEncoder();
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const file of files) {
    const n = encoder.encode(file.name);
    const size = file.bytes.length;
    const crc = crc32(file.bytes);
    const local = new Uint8Array(30 + n.length);
    const l = new DataView(local.buffer);
    l.setUint32(0, 0x04034b50, true);
    l.setUint16(4, 20, true);
    l.setUint32(14, crc, true);
    l.setUint32(18, size, true);
    l.setUint32(22, size, true);
    l.setUint16(26, n.length, true);
    local.set(n, 30);
    const central = new Uint8Array(46 + n.length);
    const c = new DataView(central.buffer);
    c.setUint32(0, 0x02014b50, true);
    c.setUint16(4, 20, true);
    c.setUint16(6, 20, true);
    c.setUint32(16, crc, true);
    c.setUint32(20, size, true);
    c.setUint32(24, size, true);
    c.setUint16(28, n.length, true);
    c.setUint32(42, offset, true);
    central.set(n, 46);
    parts.push(local, file.bytes);
    directory.push(central);
    offset += local.length + size;
  }
  const end = new Uint8Array(22);
  const e = new DataView(end.buffer);
  const directorySize = directory.reduce((sum, d) => sum + d.length, 0);
  e.setUint32(0, 0x06054b50, true);
  e.setUint16(8, Math.min(files.length, 0xffff), true);
  e.setUint16(10, Math.min(files.length, 0xffff), true);
  e.setUint32(12, directorySize, true);
  e.setUint32(16, offset, true);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([...parts, ...directory, end], { type: 'application/zip' }));
  link.download = 'floor.zip';
  link.click();
});
`;

// The floor's page: the page's style, summary line, list and row, its own input and button.
function floorPage(pageText) {
  const script = esbuild.buildSync({
    stdin: { contents: floorScript, resolveDir: path.join(__dirname, '..', 'web'), loader: 'js' },
    bundle: true,
    format: 'iife',
    write: false,
    minify: true,
  }).outputFiles[0].text;
  const style = pageText.match(/<style>[\s\S]*?<\/style>/)[0];
  const row = pageText.match(/<template id="row">[\s\S]*?<\/template>/)[0];
  return `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">${style}</head><body><main>
<input id="files" type="file" multiple><button id="save" type="button">Download all</button>
<p id="summary">None yet.</p><ul id="results"></ul>${row}</main><script>${script}</script></body></html>`;
}

// A plain page of the page's size: its markup and style, each script (the one carried inert
// too) an inert comment as long.
function plainPage(page) {
  return page.replace(/<script[^>]*>([\s\S]*?)<\/script>/g, (whole) => `<!--${'x'.repeat(whole.length - 7)}-->`);
}

// Watches the page: the longest gap between animation frames while it lists and while it
// saves, and the moments (in ms since the epoch) of its `change` event and of the second frame
// after the list is complete (the floor marks it; the page is no longer busy).
function watch(isFloor) {
  window.bench = { changedAt: 0, listedAt: 0, listGap: 0, saving: false, saveGap: 0 };
  const b = window.bench;
  let last = 0;
  // A gap counts from the frame before, or from the event that began the work where that came
  // later: the wait before the `change` event is the browser handing the files over, not the page.
  let began = 0;
  const frame = (now) => {
    if (last && b.changedAt && !b.listedAt) {
      b.listGap = Math.max(b.listGap, now - Math.max(last, began));
    } else if (last && b.saving) {
      b.saveGap = Math.max(b.saveGap, now - Math.max(last, began));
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
      began = performance.now();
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
  document.addEventListener(
    'click',
    () => {
      b.saving = true;
      began = performance.now();
    },
    { capture: true, once: true },
  );
}

// The fields of a /proc stat line after the command's name (which may hold spaces and
// parentheses): the state first, then the parent's pid, ...
const statFields = (stat) => stat.slice(stat.lastIndexOf(')') + 2).split(' ');

// The processes of the browser whose process is `root`: it and all below it.
function processTree(root) {
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc')) {
    if (/^\d+$/.test(pid)) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        parents.set(Number(pid), Number(statFields(stat)[1]));
      } catch (error) {
        // gone meanwhile
      }
    }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (tree.has(parent) && !tree.has(pid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return tree;
}

// The proportional set size of all of a browser's processes together, in bytes.
function browserMemory(root) {
  let sum = 0;
  for (const pid of processTree(root)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      sum += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] || 0) * 1024;
    } catch (error) {
      // gone meanwhile
    }
  }
  return sum;
}

// Samples, until stop(), the peak of the JS heap and array buffers together of the page and of
// every worker it started (Chromium, at one moment: each worker is attached through CDP's
// Target.setAutoAttach, and each heap asked at once) and of the whole browser's resident memory:
// { heap: { total, heap, buffers, workers, phase }, browser: { total, phase } } where `phase()`
// names the phase of the peak.
async function sampleMemory(page, engine, root, phase) {
  const peak = { heap: null, browser: { total: 0, phase: '' } };
  const session = engine === 'chromium' ? await page.createCDPSession() : null;
  const workers = new Set();
  if (session) {
    session.on('sessionattached', (child) => {
      workers.add(child);
      child.on('disconnected', () => workers.delete(child));
    });
    await session.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
  }
  let running = true;
  const usageOf = (one) => one.send('Runtime.getHeapUsage').catch(() => null);
  const heapLoop = (async () => {
    while (running && session) {
      const [own, ...others] = await Promise.all([usageOf(session), ...[...workers].map(usageOf)]);
      if (!own) {
        return;
      }
      const all = [own, ...others.filter(Boolean)];
      const heap = all.reduce((sum, usage) => sum + usage.usedSize, 0);
      const buffers = all.reduce((sum, usage) => sum + (usage.backingStorageSize || 0), 0);
      if (!peak.heap || heap + buffers > peak.heap.total) {
        peak.heap = { total: heap + buffers, heap, buffers, workers: all.length - 1, phase: phase() };
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  })();
  const browserLoop = (async () => {
    while (running && root) {
      const total = browserMemory(root);
      if (total > peak.browser.total) {
        peak.browser = { total, phase: phase() };
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })();
  return {
    stop: async () => {
      running = false;
      await Promise.all([heapLoop, browserLoop]);
      await session?.detach().catch(() => {});
      return peak;
    },
  };
}

// The CPU time, in ms, the browser whose process is `root` has spent: all its processes
// together (each with its threads, those ended too: the page's workers end with the pack), and
// of the page's own process (the one with the most), in all and on its main thread alone.
// Linux counts it in ticks of 10 ms.
function cpuTime(root) {
  const ms = (stat) => {
    const fields = statFields(stat);
    return (Number(fields[11]) + Number(fields[12])) * 10;
  };
  const processes = new Map();
  for (const pid of processTree(root)) {
    try {
      const all = ms(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
      processes.set(pid, { all, main: ms(fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')) });
    } catch (error) {
      // gone meanwhile
    }
  }
  return processes;
}

// What the browser spent between two `cpuTime`s: { all, page, pageThread }, the page's process
// being the one that spent the most.
function cpuSpent(before, after) {
  let all = 0;
  let page = { all: 0, main: 0 };
  for (const [pid, now] of after) {
    const was = before.get(pid) ?? { all: 0, main: 0 };
    const spent = { all: now.all - was.all, main: now.main - was.main };
    all += spent.all;
    page = spent.all > page.all ? spent : page;
  }
  return { all, page: page.all, pageThread: page.main };
}

// One run of the page or the floor on `chosen`: listed, then saved. Memory is sampled where
// `sampled`, else not at all (see `measured`).
async function round({ browser, context, downloads, engine }, url, chosen, isFloor, profile, sampled = false) {
  const page = await context.newPage();
  await page.goto(url);
  if (!isFloor) {
    await page.waitForSelector('body.ready');
  }
  await page.evaluate(watch, isFloor);
  let phase = 'listing';
  const memory = sampled ? await sampleMemory(page, engine, browser.process()?.pid, () => phase) : null;
  const profiler = profile ? await page.createCDPSession() : null;
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
    await profiler.send('Profiler.start');
    await profiler.send('HeapProfiler.enable');
    await profiler.send('HeapProfiler.startSampling', { samplingInterval: 16384 });
    await page.tracing.start({
      categories: [
        'devtools.timeline',
        'disabled-by-default-devtools.timeline',
        'v8',
        'disabled-by-default-v8.cpu_profiler',
      ],
    });
  }
  const input = await page.$('#files');
  const cpuBefore = cpuTime(browser.process()?.pid);
  const picked = Date.now();
  await input.uploadFile(...chosen);
  await page.waitForFunction(() => window.bench.listedAt > 0, { timeout: 900000, polling: 50 });
  const { listedAt, changedAt } = await page.evaluate(() => window.bench);
  const cpu = cpuSpent(cpuBefore, cpuTime(browser.process()?.pid));
  // What is still held once the list is complete, by where it was allocated.
  const heapProfile = profiler ? (await profiler.send('HeapProfiler.getSamplingProfile')).profile : null;
  // Then everything saving allocates, whether collected since or not.
  if (profiler) {
    await profiler.send('HeapProfiler.stopSampling');
    await profiler.send('HeapProfiler.startSampling', {
      samplingInterval: 4096,
      includeObjectsCollectedByMajorGC: true,
      includeObjectsCollectedByMinorGC: true,
    });
  }
  // One CPU profile for listing, one for saving.
  const listProfile = profiler ? (await profiler.send('Profiler.stop')).profile : null;
  await profiler?.send('Profiler.start');
  const name = isFloor ? 'floor.zip' : 'converted levels.zip';
  fs.rmSync(path.join(downloads, name), { force: true });
  phase = 'saving';
  const clicked = Date.now();
  await page.click(isFloor ? '#save' : '#download-all');
  await waitForDownload(downloads, name, 900000);
  const saved = Date.now() - clicked;
  const { listGap, saveGap } = await page.evaluate(() => window.bench);
  const peak = memory ? await memory.stop() : null;
  const saveProfile = profiler ? (await profiler.send('Profiler.stop')).profile : null;
  const saveHeapProfile = profiler ? (await profiler.send('HeapProfiler.stopSampling')).profile : null;
  const trace = profiler ? JSON.parse(Buffer.from(await page.tracing.stop()).toString()) : null;
  await page.close();
  fs.rmSync(path.join(downloads, name), { force: true });
  return {
    cpu,
    listed: listedAt - changedAt,
    fromPick: listedAt - picked,
    saved,
    listGap,
    saveGap,
    peak,
    listProfile,
    saveProfile,
    trace,
    heapProfile,
    saveHeapProfile,
  };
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

// Times and samples the page and the floor: `count` alternating rounds timed with nothing
// sampled, then as many again that sample their memory, each timed round given the peaks of its
// sampled twin. Sampling costs what a player's browser never pays, and more to the page than to
// the floor: CDP's calls into the page and into each worker every 25 ms, and /proc's memory
// figures of every process, read by the bench on the cores the browser is pinned to. On two
// cores, Chromium, the pack of different names, the page listed in 1,959 ms unsampled and in
// 2,988 ms sampled, the floor in 1,553 and 1,819 ms (medians of 5; in Firefox, where only /proc
// is read, 2,427 and 2,487 against 1,948 and 2,113).
async function measured(count, one, sampledCount = count) {
  const timed = await alternating(count, (isFloor) => one(isFloor, false));
  const sampled = await alternating(sampledCount, (isFloor) => one(isFloor, true));
  for (const side of ['page', 'floor']) {
    timed[side].forEach((run, r) => {
      const twin = sampled[side][r % sampledCount];
      Object.assign(run, { peak: twin.peak, sampled: twin });
    });
  }
  return timed;
}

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

// The functions of a CPU profile that took the most time themselves, and, where the page was
// built with its module markers (bench/readable-page.js), the modules: as lines of text. The
// browser's own functions (a typed array's set, a Blob) count for the module that called them.
function heaviest(profile, pageText, count = 25) {
  const markers = [];
  pageText.split('\n').forEach((line, i) => {
    const marker = /^\s*\/\/ (web\/\S+|vostrane:module)$/.exec(line);
    if (marker) {
      markers.push({ line: i, module: marker[1].replace(/^web\/(node_modules\/)?/, '') });
    }
  });
  const moduleAt = (line) => markers.filter((m) => m.line <= line).pop()?.module ?? 'the page';
  // What only files need, carried inert and run as a script of its own (under the name its
  // sourceURL gives), counts its lines from its own start, the line of its element in the page.
  const laterName = /\/\/# sourceURL=([\w.-]+)/.exec(pageText)?.[1];
  const laterLine = pageText.split('\n').findIndex((line) => line.includes('<script type="text/plain"'));
  const lineOf = (f) => (laterName && f.url.endsWith(laterName) ? laterLine + f.lineNumber : f.lineNumber);
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const moduleOf = new Map();
  const walk = (node, parentModule) => {
    const f = node.callFrame;
    const module = f.url.startsWith('wasm')
      ? 'the WebAssembly module'
      : f.url
        ? moduleAt(lineOf(f))
        : f.functionName.startsWith('(')
          ? f.functionName
          : parentModule;
    moduleOf.set(node.id, module);
    (node.children || []).forEach((child) => walk(byId.get(child), module));
  };
  walk(profile.nodes[0], '(program)');
  const self = new Map();
  const modules = new Map();
  const total = profile.timeDeltas.reduce((a, b) => a + b, 0);
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url ? path.basename(f.url) : ''}:${f.lineNumber + 1}`;
    const us = profile.timeDeltas[i + 1] ?? 0;
    self.set(key, (self.get(key) || 0) + us);
    modules.set(moduleOf.get(id), (modules.get(moduleOf.get(id)) || 0) + us);
  });
  const lines = (map, n) =>
    [...map]
      .sort((a, b) => b[1] - a[1])
      .slice(0, n)
      .map(
        ([key, us]) =>
          `${(us / 1000).toFixed(0).padStart(7)} ms ${((100 * us) / total).toFixed(1).padStart(5)}%  ${key}`,
      );
  return [
    `${(total / 1000).toFixed(0)} ms in all; by function:`,
    ...lines(self, count),
    ...(markers.length > 0 ? ['by module:', ...lines(modules, 15)] : []),
  ];
}

// Where the memory of a sampling heap profile was allocated (`what` it is): the functions that
// allocated the most, as lines of text.
function heldBy(profile, what = 'of JS heap held', count = 15) {
  const self = new Map();
  const walk = (node) => {
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url ? path.basename(f.url) : ''}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) || 0) + node.selfSize);
    node.children.forEach(walk);
  };
  walk(profile.head);
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  const lines = [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(
      ([key, bytes]) =>
        `${(bytes / 1048576).toFixed(1).padStart(7)} MiB ${((100 * bytes) / total).toFixed(1).padStart(5)}%  ${key}`,
    );
  return [`${(total / 1048576).toFixed(1)} MiB ${what} in all`, ...lines];
}

// The CPU profiles of the threads in a trace (its ProfileChunk events: each thread the V8
// sampler ran on, the page's workers among them), each as a CPU profile, the busiest first.
function threadProfiles(trace) {
  const events = trace.traceEvents || trace;
  const byId = new Map();
  for (const e of events) {
    if (e.name === 'Profile' || e.name === 'ProfileChunk') {
      const key = `${e.pid}:${e.id}`;
      const one = byId.get(key) || { thread: `${e.pid}:${e.tid}`, nodes: new Map(), samples: [], timeDeltas: [] };
      byId.set(key, one);
      const data = e.args?.data || {};
      for (const node of data.cpuProfile?.nodes || []) {
        const callFrame = { url: '', functionName: '', lineNumber: -1, ...node.callFrame };
        one.nodes.set(node.id, { ...node, callFrame, children: [] });
      }
      one.samples.push(...(data.cpuProfile?.samples || []));
      one.timeDeltas.push(...(data.timeDeltas || []));
    }
  }
  const profiles = [];
  for (const one of byId.values()) {
    if (one.nodes.size === 0) {
      continue;
    }
    for (const node of one.nodes.values()) {
      if (node.parent !== undefined) {
        one.nodes.get(node.parent)?.children.push(node.id);
      }
    }
    const nodes = [...one.nodes.values()].sort((a, b) =>
      a.parent === undefined ? -1 : b.parent === undefined ? 1 : 0,
    );
    // A sample of a function the trace never names (its chunk lost, as when the trace's buffer
    // fills) is counted as such, not dropped, so that the times still add up.
    if (one.samples.some((id) => !one.nodes.has(id))) {
      const unnamed = {
        id: -1,
        callFrame: { url: '', functionName: '(not in the trace)', lineNumber: -1 },
        children: [],
      };
      nodes[0].children.push(unnamed.id);
      nodes.push(unnamed);
      one.nodes.set(unnamed.id, unnamed);
      one.samples = one.samples.map((id) => (one.nodes.has(id) ? id : unnamed.id));
    }
    const profile = { nodes, samples: one.samples, timeDeltas: one.timeDeltas };
    const busy = one.samples.reduce((sum, id, i) => {
      const f = one.nodes.get(id)?.callFrame.functionName;
      return f === '(idle)' ? sum : sum + (profile.timeDeltas[i + 1] ?? 0);
    }, 0);
    profiles.push({ thread: one.thread, busy, profile });
  }
  return profiles.sort((a, b) => b.busy - a.busy);
}

// The workers' timeline in a trace, as lines of text, in ms from the page's `change` event to
// the list complete (`listed`): for each worker, when its first batch began, its batches, the
// time it spent on them and the time it waited between them (each wait over 10 ms listed, as
// start+length), and when its last batch ended. (The sampler's own cost stretches every figure.)
function workerTimeline(trace, listed) {
  const events = trace.traceEvents || trace;
  const change = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'change');
  if (!change) {
    return ['no change event in the trace'];
  }
  const ms = (us) => Math.round((us - change.ts) / 1000);
  const byThread = new Map();
  for (const e of events) {
    // A batch is a message a worker's thread takes; the first one it takes is the module.
    if (e.name === 'HandlePostMessage' && e.ph === 'X' && e.pid === change.pid && e.tid !== change.tid) {
      byThread.set(e.tid, [...(byThread.get(e.tid) || []), e]);
    }
  }
  const lines = [];
  for (const [tid, messages] of byThread) {
    const batches = messages.sort((a, b) => a.ts - b.ts).slice(1);
    if (batches.length === 0) {
      continue;
    }
    let waited = 0;
    const long = [];
    for (let i = 1; i < batches.length; i++) {
      const from = batches[i - 1].ts + batches[i - 1].dur;
      const wait = batches[i].ts - from;
      waited += Math.max(0, wait);
      if (wait > 10000) {
        long.push(`${ms(from)}+${Math.round(wait / 1000)}`);
      }
    }
    const busy = batches.reduce((sum, e) => sum + e.dur, 0);
    const last = batches[batches.length - 1];
    lines.push(
      `worker ${tid}: first batch at ${ms(batches[0].ts)}, ${batches.length} batches, busy ${Math.round(busy / 1000)}, ` +
        `waited ${Math.round(waited / 1000)} (${long.join(' ') || 'no wait over 10'}), last ended at ${ms(last.ts + last.dur)}`,
    );
  }
  return [...lines, `list complete at ${Math.round(listed)}`];
}

// The work on the page's main thread in a trace (the renderer's thread that ran the most
// tasks): time, count and longest of each kind of event but the tasks themselves, as lines of
// text. Events nest (a task holds a script's run, which may hold a layout it forced), so the
// times overlap.
function browserWork(trace, count = 15) {
  const events = (trace.traceEvents || trace).filter((e) => e.ph === 'X');
  const busy = new Map();
  for (const e of events) {
    if (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') {
      busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) || 0) + e.dur);
    }
  }
  const main = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  const byKind = new Map();
  for (const e of events) {
    if (`${e.pid}:${e.tid}` === main && !/RunTask|ThreadController|SequenceManager/.test(e.name)) {
      const k = byKind.get(e.name) || { total: 0, count: 0, longest: 0 };
      k.total += e.dur / 1000;
      k.count++;
      k.longest = Math.max(k.longest, e.dur / 1000);
      byKind.set(e.name, k);
    }
  }
  return [...byKind]
    .sort((a, b) => b[1].total - a[1].total)
    .slice(0, count)
    .map(([name, k]) => {
      const each = `${k.count} times, ${(k.total / k.count).toFixed(1)} ms each, longest ${k.longest.toFixed(0)} ms`;
      return `${k.total.toFixed(0).padStart(7)} ms  ${name} (${each})`;
    });
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-bench-'));
  const pageText = fs.readFileSync(pageFile, 'utf8');
  const floorUrl = pathToFileURL(path.join(dir, 'floor.html')).href;
  fs.writeFileSync(path.join(dir, 'floor.html'), floorPage(pageText));
  const plainUrl = pathToFileURL(path.join(dir, 'plain.html')).href;
  fs.writeFileSync(path.join(dir, 'plain.html'), plainPage(pageText));
  const chosenWork = typeof option('work') === 'string' ? option('work').split(',') : null;
  const wanted = (key) => !chosenWork || chosenWork.includes(key);
  const n = (count) => count / scale;
  const pack = (file, count, shared) => () => {
    levels.writePack(path.join(dir, file), levels.packMembers(count, shared));
    return [path.join(dir, file)];
  };
  const files = (count) => () => levels.writeFiles(path.join(dir, 'files'), count).slice(0, count);
  const count = (x) => x.toLocaleString('en');
  // [key, what, make the chosen files, with the floor]
  const work = [
    ['files1000', `${count(n(10000) / 10)} chosen files`, files(n(10000) / 10), true],
    ['files10000', `${count(n(10000))} chosen files`, files(n(10000)), true],
    [
      'distinct',
      `a pack of ${count(n(50000))} levels, every name different`,
      pack('distinct.zip', n(50000), false),
      true,
    ],
    ['shared', `a pack of ${count(n(50000))} levels, 1,000 names shared`, pack('shared.zip', n(50000), true), true],
    ['large', `a pack of ${count(n(150000))} levels, every name different`, pack('large.zip', n(150000), false), false],
    ['large', `a pack of ${count(n(150000))} levels, 1,000 names shared`, pack('large.zip', n(150000), true), false],
  ].filter(([key]) => wanted(key) && !(profileDir && key === 'large'));

  const lines = [];
  const loads = [];
  const engines = profileDir ? ['chromium'] : enginesToTest();
  for (const [key, what, make, withFloor] of work) {
    const chosen = make();
    for (const engine of engines) {
      const browser = { ...(await launch(engine, { cores })), engine };
      const pageUrl = pathToFileURL(pageFile).href;
      if (profileDir) {
        const { listProfile, saveProfile, trace, heapProfile, saveHeapProfile, listed, saved } = await round(
          browser,
          pageUrl,
          chosen,
          false,
          true,
        );
        fs.mkdirSync(profileDir, { recursive: true });
        console.log(`\n${what}: listed ${Math.round(listed)} ms, saved ${saved} ms`);
        for (const [phase, profile] of [
          ['listing', listProfile],
          ['saving', saveProfile],
        ]) {
          const file = path.join(profileDir, `${key}-${phase}.cpuprofile`);
          fs.writeFileSync(file, JSON.stringify(profile));
          console.log(`${phase}, ${file}:`);
          console.log(heaviest(profile, pageText, phase === 'listing' ? 25 : 10).join('\n'));
        }
        // By function alone: a worker's lines are those of its own script, not the page's.
        for (const { thread, busy, profile } of threadProfiles(trace).slice(0, 6)) {
          console.log(`thread ${thread} (from the trace, listing and saving), busy ${(busy / 1000).toFixed(0)} ms:`);
          console.log(heaviest(profile, '', 15).join('\n'));
        }
        fs.writeFileSync(path.join(profileDir, `${key}-trace.json`), JSON.stringify(trace));
        console.log("the workers' timeline, in ms from the change event:");
        console.log(workerTimeline(trace, listed).join('\n'));
        console.log("the page's main thread, listing and saving (events nest):");
        console.log(browserWork(trace).join('\n'));
        console.log('the JS heap held when the list is complete, by where it was allocated:');
        console.log(heldBy(heapProfile).join('\n'));
        console.log('what saving allocated, collected since or not, by where it was allocated:');
        console.log(heldBy(saveHeapProfile, 'of JS heap allocated').join('\n'));
      } else if (withFloor) {
        const runs = await measured(
          key === 'files1000' ? fileRounds : rounds,
          (isFloor, sampled) => round(browser, isFloor ? floorUrl : pageUrl, chosen, isFloor, false, sampled),
          rounds,
        );
        lines.push(summarize(engine, what, runs));
      } else {
        const runs = { page: [] };
        for (let r = 0; r < Math.max(1, Math.floor(rounds / 2)); r++) {
          const run = await round(browser, pageUrl, chosen, false);
          run.sampled = await round(browser, pageUrl, chosen, false, false, true);
          run.peak = run.sampled.peak;
          runs.page.push(run);
        }
        lines.push(summarize(engine, what, runs));
      }
      await browser.browser.close();
      fs.rmSync(browser.downloads, { recursive: true, force: true });
    }
    for (const file of chosen) {
      fs.rmSync(file, { force: true });
    }
  }
  if (wanted('load') && !profileDir) {
    for (const engine of engines) {
      const browser = { ...(await launch(engine, { cores })), engine };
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
      await browser.browser.close();
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
  report(lines, loads);
}

// The CPU times of `list`'s runs, each as min / median / max.
const cpuOf = (list) => ({
  all: spread(list.map((x) => x.cpu.all)),
  page: spread(list.map((x) => x.cpu.page)),
  pageThread: spread(list.map((x) => x.cpu.pageThread)),
});

// One line of figures from the runs of a work in an engine; printed as JSON at once.
function summarize(engine, what, runs) {
  const of = (list, key) => spread(list.map((x) => x[key]));
  const top = (list, pick) => list.map(pick).reduce((a, b) => (b && (!a || b.total > a.total) ? b : a), null);
  const line = {
    engine,
    what,
    // Listed in the rounds that sampled memory, for comparison.
    listedSampled: { page: spread(runs.page.map((x) => x.sampled.listed)) },
    page: { listed: of(runs.page, 'listed'), saved: of(runs.page, 'saved'), fromPick: of(runs.page, 'fromPick') },
    listGap: Math.max(...runs.page.map((x) => x.listGap)),
    saveGap: Math.max(...runs.page.map((x) => x.saveGap)),
    heap: top(runs.page, (x) => x.peak.heap),
    browser: top(runs.page, (x) => x.peak.browser),
  };
  line.cpu = cpuOf(runs.page);
  if (runs.floor) {
    const ratios = (key) => spread(runs.page.map((p, r) => p[key] / runs.floor[r][key]));
    // The page does some of the floor's saving (each level's CRC-32) while it lists.
    const both = (x) => x.listed + x.saved;
    Object.assign(line, {
      listedSampled: {
        ...line.listedSampled,
        floor: spread(runs.floor.map((x) => x.sampled.listed)),
        ratio: spread(runs.page.map((p, r) => p.sampled.listed / runs.floor[r].sampled.listed)),
      },
      floor: { listed: of(runs.floor, 'listed'), saved: of(runs.floor, 'saved'), fromPick: of(runs.floor, 'fromPick') },
      listedRatio: ratios('listed'),
      savedRatio: ratios('saved'),
      bothRatio: spread(runs.page.map((p, r) => both(p) / both(runs.floor[r]))),
      floorCpu: cpuOf(runs.floor),
      cpuRatio: spread(runs.page.map((p, r) => p.cpu.all / runs.floor[r].cpu.all)),
      floorGap: Math.max(...runs.floor.map((x) => Math.max(x.listGap, x.saveGap))),
      floorHeap: top(runs.floor, (x) => x.peak.heap),
      floorBrowser: top(runs.floor, (x) => x.peak.browser),
    });
  }
  console.log(JSON.stringify(line));
  return line;
}

function report(lines, loads) {
  const ms = (n) => Math.round(n).toLocaleString('en');
  const range = (r, unit = (n) => ms(n)) => `${unit(r.min)} / ${unit(r.median)} / ${unit(r.max)}`;
  const times = (r) => range(r, (n) => n.toFixed(2) + '×');
  const mib = (n) => `${(n / 1048576).toFixed(0)} MiB`;
  const workers = (p) => (p.workers ? `, ${p.workers} worker${p.workers > 1 ? 's' : ''}` : '');
  const heap = (p) => (p ? `${mib(p.total)} (${mib(p.heap)} + ${mib(p.buffers)}, ${p.phase}${workers(p)})` : 'n/a');
  const timed = lines.filter((l) => l.floor);
  if (timed.length > 0) {
    console.log(
      `\nmin / median / max of ${rounds} rounds (1,000 chosen files: ${fileRounds}), alternating; times in ms from the change event`,
    );
    console.log(
      '| engine | work | listed: page | floor | page/floor | saved: page | floor | page/floor | both: page/floor |',
    );
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const l of timed) {
      const cells = [l.engine, l.what, range(l.page.listed), range(l.floor.listed), times(l.listedRatio)];
      cells.push(range(l.page.saved), range(l.floor.saved), times(l.savedRatio), times(l.bothRatio));
      console.log(`| ${cells.join(' | ')} |`);
    }
    console.log('\npeaks over the rounds; frame gaps in ms');
    console.log(
      '| engine | work | longest frame gap, listing; saving (floor) | peak heap + array buffers: page | floor | whole browser: page | floor |',
    );
    console.log('|---|---|---|---|---|---|---|');
    for (const l of timed) {
      const cells = [l.engine, l.what, `${ms(l.listGap)}; ${ms(l.saveGap)} (${ms(l.floorGap)})`];
      cells.push(heap(l.heap), heap(l.floorHeap), mib(l.browser.total), mib(l.floorBrowser.total));
      console.log(`| ${cells.join(' | ')} |`);
    }
  }
  if (timed.length > 0) {
    console.log("\nCPU time while listing, in ms, min / median / max: the whole browser, and the page's process");
    console.log("(its workers' threads and the engine's helpers with it) and that process's main thread");
    console.log(
      '| engine | work | page: browser | its process | its thread | floor: browser | its process | its thread | page/floor |',
    );
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const l of timed) {
      const cells = [l.engine, l.what, range(l.cpu.all), range(l.cpu.page), range(l.cpu.pageThread)];
      cells.push(range(l.floorCpu.all), range(l.floorCpu.page), range(l.floorCpu.pageThread), times(l.cpuRatio));
      console.log(`| ${cells.join(' | ')} |`);
    }
  }
  const alone = lines.filter((l) => !l.floor);
  if (alone.length > 0) {
    console.log('\nthe page alone; min / median / max in ms, peaks and gaps over the runs');
    console.log(
      '| engine | work | listed | saved | longest frame gap, listing; saving | peak heap + array buffers | whole browser |',
    );
    console.log('|---|---|---|---|---|---|---|');
    for (const l of alone) {
      const cells = [l.engine, l.what, range(l.page.listed), range(l.page.saved), `${ms(l.listGap)}; ${ms(l.saveGap)}`];
      cells.push(heap(l.heap), mib(l.browser.total));
      console.log(`| ${cells.join(' | ')} |`);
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
