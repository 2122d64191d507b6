// Makes the page one self-contained HTML file: the style, the module's loader, the module
// itself (base64), the converter, the pack reader and writer with their zip library, the list,
// the folder reader and the page's script,
// all inline, with a Content-Security-Policy that allows exactly those two inline blocks (by
// hash) and nothing else. Nothing is ever fetched, so the file works from disk as from a host.
//   node build-page.js vostrane.js vostrane.wasm Vostrane.html
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const esbuild = require('esbuild');

const [loader, wasm, output] = process.argv.slice(2);
const here = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');

// The two modules over fflate, each bundled as a global of the page.
const bundle = (file, globalName) => esbuild.buildSync({
  entryPoints: [path.join(__dirname, file)],
  bundle: true,
  format: 'iife',
  globalName,
  write: false,
  platform: 'browser',
}).outputFiles[0].text;

const script = esbuild.transformSync([
  fs.readFileSync(loader, 'utf8'),
  `var VOSTRANE_WASM = '${fs.readFileSync(wasm).toString('base64')}';`,
  here('converter.js'),
  bundle('pack-in.mjs', 'VostranePack'),
  bundle('zip-out.mjs', 'VostraneZip'),
  here('list.js'),
  here('folders.js'),
  here('page.js'),
].join('\n;\n'), { minify: true, target: 'es2020', legalComments: 'none' }).code.trim();
const style = esbuild.transformSync(here('style.css'), { loader: 'css', minify: true }).code.trim();

for (const [name, text] of [['script', script], ['style', style]]) {
  if (/<\/(script|style)/i.test(text)) {
    throw new Error(`the ${name} holds a closing tag and cannot be inlined`);
  }
}
const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const csp = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  'img-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');
const icon = 'data:image/svg+xml,' + encodeURIComponent(here('favicon.svg').trim());

const page = here('index.html')
  .replace('@CSP@', () => csp)
  .replace('@ICON@', () => icon)
  .replace('@STYLE@', () => style)
  .replace('@SCRIPT@', () => script);
fs.writeFileSync(output, page);
