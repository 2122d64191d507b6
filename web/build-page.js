// Makes the page one self-contained HTML file: the style and two scripts, all inline. The first,
// in the head, bundled from compiling.mjs, holds the WebAssembly module and starts it compiling;
// the page's own, bundled from the entry module page.mjs with everything it imports (the
// workers' own script among them, bundled from workers/convert-worker.mjs, as a text the page
// starts its workers from through a blob: URL). A Content-Security-Policy allows exactly those
// three inline blocks (by hash), workers from blob: URLs, and nothing else. Nothing is ever
// fetched, so the file works from disk as from a host.
//   node build-page.js vostrane.wasm Vostrane.html
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const esbuild = require('esbuild');

const [wasm, output] = process.argv.slice(2);
const here = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');

// The module as the page imports it: its bytes in base64, as they are.
const moduleSource = `export const wasmBase64 = '${fs.readFileSync(wasm).toString('base64')}';`;
const bundleOptions = {
  bundle: true,
  format: 'iife',
  write: false,
  platform: 'browser',
  minify: true,
  target: 'es2020',
  legalComments: 'none',
  logLevel: 'error',
};

// The workers' script; the first script, which starts the module compiling; then the page's,
// with the workers' as a virtual module of its own (and the module, as the first one has it).
const built = esbuild
  .build({ ...bundleOptions, entryPoints: [path.join(__dirname, 'workers', 'convert-worker.mjs')] })
  .then(({ outputFiles }) => {
    const workerSource = `export const workerSource = ${JSON.stringify(outputFiles[0].text.trim())};`;
    const sources = { module: moduleSource, worker: workerSource };
    const virtual = {
      name: 'vostrane-virtual',
      setup(build) {
        build.onResolve({ filter: /^vostrane:(module|worker)$/ }, (args) => ({
          path: args.path.slice('vostrane:'.length),
          namespace: 'vostrane',
        }));
        build.onLoad({ filter: /.*/, namespace: 'vostrane' }, (args) => ({
          contents: sources[args.path],
          loader: 'js',
        }));
      },
    };
    const bundle = (entry) =>
      esbuild.build({ ...bundleOptions, entryPoints: [path.join(__dirname, entry)], plugins: [virtual] });
    return Promise.all([bundle('compiling.mjs'), bundle('page.mjs')]);
  });

built
  .then(([start, page]) => {
    const style = esbuild.transformSync(here('style.css'), { loader: 'css', minify: true }).code.trim();
    writePage(start.outputFiles[0].text.trim(), page.outputFiles[0].text.trim(), style);
  })
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });

function writePage(start, script, style) {
  for (const [name, text] of [
    ['first script', start],
    ['script', script],
    ['style', style],
  ]) {
    if (/<\/(script|style)/i.test(text)) {
      throw new Error(`the ${name} holds a closing tag and cannot be inlined`);
    }
  }
  const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
  const csp = [
    "default-src 'none'",
    `script-src ${hash(start)} ${hash(script)} 'wasm-unsafe-eval'`,
    // The workers' script is the page's own, handed to them as a blob: URL (no request).
    'worker-src blob:',
    `style-src ${hash(style)}`,
    'img-src data:',
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
  // A data URL needs only these escaped in an SVG quoted with apostrophes.
  const icon =
    'data:image/svg+xml,' +
    here('favicon.svg')
      .trim()
      .replace(/"/g, "'")
      .replace(/[%#<>\s]/g, (c) => (c === ' ' ? ' ' : encodeURIComponent(c)))
      .replace(/\s+/g, ' ');

  // The markup's indentation is not needed: it renders the same without.
  const page = here('index.html')
    .replace(/\n\s+/g, '\n')
    .replace('@CSP@', () => csp)
    .replace('@ICON@', () => icon)
    .replace('@STYLE@', () => style)
    .replace('@START@', () => start)
    .replace('@SCRIPT@', () => script);
  fs.writeFileSync(output, page);
}
