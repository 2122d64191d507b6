// The page's workers, in Chromium and in Firefox ESR, opened from disk: a pack that mixes levels
// of both kinds, a group, files that are no level, a member whose CRC-32 is wrong, one whose data
// is damaged, a large member, an empty one, and packs inside the pack, read by the workers, by
// the page's own thread where the browser has no workers, and where every worker fails partway,
// gives the same rows, the same summary and the same "Download all", byte for byte, each level
// as the fixture converts it; a pack stopped partway and chosen again reads on, each row once.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { page: pageFile } = require('./site');
const { launch, waitForDownload, enginesToTest } = require('./browser');
const fx = require('./fixture');
const zipTool = require('./zip-tool');

const pageUrl = pathToFileURL(pageFile).href;
const diskDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-workers-inputs-'));

// The `i`th level of the pack: TI-83 and TI-83 Plus in turn, 300 calculator names among them
// (so that some are shared), and the file each converts to.
function levelAt(i) {
  const l = { suffix: fx.ascii(String(i % 300).padStart(3, '0')), data: fx.levelPattern(1 + (i % 7), i % 251) };
  const plus = i % 2 === 1;
  return {
    name: `w${Math.floor(i / 100)}/level${i}.${plus ? '8xp' : '83p'}`,
    bytes: plus ? fx.plusFile(l) : fx.ti83File(l),
    converted: plus ? fx.ti83File(l) : fx.plusFile(l),
    output: `p/w${Math.floor(i / 100)}/level${i}.${plus ? '83p' : '8xp'}`,
  };
}

const groupLevel = (i) => ({ suffix: fx.ascii('G' + String(i).padStart(2, '0')), data: fx.levelPattern(3, i) });

// Where the member `name` of `zip` has its header (`local`) or its entry in the table.
function recordOf(zip, name, local) {
  const signature = local ? [0x50, 0x4b, 3, 4] : [0x50, 0x4b, 1, 2];
  const nameAt = local ? 30 : 46;
  const wanted = Buffer.from(name);
  const bytes = Buffer.from(zip.buffer, zip.byteOffset, zip.length);
  for (let at = bytes.indexOf(Buffer.from(signature)); at >= 0; at = bytes.indexOf(Buffer.from(signature), at + 1)) {
    if (bytes.subarray(at + nameAt, at + nameAt + wanted.length).equals(wanted)) {
      return at;
    }
  }
  throw new Error(`no ${name}`);
}

