// The page in Chromium and in Firefox ESR, opened from disk and served over HTTP: files chosen
// through the file input and dropped, level packs, every download saved as a user saves it (by
// clicking) and compared with the fixture, "Download all" read back by Python's zipfile, the
// page kept working after a file that cannot be read, and not one request beyond the page.
// Screenshots at desktop and phone width go to build-web/screenshots.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { page: pageFile, buildDir } = require('./site');
const { launch, waitForDownload, enginesToTest } = require('./browser');
const fx = require('./fixture');
const zipTool = require('./zip-tool');

const screenshots = path.join(buildDir, 'screenshots');
const pageUrl = pathToFileURL(pageFile).href;

const level = { suffix: fx.ascii('DEM'), data: fx.levelPattern(31, 5) };
const ti83 = fx.ti83File(level);
const plus = fx.plusFile(level);
const other = { suffix: [0x31, 0x00, 0xe9], data: fx.levelPattern(3, 200) };
const packed = { suffix: fx.ascii('PK1'), data: fx.levelPattern(5, 1) };

const reasons = {
  notALevel: 'This is not a TI-83 or TI-83 Plus level: it does not start with the signature **TI83.',
  unknownKind: 'Unknown calculator: after **TI83 comes neither * (a TI-83 level) nor F (a TI-83 Plus level).',
  incomplete: 'The level file is incomplete!',
  empty: 'This file is empty.',
  unreadable: 'This file cannot be read: it was changed, moved or deleted after it was chosen.',
  damagedArchive: 'This zip archive cannot be read: it is damaged, or not really a zip archive.',
};

// A level pack, made by Python's zipfile: a folder, two levels (one of them named like a file
// chosen on its own), and a file that is not a level.
const pack = zipTool.makeZip([
  { name: 'levels/' },
  { name: 'levels/level001.83p', bytes: fx.ti83File(packed) },
  { name: 'level001.8xp', bytes: fx.plusFile(packed), stored: true },
  { name: 'levels/readme.txt', bytes: fx.ascii('have fun') },
]);

// Chosen in this order; then each row the page must show, in the same order: its name, kind,
// program name, and the download's name and bytes, or the reason. `zip` is the path of the
// converted file in "Download all".
const inputs = [
  { name: 'level001.83p', bytes: ti83 },
  { name: 'level001.8xp', bytes: plus },
  { name: 'mislabeled.8xp', bytes: fx.ti83File(other) },
  { name: 'spaced out', bytes: fx.concat(fx.ascii('\n\n**TI83\t'), plus.subarray(6)) },
  { name: 'pack.zip', bytes: pack },
  { name: 'notes.txt', bytes: fx.ascii('shopping list') },
  { name: 'odd.83p', bytes: fx.ascii('**TI83X*') },
  { name: 'cut.8xp', bytes: plus.subarray(0, 1000) },
  { name: 'empty.83p', bytes: new Uint8Array(0) },
  { name: 'broken.zip', bytes: fx.concat([0x50, 0x4b, 3, 4], new Uint8Array(60).fill(0x33)) },
];
const rows = [
  { name: 'level001.83p', kind: 'TI-83 level', program: 'NUROMDEM', download: 'level001.8xp', expected: plus, zip: 'level001.8xp' },
  { name: 'level001.8xp', kind: 'TI-83 Plus level', program: 'NUROMDEM', download: 'level001.83p', expected: ti83, zip: 'level001.83p' },
  { name: 'mislabeled.8xp', kind: 'TI-83 level', program: 'NUROM1\\x00\\xE9', download: 'mislabeled.8xp', expected: fx.plusFile(other), zip: 'mislabeled.8xp' },
  { name: 'spaced out', kind: 'TI-83 Plus level', program: 'NUROMDEM', download: 'spaced out.83p', expected: ti83, zip: 'spaced out.83p' },
  { name: 'pack.zip › levels/level001.83p', kind: 'TI-83 level', program: 'NUROMPK1', download: 'level001.8xp', expected: fx.plusFile(packed), zip: 'levels/level001.8xp' },
  { name: 'pack.zip › level001.8xp', kind: 'TI-83 Plus level', program: 'NUROMPK1', download: 'level001.83p', expected: fx.ti83File(packed), zip: 'level001 (2).83p' },
  { name: 'pack.zip › levels/readme.txt', kind: 'not a level', reason: reasons.notALevel },
  { name: 'notes.txt', kind: 'not a level', reason: reasons.notALevel },
  { name: 'odd.83p', kind: 'unknown kind', reason: reasons.unknownKind },
  { name: 'cut.8xp', kind: 'TI-83 Plus level', reason: reasons.incomplete },
  { name: 'empty.83p', kind: 'empty file', reason: reasons.empty },
  { name: 'broken.zip', kind: 'zip archive', reason: reasons.damagedArchive },
];

