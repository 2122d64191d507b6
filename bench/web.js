// Times the page in headless Chromium, opened from disk, as a player uses it: 1000 level files
// chosen at once (half TI-83, half TI-83 Plus) until the list is complete, and until the
// "Download all" zip is saved; then a pack of 1000 levels in one zip, chosen until its
// "Download all" zip is saved. The median of 5 rounds, each on a fresh page.
//   npm --prefix web ci && emcmake cmake -S . -B build-web && cmake --build build-web
//   node bench/web.js
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const web = path.join(__dirname, '..', 'web', 'tests');
const { launch, waitForDownload } = require(path.join(web, 'browser'));
const { page: pageFile } = require(path.join(web, 'site'));
const fx = require(path.join(web, 'fixture'));
const zipTool = require(path.join(web, 'zip-tool'));

const count = 1000;
const rounds = 5;

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-bench-'));
  const level = { suffix: fx.ascii('BEN'), data: fx.levelPattern(11, 7) };
  const files = [fx.ti83File(level), fx.plusFile(level)];
  const paths = [];
  const members = [];
  for (let i = 0; i < count; i++) {
    const name = `level${String(i).padStart(4, '0')}.${i % 2 ? '8xp' : '83p'}`;
    paths.push(path.join(dir, name));
    fs.writeFileSync(paths[i], files[i % 2]);
    members.push({ name: `levels/${name}`, bytes: files[i % 2] });
  }
  const packPath = path.join(dir, 'pack.zip');
  fs.writeFileSync(packPath, zipTool.makeZip(members));

  const { browser, context, downloads } = await launch('chromium');
  // Picks `chosen` and returns the milliseconds from the pick until the list is complete and
  // until "Download all" is saved.
  async function round(chosen) {
    fs.rmSync(path.join(downloads, 'converted levels.zip'), { force: true });
    const page = await context.newPage();
    await page.goto(pathToFileURL(pageFile).href);
    await page.waitForSelector('body.ready');
    // The clock starts when the page is handed the files (the change event), in the page's
    // time, which the saving of the zip is then measured in as well.
    await page.evaluate((n) => {
      window.benchmark = new Promise((resolve) => {
        document.addEventListener('change', () => {
          const start = performance.now();
          const results = document.getElementById('results');
          new MutationObserver(() => {
            if (results.children.length === n) {
              resolve(performance.now() - start);
            }
          }).observe(results, { childList: true });
        }, { capture: true, once: true });
      });
    }, count);
    await (await page.$('#files')).uploadFile(...chosen);
    const listed = await page.evaluate(() => window.benchmark);
    const clicked = await page.evaluate(() => performance.now());
    await page.click('#download-all');
    await waitForDownload(downloads, 'converted levels.zip', 60000);
    const saved = listed + (await page.evaluate(() => performance.now())) - clicked;
    await page.close();
    return { listed: Math.round(listed), saved: Math.round(saved) };
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const measure = async (chosen) => {
    const results = [];
    for (let i = 0; i < rounds; i++) {
      results.push(await round(chosen));
    }
    return { listed: median(results.map((r) => r.listed)), saved: median(results.map((r) => r.saved)) };
  };
  const picked = await measure(paths);
  const packed = await measure([packPath]);
  // The same 1000 files dropped from memory: the page's own work, without the browser's
  // reading of files from disk.
  const dropped = [];
  for (let i = 0; i < rounds; i++) {
    const page = await context.newPage();
    await page.goto(pathToFileURL(pageFile).href);
    await page.waitForSelector('body.ready');
    dropped.push(await page.evaluate(async ({ bytes, n }) => {
      const transfer = new DataTransfer();
      for (let k = 0; k < n; k++) {
        transfer.items.add(new File([new Uint8Array(bytes[k % 2])], `level${k}.${k % 2 ? '8xp' : '83p'}`));
      }
      const results = document.getElementById('results');
      const done = new Promise((resolve) => {
        new MutationObserver(() => results.children.length === n && resolve(performance.now()))
          .observe(results, { childList: true });
      });
      const start = performance.now();
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
      return Math.round((await done) - start);
    }, { bytes: files.map((f) => Array.from(f)), n: count }));
    await page.close();
  }
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });

  console.log(`1000 files picked: list complete in ${picked.listed} ms, "Download all" zip saved` +
    ` in ${picked.saved} ms`);
  console.log(`a pack of 1000 levels picked: list complete in ${packed.listed} ms, "Download all"` +
    ` zip saved in ${packed.saved} ms`);
  console.log(`1000 files dropped from memory: list complete in ${median(dropped)} ms` +
    ` (medians of ${rounds} rounds)`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
