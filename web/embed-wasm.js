// Writes the WebAssembly module as a classic script holding it in base64, so the page can hand
// the module its own bytes: nothing is fetched, which a strict Content-Security-Policy and a
// page opened from disk (file://) both require.
//   node embed-wasm.js vostrane.wasm vostrane-wasm.js
'use strict';
const fs = require('node:fs');

const [wasm, script] = process.argv.slice(2);
const base64 = fs.readFileSync(wasm).toString('base64');
fs.writeFileSync(script, `// The converter's WebAssembly module, in base64.
(function (root) {
  'use strict';
  const wasm = '${base64}';
  if (typeof module === 'object' && module.exports) {
    module.exports = wasm;
  } else {
    root.VOSTRANE_WASM = wasm;
  }
})(this);
`);
