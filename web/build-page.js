// Makes the page one self-contained HTML file: the style and three scripts, all inline. The
// first, in the head, bundled from compiling.mjs, holds the WebAssembly module and compiles it;
// the page's own, bundled from the entry module page.mjs with what it imports; and what only
// files need, which it imports through later.mjs, carried inert (the workers' own script among
// it, bundled from workers/convert-worker.mjs, as a text the page starts its workers from
// through a blob: URL). A Content-Security-Policy allows exactly those four inline blocks (by
// hash), workers from blob: URLs, and nothing else. Nothing is ever fetched, so the file works
// from disk as from a host.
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

// The page's own script is two: what the page runs as it loads (page.mjs, the module's
// instance, the choosers' files), and what only files need (later.mjs: the converter, the list
// and its packs, the workers' script, the zip writer), which is five sixths of it. The second
// travels as an inert <script type="text/plain">, which the engine neither parses nor compiles;
// the first takes it up when the first file comes, as an inline script of its own that the
// Content-Security-Policy allows by its hash. In the first, later.mjs is a module made here: its
// names, bound to the second's once taken up, and `takeUp`.
const laterId = 'later';
const laterGlobal = 'vostraneLater';
const laterName = 'vostrane-later.js';
function laterModule(given) {
  return `let taken = false;
export let ${given.join(', ')};
export function takeUp() {
  if (taken) return;
  taken = true;
  const carried = document.getElementById(${JSON.stringify(laterId)});
  const script = document.createElement('script');
  script.textContent = carried.textContent;
  document.head.append(script);
  [${given.join(', ')}] = globalThis.${laterGlobal};
  script.remove();
  carried.remove();
}`;
}

// The workers' script; then the names later.mjs gives; then the first script, which compiles
// the module, the page's own, and what only files need, with the workers' as a virtual module
// of its own (and the module, as the first one has it).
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
    const laterFile = path.join(__dirname, 'later.mjs');
    // In the page's own script, later.mjs is the module above.
    const taken = {
      name: 'vostrane-later',
      setup(build) {
        build.onResolve({ filter: /later\.mjs$/ }, (args) =>
          path.resolve(args.resolveDir, args.path) === laterFile ? { path: 'later', namespace: 'vostrane' } : undefined,
        );
      },
    };
    const bundle = (entry, plugins = [virtual]) =>
      esbuild.build({
        ...bundleOptions,
        metafile: true,
        ...(typeof entry === 'string' ? { entryPoints: [path.join(__dirname, entry)] } : { stdin: entry }),
        plugins,
      });
    const names = esbuild
      .build({ entryPoints: [laterFile], format: 'esm', write: false, metafile: true, logLevel: 'error' })
      .then(({ metafile }) => Object.values(metafile.outputs)[0].exports);
    return names.then((laterNames) => {
      const given = laterNames.filter((name) => name !== 'takeUp');
      // What only files need hands its names over in one array, in their order here.
      const handOver = `import { ${given.join(', ')} } from ${JSON.stringify(laterFile)};
globalThis.${laterGlobal} = [${given.join(', ')}];`;
      sources.later = laterModule(given);
      return Promise.all([
        bundle('compiling.mjs'),
        bundle('page.mjs', [taken, virtual]),
        bundle({ contents: handOver, resolveDir: __dirname, loader: 'js' }),
      ]);
    });
  });

// A file the page's script and what only files need both hold is read twice by the engine
// where it is used at load: only a few small helpers may be in both. Anything else the page
// imports from what only files need is imported through later.mjs.
const sharedAtMost = 1024;
function checkSplit(page, later) {
  const inputs = (result) => Object.values(result.metafile.outputs)[0].inputs;
  const laterInputs = inputs(later);
  const shared = Object.entries(inputs(page)).filter(([name]) => laterInputs[name]);
  const bytes = shared.reduce((n, [, input]) => n + input.bytesInOutput, 0);
  if (bytes > sharedAtMost) {
    throw new Error(
      `the page's script holds ${bytes} bytes of what only files need (${shared.map(([name]) => name).join(', ')}): ` +
        'import it through later.mjs',
    );
  }
}

built
  .then(([start, page, later]) => {
    checkSplit(page, later);
    const style = esbuild.transformSync(here('style.css'), { loader: 'css', minify: true }).code.trim();
    writePage(
      start.outputFiles[0].text.trim(),
      page.outputFiles[0].text.trim(),
      // Run from a script element the page makes, it has no URL of its own in a profile but
      // this name, and its lines count from its own start.
      later.outputFiles[0].text.trim() + `\n//# sourceURL=${laterName}`,
      style,
    );
  })
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });

function writePage(start, script, later, style) {
  for (const [name, text] of [
    ['first script', start],
    ['script', script],
    ['script of what only files need', later],
    ['style', style],
  ]) {
    // (An opened comment, too, can make a script's closing tag not one.)
    if (/<\/(script|style)|<!--/i.test(text)) {
      throw new Error(`the ${name} holds a closing tag or an opened comment and cannot be inlined`);
    }
  }
  const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
  const csp = [
    "default-src 'none'",
    `script-src ${hash(start)} ${hash(script)} ${hash(later)} 'wasm-unsafe-eval'`,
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
    .replace('@SCRIPT@', () => script)
    .replace('@LATER_ID@', () => laterId)
    .replace('@LATER@', () => later);
  fs.writeFileSync(output, page);
}
