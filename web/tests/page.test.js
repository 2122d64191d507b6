// The page in Chromium and in Firefox ESR, opened from disk and served over HTTP: files chosen
// through the file input and dropped, folders, level packs (damaged ones too), every download
// saved as a user saves it (by clicking) and compared with the fixture, "Download all" read back
// by Python's zipfile, the summary over batches, each file once, clearing, unusual files kept
// out of "Download all", a 50,000-level pack and stopping it, axe-core in light and dark, the
// page kept working after a file that cannot be read and after a batch that fails, and not one
// request beyond the page. Screenshots at desktop and phone width go to build-web/screenshots.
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
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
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
  notALevel: 'This is not a TI-83 or TI-83 Plus program file.',
  unknownKind: 'This file is for another calculator, not the TI-83 or the TI-83 Plus.',
  cutShort:
    'This level is cut short: the file stops before the level ends. Get the file again from where you found it.',
  empty: 'This file is empty.',
  unreadable: 'This file cannot be read: it was changed, moved or deleted after it was chosen. Choose it again.',
  damagedArchive:
    'This level pack cannot be read: it is damaged, or not really a zip file. Get it again from where you found it.',
};

const tetris = fx.withField(ti83, 60, fx.ascii('ZTETRIS\0'));

// A level pack, made by Python's zipfile: a folder, two levels (one of them named like a file
// chosen on its own), a file that is not a level but named like one, and a readme, which is
// only counted.
const pack = zipTool.makeZip([
  { name: 'levels/' },
  { name: 'levels/level001.83p', bytes: fx.ti83File(packed) },
  { name: 'level001.8xp', bytes: fx.plusFile(packed), stored: true },
  { name: 'levels/odd.8xp', bytes: fx.ascii('not really') },
  { name: 'levels/readme.txt', bytes: fx.ascii('have fun') },
]);

// Chosen in this order; then each row the page must show, in the same order: its name, kind,
// program name, and the download's name and bytes, or the reason. `zip` is the path of the
// converted file in "Download all"; `look` marks a file that needs a look.
const inputs = [
  { name: 'level001.83p', bytes: ti83 },
  { name: 'level001.8xp', bytes: plus },
  { name: 'mislabeled.8xp', bytes: fx.ti83File(other) },
  { name: 'spaced out', bytes: fx.concat(fx.ascii('\n\n**TI83\t'), plus.subarray(6)) },
  { name: 'pack.zip', bytes: pack },
  { name: 'ZTETRIS.83p', bytes: tetris },
  { name: 'notes.txt', bytes: fx.ascii('shopping list') },
  { name: 'odd.83p', bytes: fx.ascii('**TI83X*') },
  { name: 'cut.8xp', bytes: plus.subarray(0, 1000) },
  { name: 'empty.83p', bytes: new Uint8Array(0) },
  { name: 'broken.zip', bytes: fx.concat([0x50, 0x4b, 3, 4], new Uint8Array(60).fill(0x33)) },
];
const rows = [
  {
    name: 'level001.83p',
    kind: 'TI-83 level',
    program: 'NUROMDEM',
    download: 'level001.8xp',
    expected: plus,
    zip: 'level001.8xp',
  },
  {
    name: 'level001.8xp',
    kind: 'TI-83 Plus level',
    program: 'NUROMDEM',
    download: 'level001.83p',
    expected: ti83,
    zip: 'level001.83p',
  },
  {
    name: 'mislabeled.8xp',
    kind: 'TI-83 level',
    program: 'NUROM1',
    download: 'mislabeled.8xp',
    expected: fx.plusFile(other),
    zip: 'mislabeled.8xp',
  },
  {
    name: 'spaced out',
    kind: 'TI-83 Plus level',
    program: 'NUROMDEM',
    download: 'spaced out.83p',
    expected: ti83,
    zip: 'spaced out.83p',
  },
  {
    name: 'pack.zip › levels/level001.83p',
    kind: 'TI-83 level',
    program: 'NUROMPK1',
    download: 'level001.8xp',
    expected: fx.plusFile(packed),
    zip: 'pack/levels/level001.8xp',
  },
  {
    name: 'pack.zip › level001.8xp',
    kind: 'TI-83 Plus level',
    program: 'NUROMPK1',
    download: 'level001.83p',
    expected: fx.ti83File(packed),
    zip: 'pack/level001.83p',
  },
  { name: 'pack.zip › levels/odd.8xp', kind: 'not a level', reason: reasons.notALevel },
  {
    name: 'ZTETRIS.83p',
    kind: 'TI-83 program',
    // The name the calculator will list it by.
    program: 'NUROMIS',
    download: 'ZTETRIS.8xp',
    expected: fx.plusFile({ suffix: fx.ascii('IS\0'), data: level.data }),
    look: 'This is the program ZTETRIS (1,650 bytes), not a Frimlets level.',
  },
  { name: 'notes.txt', kind: 'not a level', reason: reasons.notALevel },
  { name: 'odd.83p', kind: 'another calculator', reason: reasons.unknownKind },
  { name: 'cut.8xp', kind: 'cut short', reason: reasons.cutShort },
  { name: 'empty.83p', kind: 'empty file', reason: reasons.empty },
  { name: 'broken.zip', kind: 'level pack', reason: reasons.damagedArchive },
];
// Rows stand in the path order of the files chosen, numbers in their natural order; a pack's
// members follow it in the order of its table.
const byPath = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
const inPathOrder = (list) => [...list].sort((a, b) => byPath.compare(a.name.split(' › ')[0], b.name.split(' › ')[0]));
const summaryOfRows =
  '6 levels converted. 1 file needs a look. 4 files are not levels. ' +
  '2 files are damaged or cannot be read. 1 file left out: not a calculator file.';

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

