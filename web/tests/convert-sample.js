// Opens a copy of the page from disk in each engine, converts a level with it as a user does,
// and checks the saved file's bytes: for the copies inside the packages.
//   node web/tests/convert-sample.js PAGE INPUT EXPECTED
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launch, waitForDownload, enginesToTest } = require('./browser');

async function main() {
  const [pageFile, input, expected] = process.argv.slice(2);
  const want = fs.readFileSync(expected);
  const outputName = path.basename(input).replace(/\.[^.]*$/, '') + path.extname(expected);
  for (const engine of enginesToTest()) {
    const { browser, context, downloads } = await launch(engine);
    try {
      const page = await context.newPage();
      await page.goto(pathToFileURL(path.resolve(pageFile)).href);
      await page.waitForSelector('body.ready');
      await (await page.$('#files')).uploadFile(path.resolve(input));
      const link = await page.waitForSelector('#results li a');
      await link.click();
      const got = await waitForDownload(downloads, outputName);
      if (!got.equals(want)) {
        throw new Error(`${engine}: ${outputName} differs from ${expected}`);
      }
      console.log(`${engine}: ${pageFile} converted ${input} to the expected ${outputName}`);
    } finally {
      await browser.close();
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