// The inputs as files on disk, for the file input.
const diskDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-page-inputs-'));
function onDisk(name, bytes) {
  const file = path.join(diskDir, name);
  fs.writeFileSync(file, Uint8Array.from(bytes));
  return file;
}
const inputPaths = inputs.map((input) => onDisk(input.name, input.bytes));

// A static host for the page: the one file at "/", nothing else.
function serve() {
  const server = http.createServer((request, response) => {
    if (request.url !== '/') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(fs.readFileSync(pageFile));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the page is one file of at most 64 KiB that allows nothing beyond itself', () => {
  const html = fs.readFileSync(pageFile, 'utf8');
  assert.ok(html.length <= 65536, `${html.length} bytes`);
  const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /script-src 'sha256-[^']+' 'wasm-unsafe-eval';/);
  assert.match(csp, /style-src 'sha256-[^']+';/);
  assert.doesNotMatch(csp, /unsafe-inline|'unsafe-eval'|https?:|\*/);
  // Nothing to fetch: no src attribute, and no link but the icon, inline; one script, one style.
  const markup = html.replace(/<script>[^]*<\/script>/, '<script></script>')
    .replace(/<style>[^]*<\/style>/, '<style></style>');
  assert.equal(markup.match(/<script/g).length, 1);
  assert.equal(markup.match(/<style/g).length, 1);
  assert.doesNotMatch(markup, /\ssrc=/);
  for (const [, href] of markup.matchAll(/href="([^"]*)"/g)) {
    assert.match(href, /^data:/);
  }
});