// Bytes as random as they come, which do not deflate.
function noise(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0, x = 1; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

// The pack, made once: 2,000 levels, a third of them stored (several batches for each worker,
// over several windows of a megabyte of the file), and among them the members that are not
// plain levels, at the start, in the middle and near the end: a large one, deflated, that is
// inflated in slices, and a stored pack inside the pack larger than a level, read here while
// the workers read on.
let mixedPath = null;
function mixedPack() {
  if (mixedPath) {
    return mixedPath;
  }
  const members = Array.from({ length: 2000 }, (_, i) => ({ ...levelAt(i), stored: i % 3 === 0 }));
  const inner = zipTool.makeZip([
    levelAt(900),
    { name: 'deeper.zip', bytes: zipTool.makeZip([levelAt(901)]) },
    levelAt(902),
  ]);
  const innerBig = Array.from({ length: 100 }, (_, k) => levelAt(3000 + k));
  const group = fx.calculatorFile(
    false,
    [0, 1].map((i) => fx.dataSection(fx.ti83File(groupLevel(i)))),
  );
  const odd = [
    [5, { name: 'w0/group.83g', bytes: group }],
    [10, { name: 'w0/readme.txt', bytes: fx.ascii('Levels for Frimlets, by a player.') }],
    [20, { name: 'w0/wrong crc.83p', bytes: levelAt(1000).bytes }],
    [30, { name: 'w0/damaged.83p', bytes: levelAt(1001).bytes }],
    [40, { name: 'w0/inner.zip', bytes: inner }],
    [301, { name: 'w3/inner stored.zip', bytes: inner, stored: true }],
    [400, { name: 'w4/large.txt', bytes: new Uint8Array(100 * 1024).fill(0x41) }],
    [500, { name: 'w5/empty.83p', bytes: new Uint8Array(0) }],
    [699, { name: 'w6/last inner.zip', bytes: inner }],
    [1000, { name: 'w10/large.bin', bytes: noise(3 << 20) }],
    [1500, { name: 'w15/inner big.zip', bytes: zipTool.makeZip(innerBig), stored: true }],
  ];
  for (const [at, member] of odd.reverse()) {
    members.splice(at, 0, member);
  }
  const zip = zipTool.makeZip(members);
  // The CRC-32 one member's records state is not its bytes'.
  for (const local of [true, false]) {
    zip[recordOf(zip, 'w0/wrong crc.83p', local) + (local ? 14 : 16)] ^= 0x5a;
  }
  // One member's deflated data scrambled.
  const data = recordOf(zip, 'w0/damaged.83p', true) + 30 + 'w0/damaged.83p'.length;
  for (let i = data; i < data + 12; i++) {
    zip[i] = 0xff;
  }
  mixedPath = path.join(diskDir, 'p.zip');
  fs.writeFileSync(mixedPath, zip);
  return mixedPath;
}

// The page as a policy that forbids workers would have it.
const forbiddenUrl = (() => {
  const file = path.join(diskDir, 'forbidden.html');
  const html = fs.readFileSync(pageFile, 'utf8');
  fs.writeFileSync(file, html.replace('; worker-src blob:', ''));
  return pathToFileURL(file).href;
})();

// The ways the page is opened: with its workers, watched (batches handed over and answered);
// with them, the file read slowly, so that the page's own reads and those ahead for the workers
// cross; in a browser without workers; with workers that fail at every batch after their first;
// and under a policy that forbids workers.
const ways = {
  workers: () => watchWorkers(false),
  slow: () => {
    watchWorkers(false);
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = async function () {
      await new Promise((resolve) => setTimeout(resolve, 30));
      return read.call(this);
    };
  },
  none: () => {
    window.Worker = undefined;
  },
  failing: () => watchWorkers(true),
  forbidden: () => watchWorkers(false),
};

// Runs in the page: counts in `window.workerBatches` the workers started, the batches handed to
// a worker and those answered; where `failing`, every batch after each worker's first is handed over broken.
function watchWorkers(failing) {
  const Real = window.Worker;
  window.workerBatches = { started: 0, sent: 0, answered: 0, failed: 0 };
  const counts = window.workerBatches;
  window.Worker = class extends Real {
    constructor(...args) {
      super(...args);
      counts.started++;
      let batches = 0;
      this.addEventListener('message', ({ data }) => (data.failed ? counts.failed++ : counts.answered++));
      const post = this.postMessage.bind(this);
      this.postMessage = (message, transfer) => {
        if (message.id !== undefined) {
          counts.sent++;
          batches++;
        }
        post(failing && batches > 1 ? { ...message, numbers: null } : message, transfer);
      };
    }
  };
}

for (const engine of enginesToTest()) {
  describe(engine, () => {
    let browser;
    let context;
    let downloads;
    before(async () => {
      ({ browser, context, downloads } = await launch(engine));
    });
    after(async () => {
      await browser?.close();
    });

    async function open(way) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.evaluateOnNewDocument(`${watchWorkers}\n(${ways[way]})()`);
      await page.goto(way === 'forbidden' ? forbiddenUrl : pageUrl);
      await page.waitForSelector('body.ready');
      return { page, errors };
    }

    const settled = (page) =>
      page.waitForFunction(() => !document.body.classList.contains('busy'), { timeout: 120000 });

    // Every row of the list, page by page, as its text.
    async function allRows(page) {
      const rows = [];
      for (;;) {
        rows.push(...(await page.$$eval('#results li', (items) => items.map((li) => li.textContent))));
        if (await page.$eval('#next', (b) => b.hidden || b.disabled || b.getAttribute('aria-disabled') === 'true')) {
          return rows;
        }
        await page.click('#next');
      }
    }

    async function saveAll(page) {
      for (const entry of fs.readdirSync(downloads)) {
        fs.rmSync(path.join(downloads, entry), { force: true });
      }
      await page.click('#download-all');
      const entries = zipTool.readZip(await waitForDownload(downloads, 'converted levels.zip', 60000));
      return entries.map(({ name, bytes }) => ({ name, bytes: Buffer.from(bytes).toString('base64') }));
    }

    // What the page makes of the mixed pack, opened `way`.
    async function listed(way) {
      const { page, errors } = await open(way);
      await (await page.$('#files')).uploadFile(mixedPack());
      await settled(page);
      const summary = await page.$eval('#summary', (e) => e.textContent);
      const saved = await saveAll(page);
      const rows = await allRows(page);
      const batches = await page.evaluate(() => window.workerBatches ?? null);
      await page.close();
      return { summary, rows, saved, batches, errors };
    }

    test('the workers, the page alone and failing workers list a mixed pack alike, byte for byte', async () => {
      const byWorkers = await listed('workers');
      assert.deepEqual(byWorkers.errors, []);
      // The workers did the work, and none failed.
      assert.ok(byWorkers.batches.answered >= 3, JSON.stringify(byWorkers.batches));
      assert.equal(byWorkers.batches.failed, 0);
      // Each level as the fixture converts it, in the pack's order, the packs inside in place.
      const saved = new Map(byWorkers.saved.map((e) => [e.name, e.bytes]));
      for (let i = 0; i < 2000; i++) {
        const l = levelAt(i);
        assert.equal(saved.get(l.output), Buffer.from(l.converted).toString('base64'), l.output);
      }
      for (const inner of ['p/w0/inner/', 'p/w3/inner stored/', 'p/w6/last inner/']) {
        assert.equal(saved.get(inner + 'w9/level900.8xp'), Buffer.from(levelAt(900).converted).toString('base64'));
      }
      for (let k = 0; k < 100; k++) {
        const l = levelAt(3000 + k);
        const output = 'p/w15/inner big/' + l.output.slice('p/'.length);
        assert.equal(saved.get(output), Buffer.from(l.converted).toString('base64'), output);
      }
      assert.equal(byWorkers.saved.filter((e) => e.name.startsWith('p/w0/group/')).length, 2);
      // Every row once, in the pack's order, the packs inside in their place.
      const at = (shown) => byWorkers.rows.findIndex((row) => row.startsWith('p.zip › ' + shown + ' '));
      const order = ['w0/level4.83p', 'w0/group.83g', 'w0/group.83g › NUROMG01', 'w0/level5.8xp'];
      order.push('w0/level19.8xp', 'w0/wrong crc.83p', 'w0/level20.83p', 'w0/damaged.83p', 'w0/level30.83p');
      order.push('w0/inner.zip › w9/level900.83p', 'w0/inner.zip › deeper.zip', 'w0/inner.zip › w9/level902.83p');
      order.push('w0/level40.83p', 'w2/level299.8xp', 'w3/level300.83p', 'w3/inner stored.zip › w9/level902.83p');
      order.push(
        'w3/level301.8xp',
        'w5/empty.83p',
        'w6/level698.83p',
        'w6/last inner.zip › deeper.zip',
        'w6/level699.8xp',
        'w14/level1499.8xp',
        'w15/inner big.zip › w30/level3000.83p',
        'w15/inner big.zip › w30/level3099.8xp',
        'w15/level1500.83p',
        'w19/level1999.8xp',
      );
      const places = order.map(at);
      assert.deepEqual(
        places.filter((place, i) => place < 0 || place <= places[i - 1]),
        [],
        order.map((o, i) => `${o}: ${places[i]}`).join(', '),
      );
      // The levels, the group's row and its two levels, three damaged or empty, three rows of
      // each small pack inside and the large one's hundred.
      assert.equal(byWorkers.rows.length, 2000 + 3 + 3 + 3 * 3 + 100);
      for (const member of ['w0/wrong crc.83p', 'w0/damaged.83p']) {
        const row = byWorkers.rows[at(member)];
        assert.ok(row.startsWith(`p.zip › ${member} damaged\n\n— This file in the level pack is damaged`), row);
      }
      assert.match(
        byWorkers.rows[at('w0/inner.zip › deeper.zip')],
        /level pack\n\n— This is a level pack inside a level/,
      );
      // 2,000 levels, the group's two, two in each small pack inside and the large one's hundred;
      // the two damaged members; the large members and the text left out.
      assert.match(
        byWorkers.summary,
        /^2,108 levels converted\. .*2 files are damaged or cannot be read\. 3 files left out: not calculator files\./,
      );
      for (const way of ['slow', 'none', 'failing', 'forbidden']) {
        const other = await listed(way);
        // (Firefox reports the policy's refusal as an error of the page's.)
        const policy = (error) => way === 'forbidden' && /Content-Security-Policy/.test(error);
        assert.deepEqual(
          other.errors.filter((error) => !policy(error)),
          [],
          way,
        );
        assert.equal(other.summary, byWorkers.summary, way);
        assert.deepEqual(other.rows, byWorkers.rows, way);
        assert.deepEqual(other.saved, byWorkers.saved, way);
        if (way === 'failing') {
          assert.ok(other.batches.failed > 0 && other.batches.answered > 0, JSON.stringify(other.batches));
        }
        if (way === 'forbidden') {
          assert.equal(other.batches.answered, 0, JSON.stringify(other.batches));
        }
      }
    });

    test('a pack stopped partway and chosen again reads on, each row once, by the workers', async () => {
      const { page, errors } = await open('workers');
      // Each read of the pack made slower, so that the click lands while it is read.
      await page.evaluate(() => {
        const read = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = async function () {
          await new Promise((resolve) => setTimeout(resolve, 100));
          return read.call(this);
        };
      });
      const big = path.join(diskDir, 'big.zip');
      fs.writeFileSync(big, zipTool.makeZip(Array.from({ length: 20000 }, (_, i) => levelAt(i))));
      await (await page.$('#files')).uploadFile(big);
      await page.waitForFunction(() => !document.getElementById('work').hidden, { timeout: 60000 });
      await page.waitForFunction(() =>
        /^[\d,]+ levels? converted/.test(document.getElementById('summary').textContent),
      );
      await page.click('#cancel');
      await settled(page);
      const stopped = await page.$eval('#summary', (e) => e.textContent);
      const kept = Number(stopped.match(/^([\d,]+) levels? converted/)[1].replace(/,/g, ''));
      assert.ok(kept > 0 && kept < 20000, stopped);
      assert.match(stopped, new RegExp(`big\\.zip: ${kept.toLocaleString('en')} of 20,000 files`));
      // Chosen again once the workers, without work for a moment, have been ended: new ones
      // take the rest.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const before = await page.evaluate(() => ({ ...window.workerBatches }));
      await (await page.$('#files')).uploadFile(big);
      await settled(page);
      const after = await page.evaluate(() => window.workerBatches);
      assert.ok(after.started > before.started && after.answered > before.answered, JSON.stringify([before, after]));
      assert.match(await page.$eval('#summary', (e) => e.textContent), /^20,000 levels converted\. (?!Stopped)/);
      const saved = await saveAll(page);
      assert.deepEqual(
        saved.map((e) => e.name),
        Array.from({ length: 20000 }, (_, i) => levelAt(i).output.replace(/^p\//, 'big/')),
      );
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}
