// The page in headless Chromium, served over HTTP and opened from disk: files given through the
// file input and by a drop, every download's bytes, every refusal's reason, and not one request
// beyond the page's own files. Screenshots at desktop and phone width go to build-web/screenshots.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { siteDir } = require('./site');
const { launch, serve } = require('./browser');
const fx = require('./fixture');

const screenshots = path.join(siteDir, '..', 'screenshots');

const ti83 = fx.ti83File({ suffix: fx.ascii('DEM'), data: fx.levelPattern(31, 5) });
const plus = fx.plusFile({ suffix: fx.ascii('DEM'), data: fx.levelPattern(31, 5) });
const other = { suffix: fx.ascii('OTH'), data: fx.levelPattern(3, 200) };

// name, bytes, then what the page must show: the kind, and the download's name and bytes or
// the reason.
const inputs = [
  { name: 'level001.83p', bytes: ti83, kind: 'TI-83 level', download: 'level001.8xp', expected: plus },
  { name: 'level001.8xp', bytes: plus, kind: 'TI-83 Plus level', download: 'level001.83p', expected: ti83 },
  { name: 'mislabeled.8xp', bytes: fx.ti83File(other), kind: 'TI-83 level', download: 'mislabeled.8xp', expected: fx.plusFile(other) },
  { name: 'spaced out', bytes: fx.concat(fx.ascii('\n\n**TI83\t'), plus.subarray(6)), kind: 'TI-83 Plus level', download: 'spaced out.83p', expected: ti83 },
  { name: 'notes.txt', bytes: fx.ascii('shopping list'), kind: 'not a level', reason: 'This is not a TI-83 or TI-83 Plus level: it does not start with the signature **TI83.' },
  { name: 'odd.83p', bytes: fx.ascii('**TI83X*'), kind: 'unknown kind', reason: 'Unknown calculator: after **TI83 comes neither * (a TI-83 level) nor F (a TI-83 Plus level).' },
  { name: 'cut.8xp', bytes: plus.subarray(0, 1000), kind: 'TI-83 Plus level', reason: 'The level file is incomplete!' },
];

let browser;
let server;
let origin;
test.before(async () => {
  browser = await launch();
  server = await serve();
  origin = `http://127.0.0.1:${server.address().port}`;
  fs.mkdirSync(screenshots, { recursive: true });
});
test.after(async () => {
  await browser?.close();
  server?.close();
});

// Opens the page, recording every request it makes.
async function open(url) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      errors.push(message.text());
    }
  });
  await page.goto(url);
  await page.waitForSelector('body.ready');
  return { context, page, requests, errors };
}

// Checks the list against `inputs`, downloading every converted file.
async function checkResults(page) {
  const items = page.locator('#results li');
  await items.nth(inputs.length - 1).waitFor();
  assert.equal(await items.count(), inputs.length);
  for (const [i, input] of inputs.entries()) {
    const item = items.nth(i);
    assert.equal(await item.locator('.name').textContent(), input.name);
    assert.equal(await item.locator('.kind').textContent(), input.kind, input.name);
    if (input.expected) {
      const link = item.locator('a');
      assert.equal(await link.getAttribute('download'), input.download);
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
      assert.equal(download.suggestedFilename(), input.download);
      const bytes = fs.readFileSync(await download.path());
      assert.deepEqual(new Uint8Array(bytes), input.expected, input.name);
    } else {
      assert.equal(await item.locator('a').count(), 0, input.name);
      assert.equal(await item.locator('.reason').textContent(), input.reason, input.name);
    }
  }
  const converted = inputs.filter((input) => input.expected).length;
  assert.equal(await page.locator('#summary').textContent(),
    `${converted} of ${inputs.length} files converted.`);
}

function checkRequests(requests, allowed) {
  for (const url of requests) {
    assert.ok(allowed(url), `a request beyond the page's own files: ${url}`);
  }
}

const files = () => inputs.map((input) => ({
  name: input.name, mimeType: 'application/octet-stream', buffer: Buffer.from(input.bytes),
}));

test('served over HTTP: files through the file input', async () => {
  const { context, page, requests, errors } = await open(origin + '/');
  await page.setInputFiles('#files', files());
  await checkResults(page);
  checkRequests(requests, (url) => url.startsWith(origin + '/') || url.startsWith('blob:'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('served over HTTP: files dropped on the page, with the keyboard-reachable controls', async () => {
  const { context, page, requests, errors } = await open(origin + '/');
  // The file input has a visible label and is reached with Tab.
  assert.equal(await page.getByLabel('Choose level files').getAttribute('type'), 'file');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');

  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, bytes } of list) {
      transfer.items.add(new File([new Uint8Array(bytes)], name));
    }
    const zone = document.getElementById('drop');
    zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, dataTransfer: transfer }));
    zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, inputs.map((input) => ({ name: input.name, bytes: Array.from(input.bytes) })));
  await checkResults(page);
  checkRequests(requests, (url) => url.startsWith(origin + '/') || url.startsWith('blob:'));
  assert.deepEqual(errors, []);

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.screenshot({ path: path.join(screenshots, 'desktop.png'), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  // Readable at a phone's width: nothing wider than the screen.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
  await page.screenshot({ path: path.join(screenshots, 'phone.png'), fullPage: true });
  await context.close();
});

test('opened from disk: converts the shipped sample', async () => {
  const url = pathToFileURL(path.join(siteDir, 'index.html')).href;
  const { context, page, requests, errors } = await open(url);
  const sample = fs.readFileSync(path.join(__dirname, '..', '..', 'examples', 'sample.83p'));
  await page.setInputFiles('#files', [{ name: 'sample.83p', mimeType: 'application/octet-stream', buffer: sample }]);
  const link = page.locator('#results li a');
  await link.waitFor();
  assert.equal(await link.getAttribute('download'), 'sample.8xp');
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const bytes = new Uint8Array(fs.readFileSync(await download.path()));
  // The sample is a standard TI-83 file: its level and suffix in the TI-83 Plus layout.
  const level = { suffix: Array.from(sample.subarray(65, 68)), data: sample.subarray(72, 1722) };
  assert.deepEqual(bytes, fx.plusFile(level));
  checkRequests(requests, (u) => u.startsWith(pathToFileURL(siteDir).href + '/') || u.startsWith('blob:'));
  assert.deepEqual(errors, []);
  await context.close();
});
