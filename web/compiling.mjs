// The page's first script, in its head: compiles the converter's module and hands it over as
// `vostraneModule`, before the page's own script is even read. Compiled at once, here, on the
// page's thread: the engine compiles its functions as they are first called, so this is its
// bytes decoded and checked, under a millisecond. Compiled on another thread, the module's
// ending came back as a task of the page's, which Chromium often ran only after the page's
// first layout, some milliseconds after the load.
// The module travels inside the page as it is: inflating it, and making the inflater's tables,
// would cost the first load more than its 9 KiB more take to read.
import { wasmBase64 } from 'vostrane:module';
import { bytesOfBase64 } from './bytes.mjs';

// (Where there is no WebAssembly, as in a browser's locked-down mode, a failure the page tells.
// A browser that compiles only small modules on the page's thread, as Chromium once did, still
// compiles it on another.)
function compile() {
  let bytes;
  try {
    bytes = bytesOfBase64(wasmBase64);
    return Promise.resolve(new WebAssembly.Module(bytes));
  } catch (error) {
    return bytes && typeof WebAssembly === 'object' ? WebAssembly.compile(bytes) : Promise.reject(error);
  }
}
const compiling = compile();
// The page's script tells a failure when it takes the module up; until then it is not one
// that nobody handles.
compiling.catch(() => {});
globalThis.vostraneModule = compiling;
