// Builds the page as web/build-page.js does, its names kept (not minified), for a CPU profile
// that names the page's functions: node bench/readable-page.js DIR writes DIR/Vostrane.html, for
// VOSTRANE_WEB_BUILD=DIR node bench/web.js --profile=...
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const Module = require('node:module');
const { buildDir } = require(path.join(__dirname, '..', 'web', 'tests', 'site'));

const out = path.resolve(process.argv[2] || 'build-readable');
fs.mkdirSync(out, { recursive: true });
const file = path.join(__dirname, '..', 'web', 'build-page.js');
const source = fs.readFileSync(file, 'utf8');
if (!source.includes('minify: true,')) {
  throw new Error('build-page.js no longer minifies with "minify: true,": mend this helper');
}
const builder = new Module(file, module);
builder.filename = file;
builder.paths = Module._nodeModulePaths(path.dirname(file));
process.argv = [
  process.argv[0],
  file,
  path.join(buildDir, 'web', 'module', 'vostrane.wasm'),
  path.join(out, 'Vostrane.html'),
];
builder._compile(source.replace('minify: true,', 'minify: false,'), file);
