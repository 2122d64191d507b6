// Times the page converting 1000 dropped files (half TI-83, half TI-83 Plus levels) in headless
// Chromium, from the drop to the last entry in the list; the median of 5 rounds, each on a
// fresh page.
//   (cd web && npm ci) && node bench/web.js      # after building the site into build-web/site
'use strict';
const path = require('node:path');
const web = path.join(__dirname, '..', 'web', 'tests');
const { launch } = require(path.join(web, 'browser'));
const { siteDir } = require(path.join(web, 'site'));
const fx = require(path.join(web, 'fixture'));
const { pathToFileURL } = require('node:url');

async function main() {
  const count = 1000;
  const level = { suffix: fx.ascii('BEN'), data: fx.levelPattern(11, 7) };
  const files = [Array.from(fx.ti83File(level)), Array.from(fx.plusFile(level))];
  const browser = await launch();
  const times = [];
  for (let round = 0; round < 5; round++) {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.join(siteDir, 'index.html')).href);
    await page.waitForSelector('body.ready');
    times.push(await page.evaluate(async ({ files, count }) => {
      const transfer = new DataTransfer();
      for (let i = 0; i < count; i++) {
        transfer.items.add(new File([new Uint8Array(files[i % 2])], `level${i}.${i % 2 ? '8xp' : '83p'}`));
      }
      const results = document.getElementById('results');
      const done = new Promise((resolve) => {
        new MutationObserver(() => {
          if (results.children.length === count) {
            resolve(performance.now());
          }
        }).observe(results, { childList: true });
      });
      const start = performance.now();
      document.getElementById('drop').dispatchEvent(
        new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
      return (await done) - start;
    }, { files, count }));
    await page.close();
  }
  await browser.close();
  times.sort((a, b) => a - b);
  console.log(`1000 dropped files converted in ${times[2].toFixed(0)} ms (median of 5;` +
    ` fastest ${times[0].toFixed(0)} ms, slowest ${times[4].toFixed(0)} ms)`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
