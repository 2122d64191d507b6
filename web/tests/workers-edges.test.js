// The page's workers, in Chromium and in Firefox ESR, opened from disk, on a pack whose table of
// contents is gone (a download cut short), made on a Mac: each level followed by the hidden file
// a Mac adds for it. Stopped partway, the summary counts the hidden files of the levels read,
// not those the reading ahead for the workers passed; chosen again, all of them, once. And
// workers the browser ends without a word, with batches in hand: the page does those itself.
// The list cleared while the workers hold a pack's batches, and another pack chosen at once.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { page: pageFile } = require('./site');
const { launch, enginesToTest } = require('./browser');
const fx = require('./fixture');
const zipTool = require('./zip-tool');

const pageUrl = pathToFileURL(pageFile).href;
const diskDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-workers-stop-'));
const levels = 20000;

// The `i`th level of a pack: one of 300 names, one of 7 × 251 runs of tiles.
const levelFile = (i) =>
  fx.ti83File({ suffix: fx.ascii(String(i % 300).padStart(3, '0')), data: fx.levelPattern(1 + (i % 7), i % 251) });

// The pack, its table cut off: level i, then "__MACOSX/._level i", for each i.
function macPack() {
  const members = [];
  for (let i = 0; i < levels; i++) {
    members.push({ name: `level${i}.83p`, bytes: levelFile(i) });
    members.push({ name: `__MACOSX/._level${i}.83p`, bytes: fx.ascii('Mac OS X        ATTR') });
  }
  const zip = Buffer.from(zipTool.makeZip(members));
  const file = path.join(diskDir, 'mac.zip');
  fs.writeFileSync(file, zip.subarray(0, zip.indexOf(Buffer.from([0x50, 0x4b, 1, 2]))));
  return file;
}

// A pack of `count` levels, deflated, with its table.
function plainPack(count) {
  const members = Array.from({ length: count }, (_, i) => ({ name: `level${i}.83p`, bytes: levelFile(i) }));
  const file = path.join(diskDir, 'plain.zip');
  fs.writeFileSync(file, zipTool.makeZip(members));
  return file;
}

// What the summary says: levels converted, and hidden Mac files left out.
const countsIn = (summary) => {
  const number = (pattern) => Number((summary.match(pattern)?.[1] ?? '0').replace(/,/g, ''));
  return { levels: number(/^([\d,]+) levels? converted/), mac: number(/([\d,]+) hidden Mac files? left out/) };
};

// Run in the page, before a pack is chosen: each answer of a worker comes later, so that a click
// lands while the pack is read, and the reading ahead runs far ahead of the reading.
function answerLate() {
  const Real = window.Worker;
  window.Worker = class extends Real {
    set onmessage(take) {
      super.onmessage = (event) => setTimeout(() => take(event), 300);
    }
  };
}

// Run in the page: each worker ends, as a browser ends one out of memory, as soon as it is
// handed its second batch; no answer and no error come from it.
function endAtSecondBatch() {
  const Real = window.Worker;
  window.Worker = class extends Real {
    constructor(...args) {
      super(...args);
      let batches = 0;
      const post = this.postMessage.bind(this);
      this.postMessage = (message, transfer) => {
        post(message, transfer);
        if (message.id !== undefined && ++batches === 2) {
          this.terminate();
        }
      };
    }
  };
}

const settled = (page, timeout = 120000) =>
  page.waitForFunction(() => !document.body.classList.contains('busy'), { timeout });

// Waits until the pack's reading shows and the summary counts a level.
async function levelsShown(page) {
  await page.waitForFunction(() => !document.getElementById('work').hidden, { timeout: 60000 });
  await page.waitForFunction(() => /^[\d,]+ levels? converted/.test(document.getElementById('summary').textContent), {
    timeout: 60000,
  });
}

for (const engine of enginesToTest()) {
  describe(engine, () => {
    let browser;
    let context;
    before(async () => {
      ({ browser, context } = await launch(engine));
    });
    after(async () => {
      await browser?.close();
    });

    // A new page, ready for files, its workers made as `wrapWorkers` makes them, and the errors
    // it throws.
    async function open(wrapWorkers) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.goto(pageUrl);
      await page.waitForSelector('body.ready');
      await page.evaluate(wrapWorkers);
      return { page, errors };
    }

    test('a pack without its table, stopped, counts the hidden Mac files of what it read', async () => {
      const { page, errors } = await open(answerLate);
      const pack = macPack();
      await (await page.$('#files')).uploadFile(pack);
      await levelsShown(page);
      await page.click('#cancel');
      await settled(page);
      const stopped = countsIn(await page.$eval('#summary', (e) => e.textContent));
      assert.ok(stopped.levels > 0 && stopped.levels < levels, JSON.stringify(stopped));
      // The reading stopped before a level: the hidden file of each level before it passed.
      assert.equal(stopped.mac, stopped.levels, JSON.stringify(stopped));

      await (await page.$('#files')).uploadFile(pack);
      await settled(page);
      assert.deepEqual(countsIn(await page.$eval('#summary', (e) => e.textContent)), { levels, mac: levels });
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('workers ended without a word, batches in hand, leave the page to do them', async () => {
      const { page, errors } = await open(endAtSecondBatch);
      await (await page.$('#files')).uploadFile(plainPack(3000));
      await settled(page, 60000);
      const summary = await page.$eval('#summary', (e) => e.textContent);
      assert.match(summary, /^3,000 levels converted\. (?!Stopped)/);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('the list cleared while workers read, another pack chosen at once is listed alone, whole', async () => {
      const { page, errors } = await open(answerLate);
      await (await page.$('#files')).uploadFile(macPack());
      await levelsShown(page);
      await page.click('#clear');
      await (await page.$('#files')).uploadFile(plainPack(3000));
      await settled(page);
      assert.deepEqual(countsIn(await page.$eval('#summary', (e) => e.textContent)), { levels: 3000, mac: 0 });
      const shown = await page.$eval('#results', (e) => e.textContent);
      assert.ok(!shown.includes('mac.zip'), shown.slice(0, 200));
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}