test('the page is one file of at most 128 KiB that allows nothing beyond itself', () => {
  const html = fs.readFileSync(pageFile, 'utf8');
  assert.ok(html.length <= 131072, `${html.length} bytes`);
  const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
  assert.match(csp, /default-src 'none'/);
  // Its three scripts, each by its hash: the one that compiles the module, its own, and
  // what only files need, carried inert and run by its own when the first file comes.
  assert.match(csp, /script-src 'sha256-[^']+' 'sha256-[^']+' 'sha256-[^']+' 'wasm-unsafe-eval';/);
  assert.match(csp, /style-src 'sha256-[^']+';/);
  // Its workers are started from its own script, as a blob: URL, which is no request.
  assert.match(csp, /; worker-src blob:;/);
  assert.doesNotMatch(csp, /unsafe-inline|'unsafe-eval'|https?:|\*/);
  // Nothing to fetch: no src attribute, and no link but the icon, inline; three scripts, the
  // last one inert, one style.
  const markup = html
    .replace(/(<script[^>]*>)[^]*?<\/script>/g, '$1</script>')
    .replace(/<style>[^]*<\/style>/, '<style></style>');
  assert.deepEqual(markup.match(/<script[^>]*>/g), ['<script>', '<script>', '<script type="text/plain" id="later">']);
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
    async function open(url = pageUrl, within = context) {
      const page = await within.newPage();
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
      await page.waitForFunction((n) => document.querySelectorAll('#results li').length >= n, {}, count);
      return page.$$('#results li');
    }

    // Waits until the page has handled every batch given to it.
    async function settled(page) {
      await page.waitForFunction(() => !document.body.classList.contains('busy'), { timeout: 120000 });
    }

    // Records in `window[into]` every text the element `id` shows, in order.
    function recordTexts(page, id, into) {
      return page.evaluate(
        (id, into) => {
          const element = document.getElementById(id);
          window[into] = [];
          new MutationObserver(() => window[into].push(element.textContent)).observe(element, {
            childList: true,
            characterData: true,
            subtree: true,
          });
        },
        id,
        into,
      );
    }

    // Counts in `window.onBody` the frames in which focus is on the page's body.
    function watchBody(page) {
      return page.evaluate(() => {
        window.onBody = 0;
        const watch = () => {
          window.onBody += document.activeElement === document.body ? 1 : 0;
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      });
    }

    async function text(element, selector) {
      return element.$eval(selector, (e) => e.textContent).catch(() => null);
    }

    const summaryOf = (page) => page.$eval('#summary', (e) => e.textContent);
    const downloadAllText = (page) => page.$eval('#download-all', (b) => (b.hidden ? null : b.textContent));

    // Checks the list against `expected`, downloading every converted file.
    async function checkRows(page, expected, { downloadEach = true } = {}) {
      const items = await rowsShown(page, expected.length);
      assert.equal(items.length, expected.length);
      for (const [i, row] of expected.entries()) {
        const item = items[i];
        assert.equal(await text(item, '.name'), row.name);
        assert.equal(await text(item, '.kind'), row.kind, row.name);
        if (row.expected) {
          assert.equal(await text(item, '.program'), row.program, row.name);
          assert.equal(await text(item, '.warning'), row.look || null, row.name);
          // A note is not dressed as a warning.
          assert.equal(await text(item, '.note'), row.note || null, row.name);
          const link = await item.$('a');
          assert.equal(await link.evaluate((a) => a.getAttribute('download')), row.download);
          if (downloadEach) {
            assert.deepEqual(new Uint8Array(await download(link, row.download)), row.expected, row.name);
          }
        } else {
          assert.equal(await item.$('a'), null, row.name);
          assert.equal(await text(item, '.reason'), '— ' + row.reason, row.name);
        }
      }
    }

    // Saves "Download all" and returns its entries, CRCs checked.
    async function saveAll(page) {
      const button = await page.$('#download-all');
      return zipTool.readZip(await download(button, 'converted levels.zip'));
    }

    function checkRequests(requests, own) {
      for (const url of requests) {
        assert.ok(
          url === own || url.startsWith('blob:') || url.startsWith('data:'),
          `a request beyond the page: ${url}`,
        );
      }
    }

    async function choose(page, paths, input = '#files') {
      await (await page.$(input)).uploadFile(...paths);
    }

    async function drop(page, files) {
      await page.evaluate(
        (list) => {
          const transfer = new DataTransfer();
          for (const [name, bytes] of list) {
            transfer.items.add(new File([new Uint8Array(bytes)], name));
          }
          document.body.dispatchEvent(
            new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }),
          );
        },
        files.map(([name, bytes]) => [name, Array.from(bytes)]),
      );
    }

    test('opened from disk: chosen files and a pack, every link, and "Download all"', async () => {
      const { page, requests, errors } = await open();
      assert.equal(await downloadAllText(page), null);
      await choose(page, inputPaths);
      await checkRows(page, inPathOrder(rows));
      await settled(page);
      assert.equal(await summaryOf(page), summaryOfRows);
      const converted = inPathOrder(rows).filter((row) => row.expected && !row.look);
      assert.equal(await downloadAllText(page), `Download all (${converted.length} levels, .zip)`);
      const entries = await saveAll(page);
      assert.deepEqual(
        entries.map((e) => e.name),
        converted.map((row) => row.zip),
      );
      assert.deepEqual(
        entries.map((e) => e.bytes),
        converted.map((row) => row.expected),
      );
      // The file that needs a look goes in only when asked for.
      await page.click('#include-unusual');
      assert.equal(await downloadAllText(page), `Download all (${converted.length} levels and 1 other file, .zip)`);
      const withUnusual = await saveAll(page);
      assert.deepEqual(
        withUnusual.map((e) => e.name),
        [...converted.map((row) => row.zip).slice(0, 6), 'ZTETRIS.8xp'],
      );
      checkRequests(requests, pageUrl);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('two batches: the summary counts the whole list, each file once; clearing starts afresh', async () => {
      const { page, errors } = await open();
      const lvl = (i) => fx.ti83File({ suffix: fx.ascii('LV' + i), data: fx.levelPattern(i + 2, i) });
      const firstPaths = [0, 1, 2, 3].map((i) => onDisk(`lvl${i}.83p`, lvl(i)));
      await choose(page, [...firstPaths, onDisk('ZTETRIS.83p', tetris), onDisk('photo.png', [0x89, 0x50, 0x4e, 0x47])]);
      await rowsShown(page, 6);
      await settled(page);
      assert.equal(await summaryOf(page), '4 levels converted. 1 file needs a look. 1 file is not a level.');
      await choose(page, [
        onDisk('lvl4.83p', lvl(4)),
        onDisk('notes.txt', fx.ascii('x')),
        onDisk('empty.83p', []),
        firstPaths[0],
      ]);
      await rowsShown(page, 9);
      await settled(page);
      assert.equal(
        await summaryOf(page),
        '5 levels converted. 1 file needs a look. 3 files are not levels. 1 file was already listed.',
      );
      assert.equal((await page.$$('#results li')).length, 9);
      assert.equal(await downloadAllText(page), 'Download all (5 levels, .zip)');
      assert.deepEqual(
        (await saveAll(page)).map((e) => e.name),
        ['lvl0.8xp', 'lvl1.8xp', 'lvl2.8xp', 'lvl3.8xp', 'lvl4.8xp'],
      );
      // The same name with other bytes is another file, and gets a name of its own in the zip.
      await drop(page, [['lvl0.83p', lvl(9)]]);
      await rowsShown(page, 10);
      await settled(page);
      assert.deepEqual(
        (await saveAll(page)).map((e) => e.name),
        ['lvl0.8xp', 'lvl1.8xp', 'lvl2.8xp', 'lvl3.8xp', 'lvl4.8xp', 'lvl0 (2).8xp'],
      );

      // A link used once has its file; clearing lets every one go.
      await page.evaluate(() => {
        const made = [];
        const create = URL.createObjectURL;
        const revoke = URL.revokeObjectURL;
        window.revoked = [];
        URL.createObjectURL = (blob) => {
          const url = create(blob);
          made.push(url);
          return url;
        };
        URL.revokeObjectURL = (url) => {
          window.revoked.push(url);
          revoke(url);
        };
        window.made = made;
      });
      await (await page.$('#results li a')).hover();
      await page.click('#clear');
      await page.waitForFunction(() => document.querySelectorAll('#results li').length === 0, {});
      assert.equal(await summaryOf(page), 'None yet.');
      assert.equal(await downloadAllText(page), null);
      assert.equal(await page.$eval('#clear', (b) => b.hidden), true);
      const { made, revoked } = await page.evaluate(() => ({ made: window.made, revoked: window.revoked }));
      assert.ok(made.length >= 1);
      assert.deepEqual(
        made.filter((url) => !revoked.includes(url)),
        [],
      );
      // As freshly opened: a file listed before is new again.
      await choose(page, [firstPaths[0]]);
      await rowsShown(page, 1);
      await settled(page);
      assert.equal(await summaryOf(page), '1 level converted.');
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('keeps working: a file that cannot be read, a batch that fails, a later drop', async () => {
      const { page, errors } = await open();
      // A file changed after it was chosen cannot be read: the browser rejects every read, of it
      // and of any Blob made with it.
      await page.evaluate(() => {
        const refused = new WeakSet();
        const RealBlob = Blob;
        window.Blob = function (parts, options) {
          const blob = new RealBlob(parts, options);
          if (
            (parts || []).some((part) => refused.has(part) || (part instanceof File && part.name === 'changed.83p'))
          ) {
            refused.add(blob);
          }
          return blob;
        };
        window.Blob.prototype = RealBlob.prototype;
        const refuse = (name) =>
          function (...args) {
            if ((this instanceof File && this.name === 'changed.83p') || refused.has(this)) {
              throw new DOMException('The file could not be read.', 'NotReadableError');
            }
            return name.apply(this, args);
          };
        Blob.prototype.arrayBuffer = refuse(Blob.prototype.arrayBuffer);
        Blob.prototype.stream = refuse(Blob.prototype.stream);
        Blob.prototype.slice = refuse(Blob.prototype.slice);
      });
      await choose(page, [onDisk('a.83p', ti83), onDisk('changed.83p', ti83), onDisk('b.8xp', plus)]);
      const first = [
        { name: 'a.83p', kind: 'TI-83 level', program: 'NUROMDEM', download: 'a.8xp', expected: plus },
        { name: 'b.8xp', kind: 'TI-83 Plus level', program: 'NUROMDEM', download: 'b.83p', expected: ti83 },
        { name: 'changed.83p', kind: 'cannot be read', reason: reasons.unreadable },
      ];
      await checkRows(page, first);
      // A batch that fails as a whole says so, and the next one still converts.
      // (The next file's size cannot be read, once.)
      await page.evaluate(() => {
        const real = Object.getOwnPropertyDescriptor(Blob.prototype, 'size');
        Object.defineProperty(Blob.prototype, 'size', {
          configurable: true,
          get() {
            Object.defineProperty(Blob.prototype, 'size', real);
            throw new Error('a drop that cannot be read');
          },
        });
      });
      await drop(page, [['lost.8xp', plus]]);
      await page.waitForFunction(
        () => document.getElementById('summary').textContent.startsWith('Something went wrong'),
        {},
      );
      await drop(page, [['dropped.8xp', plus]]);
      await rowsShown(page, 4);
      await checkRows(page, [
        ...first,
        { name: 'dropped.8xp', kind: 'TI-83 Plus level', program: 'NUROMDEM', download: 'dropped.83p', expected: ti83 },
      ]);
      assert.deepEqual(
        errors.filter((e) => !e.includes('a drop that cannot be read')),
        [],
      );
      await page.close();
    });

    test('without WebAssembly the page says it cannot convert, and says so again when files are given', async () => {
      // As in a browser's locked-down mode, which takes WebAssembly away.
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
      await page.evaluateOnNewDocument(() => {
        delete window.WebAssembly;
      });
      await page.goto(pageUrl);
      const cannotRun = 'This browser cannot run the converter (it needs WebAssembly).';
      await page.waitForFunction((text) => document.getElementById('summary').textContent === text, {}, cannotRun);
      await choose(page, [onDisk('a.83p', ti83), inputPaths[inputs.findIndex((input) => input.name === 'pack.zip')]]);
      await settled(page);
      assert.equal(await summaryOf(page), cannotRun);
      assert.equal((await page.$$('#results li')).length, 0);
      assert.equal(await page.evaluate(() => document.body.classList.contains('ready')), false);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('a browser that compiles only small modules at once still converts', async () => {
      // As Chromium did, which refused to compile more than 4 KiB on the page's thread.
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.evaluateOnNewDocument(() => {
        const Module = WebAssembly.Module;
        WebAssembly.Module = function (bytes) {
          if (bytes.byteLength > 4096) {
            throw new RangeError('WebAssembly.Module(): Buffer size is over the limit');
          }
          return new Module(bytes);
        };
      });
      await page.goto(pageUrl);
      await page.waitForSelector('body.ready');
      await choose(page, [onDisk('a.83p', ti83)]);
      await rowsShown(page, 1);
      await checkRows(page, [
        { name: 'a.83p', kind: 'TI-83 level', program: 'NUROMDEM', download: 'a.8xp', expected: plus },
      ]);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('many files chosen at once: each comes to its own outcome, read only as far as it needs', async () => {
      const { page, errors } = await open();
      const small = Array.from({ length: 45 }, (_, i) => {
        const content = { suffix: fx.ascii('L' + String(i).padStart(2, '0')), data: fx.levelPattern(i + 4, i) };
        const [file, back, kind] =
          i % 2 ? [fx.plusFile, fx.ti83File, 'TI-83 Plus'] : [fx.ti83File, fx.plusFile, 'TI-83'];
        const [from, to] = i % 2 ? ['8xp', '83p'] : ['83p', '8xp'];
        return {
          name: `l${i}.${from}`,
          bytes: file(content),
          row: { name: `l${i}.${from}`, kind: kind + ' level', program: 'NUROM' + `L${String(i).padStart(2, '0')}` },
          download: `l${i}.${to}`,
          expected: back(content),
        };
      });
      const big = { suffix: fx.ascii('BIG'), data: fx.levelPattern(9, 3) };
      const again = { suffix: fx.ascii('AGN'), data: fx.levelPattern(11, 7) };
      // Counts the bytes the page reads of the files, by either way of reading; and refuses every
      // read of gone.8xp, as a browser does once a file is changed after it was chosen, and of any
      // Blob made with it.
      await page.evaluate(() => {
        window.bytesRead = 0;
        const refused = new WeakSet();
        const RealBlob = Blob;
        const isGone = (blob) => refused.has(blob) || (blob instanceof File && blob.name === 'gone.8xp');
        window.Blob = function (parts, options) {
          const blob = new RealBlob(parts, options);
          if ((parts || []).some(isGone)) {
            refused.add(blob);
          }
          return blob;
        };
        window.Blob.prototype = RealBlob.prototype;
        const { arrayBuffer, stream, slice } = RealBlob.prototype;
        const refuse = () => {
          throw new DOMException('The file could not be read.', 'NotReadableError');
        };
        RealBlob.prototype.arrayBuffer = async function () {
          if (isGone(this)) {
            refuse();
          }
          const bytes = await arrayBuffer.call(this);
          window.bytesRead += bytes.byteLength;
          return bytes;
        };
        RealBlob.prototype.slice = function (...args) {
          if (isGone(this)) {
            refuse();
          }
          return slice.apply(this, args);
        };
        RealBlob.prototype.stream = function () {
          if (isGone(this)) {
            refuse();
          }
          const reader = stream.call(this).getReader();
          return new ReadableStream({
            async pull(controller) {
              const next = await reader.read();
              if (next.done) {
                controller.close();
              } else {
                window.bytesRead += next.value.length;
                controller.enqueue(next.value);
              }
            },
            cancel: (reason) => reader.cancel(reason),
          });
        };
      });
      const againPath = onDisk('again.83p', fx.ti83File(again));
      await choose(page, [againPath]);
      await rowsShown(page, 1);
      await settled(page);
      const read = await page.evaluate(() => window.bytesRead);
      const spaces = new Uint8Array(200 * 1024).fill(0x20);
      const chosen = [
        ...small.map((f) => onDisk(f.name, f.bytes)),
        againPath,
        onDisk('empty.83p', []),
        onDisk('gone.8xp', plus),
        onDisk('large.83p', fx.concat(spaces, fx.ti83File(big), new Uint8Array(24 << 20).fill(0xee))),
        onDisk('video.mp4', new Uint8Array(32 << 20).fill(1)),
        onDisk('pack.zip', pack),
      ];
      await choose(page, chosen);
      await settled(page);
      const expected = inPathOrder([
        ...small.map((f) => ({ ...f.row, download: f.download, expected: f.expected })),
        { name: 'empty.83p', kind: 'empty file', reason: reasons.empty },
        { name: 'gone.8xp', kind: 'cannot be read', reason: reasons.unreadable },
        {
          name: 'large.83p',
          kind: 'TI-83 level',
          program: 'NUROMBIG',
          download: 'large.8xp',
          expected: fx.plusFile(big),
        },
        { name: 'video.mp4', kind: 'not a level', reason: reasons.notALevel },
        ...rows.filter((row) => row.name.startsWith('pack.zip › ')),
      ]);
      const first = { name: 'again.83p', kind: 'TI-83 level', program: 'NUROMAGN', download: 'again.8xp' };
      await checkRows(page, [{ ...first, expected: fx.plusFile(again) }, ...expected], { downloadEach: false });
      assert.match(
        await summaryOf(page),
        /^49 levels converted\. 3 files are not levels\. .*1 file was already listed\.$/,
      );
      // Each small file read whole once (again.83p twice, to tell it from the one listed), and of
      // the two large ones (56 MiB) only their starts, what follows the level's start and their
      // ends: a few pieces, or what a browser's stream hands over at once (Chromium's hands over
      // up to some megabytes when it is busy).
      const smallBytes = small.reduce((sum, f) => sum + f.bytes.length, 0) + pack.length;
      const bytesRead = (await page.evaluate(() => window.bytesRead)) - read;
      assert.ok(bytesRead < smallBytes + 2 * read + (12 << 20), `read ${bytesRead} bytes`);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test("a drop is the page's: the browser never opens the file; a large one is read in chunks", async () => {
      const { page, errors } = await open();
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
        const over = target.dispatchEvent(
          new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }),
        );
        const drop = target.dispatchEvent(
          new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }),
        );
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

    test('a group file: each level a file of its own, the group given back whole; another file named', async () => {
      const { page, errors } = await open();
      const levelsOf = (file) => [level, other].map((l) => fx.dataSection(file(l)));
      const group = fx.calculatorFile(true, levelsOf(fx.plusFile));
      const appvar = fx.calculatorFile(true, [fx.variable(true, 0x15, fx.ascii('SAVES'), new Array(3000).fill(0x42))]);
      await choose(page, [onDisk('castle.8xg', group), onDisk('saves.8xv', appvar)]);
      await checkRows(
        page,
        [
          {
            name: 'castle.8xg',
            kind: 'TI-83 Plus group',
            program: '2 levels',
            download: 'castle.83g',
            expected: fx.calculatorFile(false, levelsOf(fx.ti83File)),
            look: null,
          },
          {
            name: 'castle.8xg › NUROMDEM',
            kind: 'TI-83 Plus level',
            program: 'NUROMDEM',
            download: 'NUROMDEM.83p',
            expected: ti83,
          },
          {
            name: 'castle.8xg › NUROM1',
            kind: 'TI-83 Plus level',
            program: 'NUROM1',
            download: 'NUROM1.83p',
            expected: fx.ti83File(other),
          },
          {
            name: 'saves.8xv',
            kind: 'other calculator file',
            reason: 'This is an AppVar, SAVES, not a Frimlets level.',
          },
        ].map((row) =>
          row.look === null
            ? { ...row, look: null, note: 'A group of 2 levels, each listed below as a file of its own.' }
            : row,
        ),
      );
      await settled(page);
      assert.equal(await summaryOf(page), '2 levels converted. 1 file is not a level.');
      assert.deepEqual(
        (await saveAll(page)).map((e) => e.name),
        ['castle/NUROMDEM.83p', 'castle/NUROM1.83p'],
      );
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('levels that would replace each other are told, and one is given another name on the page', async () => {
      const { page, errors } = await open();
      const data = (step) => fx.levelPattern(step, 1);
      const named = (step) => fx.ti83File({ suffix: fx.ascii('AB1'), data: data(step) });
      const north = zipTool.makeZip([{ name: 'lv1.83p', bytes: named(3) }]);
      const south = zipTool.makeZip([{ name: 'lv1.83p', bytes: named(7) }]);
      await choose(page, [onDisk('north.zip', north), onDisk('south.zip', south)]);
      await settled(page);
      await rowsShown(page, 2);
      const told = (other) =>
        'Same calculator name as ' +
        other +
        ': on the calculator, the one sent last replaces the other. To keep both, give one another name.' +
        ' Give this level another name';
      const rowsNow = () =>
        page.$$eval('#results li', (items) =>
          items.map((li) => [
            li.querySelector('.program').textContent,
            li.querySelector('.clash')?.textContent.replace(/\s+/g, ' ') ?? null,
          ]),
        );
      assert.deepEqual(await rowsNow(), [
        ['NUROMAB1', told('south.zip › lv1.83p')],
        ['NUROMAB1', told('north.zip › lv1.83p')],
      ]);
      const part = '2 levels share a calculator name: on the calculator, one replaces the other';
      assert.equal(await summaryOf(page), '2 levels converted. ' + part + '.');
      // The part shows only its rows, and says so.
      const button = (await page.$$('#summary button'))[1];
      assert.equal(await button.evaluate((b) => b.getAttribute('aria-label')), part + ': show only these rows');
      await button.click();
      await page.waitForFunction(() => !document.getElementById('showing').hidden);
      assert.equal(await button.evaluate((b) => b.getAttribute('aria-pressed')), 'true');

      // The second row's level renamed, with only the clashing rows shown: the page proposes a
      // free name, the player types another.
      const second = (await page.$$('#results li'))[1];
      await (await second.$('.rename')).click();
      const input = await second.waitForSelector('input[name="name"]');
      assert.equal(await input.evaluate((i) => [i.value, document.activeElement === i].join()), 'NUROMAAA,true');
      await page.keyboard.type('NUROM!');
      await page.keyboard.press('Enter');
      await second.waitForSelector('.rename-error:not(:empty)');
      assert.equal(
        await text(second, '.rename-error'),
        'Type NUROM and three more letters (A to Z) or digits, such as NUROMAAA.',
      );
      await input.evaluate((i) => i.select());
      await page.keyboard.type('nuromzz9');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => /is now NUROMZZ9\.$/.test(document.getElementById('announce').textContent));
      assert.deepEqual(await rowsNow(), [
        ['NUROMAB1', null],
        ['NUROMZZ9', null],
      ]);
      assert.equal(await summaryOf(page), '2 levels converted.');
      // The part shown is gone, and with it the words that only its rows are shown.
      assert.equal(await page.$eval('#showing', (e) => e.hidden), true);
      // Focus on the renamed row's link, which saves the level under its new name, checksum and all.
      assert.equal(await page.evaluate(() => document.activeElement.closest('li') !== null), true);
      const renamed = fx.plusFile({ suffix: fx.ascii('ZZ9'), data: data(7) });
      assert.deepEqual(new Uint8Array(await download(await second.$('a'), 'lv1.8xp')), renamed);
      // "Download all" keeps both, each under its pack's folder, the second renamed.
      const saved = await saveAll(page);
      assert.deepEqual(
        saved.map((e) => e.name),
        ['north/lv1.8xp', 'south/lv1.8xp'],
      );
      assert.deepEqual(saved[0].bytes, fx.plusFile({ suffix: fx.ascii('AB1'), data: data(3) }));
      assert.deepEqual(saved[1].bytes, renamed);

      // A name typed that another level has: the rename is done, the form closed, and what to
      // do is said, as the rows say it.
      await choose(page, [onDisk('west.83p', fx.ti83File({ suffix: fx.ascii('ZZ9'), data: data(9) }))]);
      await settled(page);
      const west = await page.waitForSelector('#results li:has(.rename):last-child');
      assert.equal(await text(west, '.name'), 'west.83p');
      await (await west.$('.rename')).click();
      await west.waitForSelector('input[name="name"]');
      await page.keyboard.type('NUROMAB1');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => /^Renamed/.test(document.getElementById('announce').textContent));
      assert.equal(
        await page.$eval('#announce', (e) => e.textContent),
        'Renamed: on the calculator this level is now NUROMAB1. ' +
          'Another level on the list has this name too: give one of them another name.',
      );
      assert.deepEqual(
        await west.evaluate((li) => [li.querySelector('.rename-form'), li.querySelector('.rename').hidden]),
        [null, false],
      );
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('the rename form opens at once while a pack is read, its proposal after', async () => {
      const { page, errors } = await open();
      const named = (suffix, step) => fx.ti83File({ suffix: fx.ascii(suffix), data: fx.levelPattern(step, 2) });
      await choose(page, [onDisk('a.83p', named('AB1', 3)), onDisk('b.83p', named('AB1', 5))]);
      await settled(page);
      // Each read of the pack (one, for a pack this small) made slower, so that the rename is
      // asked for while it is read.
      await page.evaluate(() => {
        const read = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = async function () {
          await new Promise((resolve) => setTimeout(resolve, 2000));
          return read.call(this);
        };
      });
      const levels = Array.from({ length: 20 }, (_, i) => ({ name: `c${i}.83p`, bytes: named('C' + (i + 10), i + 7) }));
      await choose(page, [onDisk('slow.zip', zipTool.makeZip(levels))]);
      await page.waitForFunction(() => document.body.classList.contains('busy'));
      const state = () =>
        page.evaluate(() => {
          const input = document.querySelector('#results li input[name="name"]');
          return [document.body.classList.contains('busy'), input?.value, document.activeElement === input];
        });
      await page.$eval('#results li .rename', (button) => button.click());
      assert.deepEqual(await state(), [true, '', true]);
      await settled(page);
      await page.waitForFunction(() => document.querySelector('#results li input[name="name"]').value !== '');
      assert.deepEqual(await state(), [false, 'NUROMAAA', true]);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('focus never falls to the body: rows drawn once and kept as levels clash', async () => {
      const { page, errors } = await open();
      const named = (step) => fx.ti83File({ suffix: fx.ascii('AB1'), data: fx.levelPattern(step, 1) });
      await choose(page, [onDisk('a.83p', named(3)), onDisk('b.83p', ti83)]);
      await rowsShown(page, 2);
      await settled(page);
      // Every row removed from the list, and every moment focus is on the body, noted; the
      // first row's link focused, as a keyboard user's Tab leaves it.
      await page.evaluate(() => {
        window.removedRows = 0;
        new MutationObserver((changes) => {
          for (const change of changes) {
            window.removedRows += change.removedNodes.length;
          }
        }).observe(document.getElementById('results'), { childList: true });
        window.focusedLink = document.querySelector('#results li a');
        window.focusedLink.focus();
      });
      await watchBody(page);
      // Levels of the same calculator name, each a new clash, in batches of their own.
      for (const step of [5, 7, 9]) {
        await choose(page, [onDisk(`c${step}.83p`, named(step))]);
        await rowsShown(page, 2 + (step - 3) / 2);
        await settled(page);
        if (step === 5) {
          // The first row's clash words as first drawn: later clashes change their text, in place.
          await page.evaluate(() => {
            window.clashWords = [...document.querySelector('#results li .clash-text').childNodes];
          });
        }
      }
      assert.match(await text(await page.$('#results li'), '.clash'), /3 other|and 3 more|c5\.83p/);
      assert.deepEqual(
        await page.evaluate(() => [
          window.removedRows,
          window.onBody,
          document.activeElement === window.focusedLink,
          window.clashWords.every((node) => node.isConnected),
        ]),
        [0, 0, true, true],
      );
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('a row whose name gains another level keeps its node and a rename being typed in it', async () => {
      const { page, errors } = await open();
      const named = (step) => fx.ti83File({ suffix: fx.ascii('QR1'), data: fx.levelPattern(step, 1) });
      await choose(page, [onDisk('a.83p', named(3)), onDisk('b.83p', named(5))]);
      await rowsShown(page, 2);
      await settled(page);
      // The first row's rename opened, its proposal in, and a name of the player's typed over it.
      await page.$eval('#results li .rename', (button) => button.click());
      await page.waitForFunction(() => document.querySelector('#results li input[name="name"]').value !== '');
      await page.$eval('#results li input[name="name"]', (input) => input.select());
      await page.keyboard.type('nuromzz');
      await page.evaluate(() => {
        window.firstRow = document.querySelector('#results li');
        window.renameInput = window.firstRow.querySelector('input[name="name"]');
      });
      // Another level of that name, in a batch of its own: the first row now names it too.
      await choose(page, [onDisk('c.83p', named(7))]);
      await rowsShown(page, 3);
      await settled(page);
      assert.deepEqual(
        await page.evaluate(() => [
          document.querySelector('#results li') === window.firstRow,
          window.renameInput.isConnected && window.firstRow.contains(window.renameInput),
          window.renameInput.value,
          document.activeElement === window.renameInput,
          /Same calculator name as b\.83p, c\.83p:/.test(window.firstRow.querySelector('.clash').textContent),
        ]),
        [true, true, 'nuromzz', true, true],
      );
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('while a pack is read, a row far from the window is told its clash words as it comes near', async () => {
      const { page, errors } = await open();
      // Every batch for the workers after the first two held back until let go, so that the work
      // waits at known places.
      await page.evaluate(() => {
        const post = Worker.prototype.postMessage;
        let batches = 0;
        window.held = [];
        Worker.prototype.postMessage = function (message, transfer) {
          if (message?.numbers && ++batches > 2) {
            window.held.push(() => post.call(this, message, transfer));
          } else {
            post.call(this, message, transfer);
          }
        };
      });
      const letGo = (all) =>
        page.evaluate((all) => window.held.splice(0, all ? Infinity : 1).forEach((post) => post()), all);
      // 4,000 levels of ten calculator names, each level different: every row shares its name.
      const members = [];
      for (let i = 0; i < 4000; i++) {
        const data = fx.levelPattern(Math.floor(i / 10) & 0xff, Math.floor(i / 2560));
        members.push({ name: `level${i}.83p`, bytes: fx.ti83File({ suffix: fx.ascii('C0' + (i % 10)), data }) });
      }
      await choose(page, [onDisk('names.zip', zipTool.makeZip(members))]);
      // More is read a batch at a time, a drawing between, until the page's rows are all made,
      // and once more.
      const more = async () => {
        await new Promise((resolve) => setTimeout(resolve, 300));
        await page.waitForFunction(() => window.held.length > 0);
        await letGo(false);
      };
      while ((await page.$$('#results li')).length < 200) {
        await more();
      }
      await more();
      // Time for the worker and the page to be done with that batch.
      await new Promise((resolve) => setTimeout(resolve, 500));
      // The last row brought into view: told at once, it names at least as many as the first,
      // now far from the window, was told at the last drawing.
      await page.$eval('#results li:last-child', (row) => row.scrollIntoView());
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      const others = (row) =>
        page.$eval(`#results li:${row}-child .clash-text`, (e) =>
          Number(e.textContent.match(/and ([\d,]+) more/)[1].replace(/,/g, '')),
        );
      const [first, last] = [await others('first'), await others('last')];
      assert.ok(last >= first, `the last row names ${last} more, the first ${first}`);
      assert.equal(await page.evaluate(() => document.body.classList.contains('busy')), true);
      // Once the pack is read, every row tells the same.
      while (await page.evaluate(() => document.body.classList.contains('busy'))) {
        await letGo(true);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.deepEqual([await others('first'), await others('last')], [396, 396]);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('heard once, in few words: link names, what each batch did, what was saved', async () => {
      const { page, errors } = await open();
      const group = fx.calculatorFile(
        true,
        [level, other].map((l) => fx.dataSection(fx.plusFile(l))),
      );
      // Every words the live region says, in order.
      await recordTexts(page, 'announce', 'heard');
      await choose(page, [onDisk('a.83p', ti83), onDisk('ZTETRIS.83p', tetris), onDisk('castle.8xg', group)]);
      await settled(page);
      await choose(page, [onDisk('b.8xp', plus), onDisk('notes.txt', fx.ascii('x'))]);
      await settled(page);
      await page.click('#download-all');
      await waitForDownload(downloads, 'converted levels.zip');
      await page.waitForFunction(() => /^Saved/.test(document.getElementById('announce').textContent));
      assert.deepEqual((await page.evaluate(() => window.heard)).filter(Boolean), [
        'Done: 3 levels converted. 1 file needs a look.',
        'Done: 1 level converted. 1 file is not a level.',
        'Saved converted levels.zip: 4 levels. Unpack it before you send its levels to the calculator.',
      ]);
      // Each link's name: which file, for which calculators, at most a dozen words or so.
      let names;
      if (engine === 'chromium') {
        const session = await page.createCDPSession();
        const { nodes } = await session.send('Accessibility.getFullAXTree');
        names = nodes.filter((n) => n.role?.value === 'link').map((n) => n.name.value);
        // The arrow between a level's name and its link is not read.
        assert.ok(!nodes.some((n) => /→/.test(n.name?.value || '')));
      } else {
        names = await page.$$eval('#results a', (links) => links.map((a) => a.getAttribute('aria-label')));
      }
      assert.deepEqual(names, [
        'Download a.8xp for the TI-83 Plus and the TI-84 Plus',
        'Download the group file castle.83g for the TI-83',
        'Download NUROMDEM.83p for the TI-83',
        'Download NUROM1.83p for the TI-83',
        'Download ZTETRIS.8xp for the TI-83 Plus and the TI-84 Plus, needs a look',
        'Download b.83p for the TI-83',
      ]);
      assert.ok(names.every((name) => name.split(' ').length <= 13));
      // Nothing is reached by hover alone.
      assert.equal(await page.$$eval('[title]', (all) => all.length), 0);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('work that ends while Stop has focus leaves focus on the list; on a phone the first result comes into view', async () => {
      const { page, errors } = await open();
      await page.setViewport({ width: 390, height: 700 });
      // The page's clock run a hundred times as fast, so that the bar and Stop show at once.
      await page.evaluate(() => {
        const now = Date.now;
        const from = now();
        Date.now = () => from + (now() - from) * 100;
      });
      const many = zipTool.makeZip(
        Array.from({ length: 3000 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83, stored: true })),
      );
      // Stop takes focus the moment it shows, as a keyboard user's Tab would give it.
      await page.evaluate(() => {
        const work = document.getElementById('work');
        new MutationObserver(() => {
          if (!work.hidden) {
            document.getElementById('cancel').focus();
            window.stopHadFocus = document.activeElement.id === 'cancel';
          }
        }).observe(work, { attributes: true });
      });
      await choose(page, [onDisk('many.zip', many)]);
      await page.waitForFunction(() => window.stopHadFocus === true, { timeout: 30000 });
      await settled(page);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'results-heading');
      const firstRow = await page.evaluate(() => {
        const top = document.querySelector('#results li').getBoundingClientRect().top;
        return {
          top,
          height: window.innerHeight,
          heading: document.getElementById('results-heading').getBoundingClientRect().top,
          y: window.scrollY,
        };
      });
      assert.ok(
        firstRow.top >= 0 && firstRow.top < firstRow.height,
        'the first result is in view: ' + JSON.stringify(firstRow),
      );
      assert.deepEqual(errors, []);
      await page.close();
    });

    if (engine === 'chromium') {
      test('in forced colors every control keeps its shape, and a pressed part of the summary shows it by more than weight', async () => {
        const { page, errors } = await open();
        // Through the protocol: puppeteer's own call does not know this feature.
        const session = await page.createCDPSession();
        await session.send('Emulation.setEmulatedMedia', { features: [{ name: 'forced-colors', value: 'active' }] });
        assert.equal(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), true);
        const shape = (selector) =>
          page.$eval(selector, (e) => {
            const style = getComputedStyle(e);
            return {
              style: style.borderTopStyle,
              width: style.borderTopWidth,
              visible: style.borderTopColor !== 'rgba(0, 0, 0, 0)',
            };
          });
        for (const selector of ['label[for="files"]', 'label[for="folder"]']) {
          assert.deepEqual(await shape(selector), { style: 'solid', width: '2px', visible: true }, selector);
        }
        await choose(page, [onDisk('a.83p', ti83), onDisk('b.txt', fx.ascii('x'))]);
        await settled(page);
        const button = (await page.$$('#summary button'))[0];
        const pressedLook = () =>
          button.evaluate((b) => {
            const style = getComputedStyle(b);
            return [style.borderBottomStyle, getComputedStyle(b, '::before').content];
          });
        assert.deepEqual(await pressedLook(), ['solid', 'none']);
        await button.click();
        await page.waitForFunction(
          () => document.querySelector('#summary button').getAttribute('aria-pressed') === 'true',
        );
        assert.deepEqual(await pressedLook(), ['double', '"✓\u00a0"']);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }

    test('damaged and hostile packs: what was recovered, and names any system can extract', async () => {
      const { page, errors } = await open();
      const good = zipTool.makeZip([
        { name: 'a.83p', bytes: ti83 },
        { name: 'b.8xp', bytes: plus },
        { name: 'c.8xp', bytes: plus },
      ]);
      const third = Buffer.from(good).indexOf(Buffer.from('c.8xp')) - 30;
      const hostile = zipTool.makeZip([
        { name: 'CON.83p', bytes: ti83 },
        { name: 'aux/lvl.83p', bytes: ti83 },
        { name: 'COM1.txt/z.83p', bytes: ti83 },
        { name: 'trail. /dot .83p', bytes: ti83 },
        { name: '\u202eq.83p', bytes: ti83 },
        { name: '', bytes: ti83 },
        { name: 'x'.repeat(300) + '.83p', bytes: ti83 },
        { name: 'inner.zip', bytes: zipTool.makeZip([{ name: 'a.83p', bytes: ti83 }]) },
      ]);
      await choose(page, [
        onDisk('cut.zip', good.subarray(0, third + 10)),
        onDisk('hostile.zip', hostile),
        onDisk('sfx.exe', fx.concat(fx.ascii('MZ'), new Uint8Array(500), good)),
      ]);
      await rowsShown(page, 14);
      await settled(page);
      const shown = await page.$$eval('#results li', (items) =>
        items.map((li) => [
          li.querySelector('.name').textContent,
          (li.querySelector('.reason') || li.querySelector('a')).textContent,
        ]),
      );
      assert.deepEqual(shown.slice(0, 3), [
        ['cut.zip › a.83p', 'a.8xp'],
        ['cut.zip › b.8xp', 'b.83p'],
        [
          'cut.zip',
          '— This level pack is damaged (it stops in the middle of a file): 2 levels were recovered. ' +
            'The end of this level pack is missing, so no one can tell how many files it held. Get the level pack again from where you found it.',
        ],
      ]);
      // The row shows the member's own name.
      assert.equal(shown[7][0], 'hostile.zip › \u202eq.83p');
      assert.equal(shown[10][0], 'hostile.zip › inner.zip › a.83p');
      assert.deepEqual(
        shown.slice(11).map(([name]) => name),
        ['sfx.exe › a.83p', 'sfx.exe › b.8xp', 'sfx.exe › c.8xp'],
      );
      assert.equal(await summaryOf(page), '13 levels converted. At least 1 file lost in a damaged level pack.');
      const names = (await saveAll(page)).map((e) => e.name);
      // Each pack's members in a folder named after it, so that two packs never merge.
      assert.deepEqual(
        names.filter((name, i) => i !== 8),
        [
          'cut/a.8xp',
          'cut/b.83p',
          'hostile/CON_.8xp',
          'hostile/aux_/lvl.8xp',
          'hostile/COM1_.txt/z.8xp',
          'hostile/trail/dot.8xp',
          'hostile/_q.8xp',
          'hostile/level.8xp',
          'hostile/inner/a.8xp',
          'sfx/a.8xp',
          'sfx/b.83p',
          'sfx/c.83p',
        ],
      );
      assert.match(names[8], /^hostile\/x{200,}\.8xp$/);
      assert.ok(names[8].length <= 240);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('a pack inside a pack that inflates to 250 MiB keeps the page drawing, and Stop acts at once', async () => {
      const { page, errors } = await open();
      // Every frame's time, from before the pack is chosen; Stop clicked 300 ms into the
      // work, and the time it ends.
      await page.evaluate(() => {
        window.frameTimes = [];
        const tick = (t) => {
          window.frameTimes.push(t);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        window.work = {};
        new MutationObserver(() => {
          const busy = document.body.classList.contains('busy');
          if (busy && !window.work.start) {
            window.work.start = performance.now();
            setTimeout(() => {
              window.work.asked = performance.now();
              document.getElementById('cancel').click();
            }, 300);
          } else if (!busy && window.work.start && !window.work.end) {
            window.work.end = performance.now();
          }
        }).observe(document.body, { attributes: true });
      });
      await choose(page, [nestedBomb()]);
      await page.waitForFunction(() => window.work.end, { timeout: 60000 });
      const stopped = await page.evaluate(() => {
        const { start, asked, end } = window.work;
        const times = window.frameTimes.filter((t) => t >= start && t <= end);
        const gaps = times.slice(1).map((t, i) => t - times[i]);
        return { after: end - asked, longestGap: Math.max(...gaps), frames: times.length };
      });
      assert.ok(stopped.frames > 10, `${stopped.frames} frames`);
      assert.ok(stopped.longestGap < 200, `a frame gap of ${Math.round(stopped.longestGap)} ms`);
      assert.ok(stopped.after < 200, `stopped ${Math.round(stopped.after)} ms after the click`);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('while the page works its bar and Stop stay in view, and the tab title tells the progress', async () => {
      const { page, errors } = await open();
      // Each read of the pack slowed, and held once the bar shows, so that the work lasts while
      // every window is tried.
      await page.evaluate(() => {
        const read = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = async function () {
          await new Promise((resolve) => setTimeout(resolve, 150));
          while (window.hold) {
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
          return read.call(this);
        };
      });
      await choose(page, [onDisk('first.83p', ti83), bigPack()]);
      await page.waitForFunction(() => !document.getElementById('work').hidden, { timeout: 60000 });
      await page.evaluate(() => {
        window.hold = true;
      });
      // A phone, a desktop of 1280 by 720 zoomed to 200% and 400%, and as it is.
      for (const [width, height] of [
        [390, 844],
        [640, 360],
        [320, 180],
        [1280, 720],
      ]) {
        await page.setViewport({ width, height });
        for (const scroll of ['as the page left it', 'scrolled to the end']) {
          if (scroll !== 'as the page left it') {
            await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
          }
          const seen = await page.evaluate(() =>
            ['progress', 'cancel'].map((id) => {
              const box = document.getElementById(id).getBoundingClientRect();
              return box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0;
            }),
          );
          assert.deepEqual(seen, [true, true], `${width}x${height}, ${scroll}`);
        }
      }
      assert.match(await page.title(), /^\d+% · Vostrane: Frimlets level converter$/);
      // Heard as it shows: the file at hand and how far into it, not "0 of 2 files".
      const heard = await page.$eval('#announce', (e) => e.textContent);
      assert.match(heard, /^File 1 of 2, big\.zip: [\d,]+ of 50,000 levels$/);
      await page.click('#cancel');
      await page.evaluate(() => {
        window.hold = false;
      });
      await settled(page);
      assert.equal(await page.title(), 'Stopped · Vostrane: Frimlets level converter');
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('a pack of 50,000 levels lists whole; stopping keeps what was converted', async () => {
      const { page, errors } = await open();
      await choose(page, [bigPack()]);
      // It shows its progress while it works, the summary counting as it goes, and the list a
      // page at a time.
      await page.waitForFunction(() => !document.getElementById('work').hidden, { timeout: 60000 });
      assert.match(await page.$eval('#progress-text', (e) => e.textContent), /^big\.zip: [\d,]+ of 50,000 levels$/);
      await page.waitForFunction(
        () => /^[\d,]+ levels converted\.$/.test(document.getElementById('summary').textContent),
        { timeout: 60000 },
      );
      await settled(page);
      assert.equal(await summaryOf(page), '50,000 levels converted.');
      assert.equal(await downloadAllText(page), 'Download all (50,000 levels, .zip)');
      assert.equal((await page.$$('#results li')).length, 200);
      assert.equal(await page.$eval('#page-text', (e) => e.textContent), 'Showing rows 1–200 of 50,000');
      await page.click('#next');
      assert.equal(await page.$eval('#page-text', (e) => e.textContent), 'Showing rows 201–400 of 50,000');
      assert.equal(await text(await page.$('#results li'), '.name'), 'big.zip › world 0/level200.83p');
      // Every one of them goes into "Download all", its progress told in files. (The page's clock
      // run twenty times as fast, so that the bar shows however fast this machine zips.)
      await recordTexts(page, 'progress-text', 'progressTexts');
      await page.evaluate(() => {
        const now = Date.now;
        const from = now();
        window.realDateNow = now;
        Date.now = () => from + (now() - from) * 20;
      });
      // By keyboard, "Download all" keeps focus on itself while it works and after.
      for (const entry of fs.readdirSync(downloads)) {
        fs.rmSync(path.join(downloads, entry), { force: true });
      }
      await page.focus('#download-all');
      await watchBody(page);
      await page.keyboard.press('Enter');
      const entries = zipTool.readZip(await waitForDownload(downloads, 'converted levels.zip'));
      await page.waitForFunction(() => !document.getElementById('download-all').hasAttribute('aria-disabled'));
      assert.deepEqual(await page.evaluate(() => [window.onBody, document.activeElement.id]), [0, 'download-all']);
      assert.equal(entries.length, 50000);
      assert.equal(entries[49999].name, 'big/world 49/level49999.83p');
      const told = await page.evaluate(() => window.progressTexts);
      assert.ok(told.length > 0);
      for (const line of told) {
        assert.match(line, /^converted levels\.zip: [\d,]+ of 50,000 files$/);
      }
      await page.evaluate(() => {
        Date.now = window.realDateNow;
      });

      // Stopped partway, what was converted stays listed and counted. (Each read of the pack
      // made slower, so that the click lands while it is read.)
      await page.click('#clear');
      await page.evaluate(() => {
        const read = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = async function () {
          await new Promise((resolve) => setTimeout(resolve, 150));
          return read.call(this);
        };
      });
      await choose(page, [bigPack()]);
      await page.waitForFunction(() => !document.getElementById('work').hidden, { timeout: 60000 });
      await page.click('#cancel');
      await settled(page);
      // Stop hides itself; focus goes to the list, not to the page's body.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'results-heading');
      const summary = await summaryOf(page);
      // The first page says what was not read.
      const match = summary.match(
        /^([\d,]+) levels converted\. Stopped: what was converted before stays listed\. (\S+): ([\d,]+) of 50,000 files of this level pack are listed; the other ([\d,]+) were not read\. Choose it again to read on\.$/,
      );
      assert.ok(match, summary);
      const kept = Number(match[1].replace(/,/g, ''));
      assert.ok(kept > 0 && kept < 50000, summary);
      assert.equal(Number(match[3].replace(/,/g, '')), kept, summary);
      assert.equal(Number(match[4].replace(/,/g, '')), 50000 - kept, summary);
      assert.equal(await downloadAllText(page), `Download all (${kept.toLocaleString('en')} levels, .zip)`);
      // Heard: what was kept, and that it stopped; not "Done".
      assert.match(
        await page.$eval('#announce', (e) => e.textContent),
        /^[\d,]+ levels converted\. Stopped: what was converted before stays listed\. .* Choose it again to read on\.$/,
      );
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('every row readable and reachable: one focus ring, focus kept, parts of the summary as filters, pagers', async () => {
      const { page, errors } = await open();
      const many = Array.from({ length: 250 }, (_, i) => onDisk(`many${i}.83p`, ti83));
      const packWithReadme = onDisk(
        'p.zip',
        zipTool.makeZip([
          { name: 'l.83p', bytes: ti83 },
          { name: 'readme.txt', bytes: fx.ascii('hi') },
        ]),
      );
      await choose(page, [...many, onDisk('ZTETRIS.83p', tetris), packWithReadme]);
      await rowsShown(page, 200);
      await settled(page);
      assert.equal(
        await summaryOf(page),
        '251 levels converted. 1 file needs a look. 1 file left out: not a calculator file.',
      );

      // Rows in natural order: many2 before many10.
      const names = await page.$$eval('#results li .name', (items) => items.map((e) => e.textContent));
      assert.ok(names.indexOf('many2.83p') < names.indexOf('many10.83p'));

      if (engine === 'chromium') {
        // Every row of the page shown is in the accessibility tree with its text and its link,
        // on screen or not.
        const session = await page.createCDPSession();
        const { nodes } = await session.send('Accessibility.getFullAXTree');
        const items = nodes.filter((n) => n.role?.value === 'listitem');
        const links = nodes.filter((n) => n.role?.value === 'link' && /^Download /.test(n.name?.value || ''));
        assert.equal(items.length, 200 + (await page.$$('#summary li')).length);
        assert.equal(links.length, 200);
      }

      // One focus ring, on the control that has it.
      await page.focus('#files');
      const ringed = await page.evaluate(() =>
        Array.from(document.querySelectorAll('label, button, a, input'))
          .filter((e) => getComputedStyle(e).outlineStyle !== 'none' && getComputedStyle(e).outlineWidth !== '0px')
          .map((e) => e.textContent.trim() || e.id),
      );
      assert.deepEqual(ringed, ['Choose level files']);

      // The pager above the list, and below; a new page starts at its heading, and says its rows.
      assert.equal((await page.$$('.pager')).length, 2);
      const active = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
      // By keyboard: from the list's heading, the pager above the list is a few Tabs away, not
      // past every row.
      await page.focus('#results-heading');
      let tabs = 0;
      while (!(await page.evaluate(() => document.activeElement.matches('.pager:first-of-type .next'))) && tabs < 12) {
        await page.keyboard.press('Tab');
        tabs++;
      }
      assert.ok(tabs < 12, `${tabs} Tabs to the top pager's Next`);
      await page.keyboard.press('Enter');
      assert.equal(await active(), 'results-heading');
      await page.waitForFunction(() =>
        /^Showing rows 201–252 of 252$/.test(document.getElementById('announce').textContent),
      );
      assert.equal(await text(await page.$('#results li'), '.name'), 'many200.83p');
      await page.focus('#previous');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() =>
        /^Showing rows 1–200 of 252$/.test(document.getElementById('announce').textContent),
      );
      // On the first page again, Previous is disabled: focus is on the heading, not the body.
      assert.equal(await active(), 'results-heading');

      // Each part of the summary shows just its rows, and says so; the files left out by name.
      const part = async (label) => {
        const buttons = await page.$$('#summary button');
        for (const button of buttons) {
          if ((await button.evaluate((b) => b.textContent)) === label) {
            await button.click();
            return;
          }
        }
        throw new Error(`no part ${label}`);
      };
      await part('1 file needs a look');
      await page.waitForFunction(() => document.querySelectorAll('#results li').length === 1);
      assert.equal(await text(await page.$('#results li'), '.name'), 'ZTETRIS.83p');
      assert.equal(await page.$eval('#announce', (e) => e.textContent), 'Showing only: 1 file needs a look.');
      assert.equal(await active(), 'results-heading');
      await part('1 file left out: not a calculator file');
      await page.waitForFunction(
        () => document.querySelector('#results li .name')?.textContent === 'p.zip › readme.txt',
      );
      await page.click('#show-all');
      await rowsShown(page, 200);
      assert.equal(await page.$eval('#announce', (e) => e.textContent), 'Showing all rows.');

      // Clearing leaves focus where the next files are chosen.
      await page.click('#clear');
      await page.waitForFunction(() => document.querySelectorAll('#results li').length === 0);
      assert.equal(await active(), 'files');
      assert.deepEqual(errors, []);
      await page.close();
    });

    for (const scheme of ['light', 'dark']) {
      test(`axe-core finds nothing to fix, in the ${scheme} scheme`, async () => {
        const own = engine === 'firefox' ? await launch(engine, { dark: scheme === 'dark' }) : null;
        const { page } = await open(pageUrl, own ? own.context : context);
        if (!own) {
          await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        }
        assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), scheme === 'dark');
        await choose(page, inputPaths);
        await rowsShown(page, rows.length);
        await settled(page);
        await page.evaluate(axeSource);
        const violations = await page.evaluate(async () =>
          (await axe.run(document)).violations.map(
            (v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`,
          ),
        );
        assert.deepEqual(violations, []);
        // The focus ring stands out from the page: at least 3:1.
        const ratio = await page.evaluate(() => {
          const luminance = (color) => {
            const [r, g, b] = color
              .match(/[\d.]+/g)
              .slice(0, 3)
              .map(Number)
              .map((c) => {
                const s = c / 255;
                return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
              });
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
          };
          const button = document.getElementById('download-all');
          button.focus();
          const ring = getComputedStyle(button).outlineColor;
          const background = getComputedStyle(document.body).backgroundColor;
          const [a, b] = [luminance(ring), luminance(background)].sort((x, y) => y - x);
          return (a + 0.05) / (b + 0.05);
        });
        assert.ok(ratio >= 3, `focus ring ${ratio.toFixed(2)}:1`);
        await page.close();
        await own?.browser.close();
      });
    }

    test('"Download all" waits for frames that never come only so long, and for none in a hidden page', async () => {
      const { page, errors } = await open();
      await choose(page, [onDisk('a.83p', ti83), onDisk('b.8xp', plus), onDisk('c.83p', ti83)]);
      await settled(page);
      // No frame comes, as in a tab the player has left; each level saved ends a slice.
      await page.evaluate(() => {
        window.framesAsked = 0;
        window.requestAnimationFrame = () => window.framesAsked++;
        let now = Date.now();
        Date.now = () => (now += 20);
      });
      const saved = async () => {
        const entries = zipTool.readZip(await download(await page.$('#download-all'), 'converted levels.zip'));
        await page.waitForFunction(() => !document.getElementById('download-all').hasAttribute('aria-disabled'));
        assert.deepEqual(
          entries.map((e) => e.name),
          ['a.8xp', 'b.83p', 'c.8xp'],
        );
        return page.evaluate(() => window.framesAsked);
      };
      assert.ok((await saved()) > 0);
      await page.evaluate(() => {
        window.framesAsked = 0;
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      });
      assert.equal(await saved(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    });

    test('served over HTTP: no request but the page itself, at desktop and phone width', async () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      const { page, requests, errors } = await open(url);
      await choose(page, inputPaths);
      await rowsShown(page, rows.length);
      await settled(page);
      await page.setViewport({ width: 1000, height: 900 });
      await page.screenshot({ path: path.join(screenshots, `${engine}-desktop.png`), fullPage: true });
      await page.setViewport({ width: 390, height: 844 });
      // Readable at a phone's width: nothing wider than the screen; row links a finger can hit
      // (24 px tall at least); each part of the summary whole, its full stop beside its words.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
      await page.setViewport({ width: 360, height: 800 });
      const phone = await page.evaluate(() => ({
        shortest: Math.min(
          ...[...document.querySelectorAll('#results a')].map((a) => a.getBoundingClientRect().height),
        ),
        parts: [...document.querySelectorAll('#summary li')].map(
          (li) => li.getBoundingClientRect().height - li.querySelector('button').getBoundingClientRect().height,
        ),
      }));
      assert.ok(phone.shortest >= 24, `a row link ${phone.shortest} px tall`);
      assert.ok(phone.parts.length > 0 && phone.parts.every((extra) => extra < 1), JSON.stringify(phone.parts));
      await page.setViewport({ width: 390, height: 844 });
      await page.screenshot({ path: path.join(screenshots, `${engine}-phone.png`), fullPage: true });
      checkRequests(requests, url);
      assert.deepEqual(errors, []);
      await page.close();
    });

    if (engine === 'chromium') {
      test('folders: dropped with all their subfolders, and chosen', async () => {
        const top = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-folder-'));
        const root = path.join(top, 'Levels');
        // More files in one folder than Chromium hands out at once (100).
        fs.mkdirSync(path.join(root, 'world 1', 'deep'), { recursive: true });
        for (let i = 0; i < 120; i++) {
          fs.writeFileSync(path.join(root, 'world 1', `l${String(i).padStart(3, '0')}.83p`), ti83);
        }
        fs.writeFileSync(path.join(root, 'world 1', 'deep', 'z.8xp'), plus);
        fs.writeFileSync(path.join(root, 'readme.txt'), 'have fun');
        fs.writeFileSync(path.join(root, 'pack.zip'), zipTool.makeZip([{ name: 'p.83p', bytes: ti83 }]));
        const expectedNames = [
          'Levels/pack/p.8xp',
          ...Array.from({ length: 120 }, (_, i) => `Levels/world 1/l${String(i).padStart(3, '0')}.8xp`),
          'Levels/world 1/deep/z.83p',
        ];

        const dropFolder = async (page) => {
          const session = await page.createCDPSession();
          const data = { items: [], files: [root], dragOperationsMask: 1 };
          for (const type of ['dragEnter', 'dragOver', 'drop']) {
            await session.send('Input.dispatchDragEvent', { type, x: 50, y: 50, data });
          }
        };
        // Opened from disk, as a player opens it, a dropped folder lists all its levels too.
        const fromDisk = await open();
        await dropFolder(fromDisk.page);
        await rowsShown(fromDisk.page, 122);
        await settled(fromDisk.page);
        assert.equal(await summaryOf(fromDisk.page), '122 levels converted. 1 file left out: not a calculator file.');
        assert.deepEqual((await saveAll(fromDisk.page)).map((e) => e.name).sort(), [...expectedNames].sort());
        assert.deepEqual(fromDisk.errors, []);
        await fromDisk.page.close();

        const { page, errors } = await open(`http://127.0.0.1:${server.address().port}/`);
        await dropFolder(page);
        await rowsShown(page, 122);
        await settled(page);
        assert.equal(await summaryOf(page), '122 levels converted. 1 file left out: not a calculator file.');
        const names = (await saveAll(page)).map((e) => e.name).sort();
        assert.deepEqual(names, [...expectedNames].sort());
        assert.equal(await text(await page.$('#results li:last-child'), '.name'), 'Levels/world 1/l119.83p');

        // The folder chooser gives the same, and the same files are not listed twice.
        await choose(page, [root], '#folder');
        await page.waitForFunction(() => /already listed/.test(document.getElementById('summary').textContent));
        assert.equal((await page.$$('#results li')).length, 122);
        assert.match(await summaryOf(page), /123 files were already listed\.$/);
        await page.click('#clear');
        await choose(page, [root], '#folder');
        await rowsShown(page, 122);
        await settled(page);
        assert.deepEqual((await saveAll(page)).map((e) => e.name).sort(), [...expectedNames].sort());
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  });
}

// A pack whose one member is a pack of one file of 250 MiB of spaces, made once.
let nestedBombPath = null;
function nestedBomb() {
  if (!nestedBombPath) {
    const inner = zipTool.makeBomb('spaces.83p', [], 0x20, 250 << 20);
    nestedBombPath = onDisk('nested.zip', zipTool.makeZip([{ name: 'inner.zip', bytes: inner }]));
  }
  return nestedBombPath;
}

// A pack of 50,000 levels in 50 folders, made once.
let bigPackPath = null;
function bigPack() {
  if (!bigPackPath) {
    const members = [];
    for (let i = 0; i < 50000; i++) {
      const l = { suffix: fx.ascii(String(i % 1000).padStart(3, '0')), data: level.data };
      members.push({
        name: `world ${Math.floor(i / 1000)}/level${i}.${i % 2 ? '8xp' : '83p'}`,
        bytes: i % 2 ? fx.plusFile(l) : fx.ti83File(l),
      });
    }
    bigPackPath = onDisk('big.zip', zipTool.makeZip(members));
  }
  return bigPackPath;
}