for (const engine of enginesToTest()) {
  describe(engine, () => {
    let browser;
    let context;
    let downloads;
    let server;
    before(async () => {
      ({ browser, context, downloads } = await launch(engine));
      server = await serve();
      fs.mkdirSync(screenshots, { recursive: true });
    });
    after(async () => {
      await browser?.close();
      server?.close();
    });

    // Opens the page, recording every request it makes and every error it reports.
    async function open(url) {
      const page = await context.newPage();
      const requests = [];
      const errors = [];
      page.on('request', (request) => requests.push(request.url()));
      page.on('pageerror', (error) => errors.push(String(error)));
      page.on('console', (message) => {
        if (message.type() === 'error') {
          errors.push(message.text());
        }
      });
      await page.goto(url);
      await page.waitForSelector('body.ready');
      return { page, requests, errors };
    }

    // Clicks `element` as a user does and returns the bytes saved under `name`.
    async function download(element, name) {
      for (const entry of fs.readdirSync(downloads)) {
        fs.rmSync(path.join(downloads, entry), { force: true });
      }
      await element.click();
      return waitForDownload(downloads, name);
    }

    async function rowsShown(page, count) {
      await page.waitForFunction((n) => document.querySelectorAll('#results li').length >= n,
        {}, count);
      return page.$$('#results li');
    }

    async function text(element, selector) {
      return element.$eval(selector, (e) => e.textContent).catch(() => null);
    }

    // Checks the list against `expected`, downloading every converted file.
    async function checkRows(page, expected) {
      const items = await rowsShown(page, expected.length);
      assert.equal(items.length, expected.length);
      for (const [i, row] of expected.entries()) {
        const item = items[i];
        assert.equal(await text(item, '.name'), row.name);
        assert.equal(await text(item, '.kind'), row.kind, row.name);
        if (row.expected) {
          assert.equal(await text(item, '.program'), row.program, row.name);
          const link = await item.$('a');
          assert.equal(await link.evaluate((a) => a.getAttribute('download')), row.download);
          assert.deepEqual(new Uint8Array(await download(link, row.download)), row.expected, row.name);
        } else {
          assert.equal(await item.$('a'), null, row.name);
          assert.equal(await text(item, '.reason'), row.reason, row.name);
        }
      }
    }

    // Saves "Download all" and checks every entry against the rows, CRCs checked.
    async function checkDownloadAll(page, expected) {
      const button = await page.$('#download-all');
      assert.match(await button.evaluate((b) => b.textContent), /^Download all/);
      const entries = zipTool.readZip(await download(button, 'converted levels.zip'));
      const converted = expected.filter((row) => row.expected);
      assert.deepEqual(entries.map((e) => e.name), converted.map((row) => row.zip));
      assert.deepEqual(entries.map((e) => e.bytes), converted.map((row) => row.expected));
    }

    function checkRequests(requests, own) {
      for (const url of requests) {
        assert.ok(url === own || url.startsWith('blob:') || url.startsWith('data:'),
          `a request beyond the page: ${url}`);
      }
    }

    test('opened from disk: chosen files and a pack, every link, and "Download all"', async () => {
      const { page, requests, errors } = await open(pageUrl);
      assert.equal(await page.$eval('#download-all', (b) => b.hidden), true);
      await (await page.$('#files')).uploadFile(...inputPaths);
      await checkRows(page, rows);
      const converted = rows.filter((row) => row.expected).length;
      assert.equal(await page.$eval('#summary', (e) => e.textContent),
        `${converted} of ${rows.length} files converted.`);
      await checkDownloadAll(page, rows);
      checkRequests(requests, pageUrl);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('keeps working: a file that cannot be read, the same file again, a later drop', async () => {
      const { page, errors } = await open(pageUrl);
      // A file changed after it was chosen cannot be read: the browser rejects every read of
      // it. Here that file is told by its content.
      await page.evaluate(() => {
        const read = Blob.prototype.arrayBuffer;
        const marker = 'CHANGED SINCE CHOSEN';
        Blob.prototype.arrayBuffer = async function () {
          const bytes = await read.call(this);
          if (new TextDecoder('latin1').decode(bytes).includes(marker)) {
            throw new DOMException('The file could not be read.', 'NotReadableError');
          }
          return bytes;
        };
      });
      const level = onDisk('a.83p', ti83);
      await (await page.$('#files')).uploadFile(level, onDisk('changed.83p', fx.ascii('CHANGED SINCE CHOSEN')),
        onDisk('b.8xp', plus));
      const first = [
        { name: 'a.83p', kind: 'TI-83 level', program: 'NUROMDEM', download: 'a.8xp', expected: plus },
        { name: 'changed.83p', kind: 'unreadable', reason: reasons.unreadable },
        { name: 'b.8xp', kind: 'TI-83 Plus level', program: 'NUROMDEM', download: 'b.83p', expected: ti83 },
      ];
      await checkRows(page, first);
      // The same file chosen again converts again (a browser sends no change for a choice
      // the input already holds, so the page lets go of it); its row comes first.
      assert.equal(await page.$eval('#files', (input) => input.value), '');
      await (await page.$('#files')).uploadFile(level);
      await rowsShown(page, 4);
      await checkRows(page, [first[0], ...first]);
      // A drop after all that still converts.
      await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.8xp'));
        document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
      }, Array.from(plus));
      await rowsShown(page, 5);
      await checkRows(page, [
        { name: 'dropped.8xp', kind: 'TI-83 Plus level', program: 'NUROMDEM', download: 'dropped.83p', expected: ti83 },
        first[0], ...first,
      ]);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('a drop is the page\'s: the browser never opens the file; a large one is read in chunks', async () => {
      const { page, errors } = await open(pageUrl);
      const outcome = await page.evaluate(async (bytes) => {
        const sizes = [];
        const read = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = function () {
          sizes.push(this.size);
          return read.call(this);
        };
        const large = new File([new Uint8Array(24 << 20).fill(0x20), new Uint8Array(bytes)], 'large.83p');
        const transfer = new DataTransfer();
        transfer.items.add(large);
        const target = document.getElementById('results');
        // dispatchEvent is false when a listener cancelled the event.
        const over = target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
        const drop = target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
        while (document.querySelectorAll('#results li').length < 1) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        return { overCancelled: !over, dropCancelled: !drop, largest: Math.max(...sizes) };
      }, Array.from(ti83));
      assert.equal(outcome.overCancelled, true);
      assert.equal(outcome.dropCancelled, true);
      assert.ok(outcome.largest <= 64 * 1024, `one read of ${outcome.largest} bytes`);
      await checkRows(page, [
        { name: 'large.83p', kind: 'TI-83 level', program: 'NUROMDEM', download: 'large.8xp', expected: plus },
      ]);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('served over HTTP: no request but the page itself, at desktop and phone width', async () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      const { page, requests, errors } = await open(url);
      await (await page.$('#files')).uploadFile(...inputPaths);
      await rowsShown(page, rows.length);
      await page.setViewport({ width: 1000, height: 900 });
      await page.screenshot({ path: path.join(screenshots, `${engine}-desktop.png`), fullPage: true });
      await page.setViewport({ width: 390, height: 844 });
      // Readable at a phone's width: nothing wider than the screen.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
      await page.screenshot({ path: path.join(screenshots, `${engine}-phone.png`), fullPage: true });
      checkRequests(requests, url);
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}
