// The page's first script, in its head: sets the converter's module compiling on another
// thread before the page's own script, far larger, is even read, and hands it over as
// `vostraneModule`. Compiled where the page's script starts, the module was ready only some
// milliseconds after that script ended; compiled at once, it held up the page's thread.
// The module travels inside the page as it is: inflating it, and making the inflater's tables,
// would cost the first load more than its 9 KiB more take to read.
import { wasmBase64 } from 'vostrane:module';
import { bytesOfBase64 } from './bytes.mjs';

const compiling =
  typeof WebAssembly === 'object'
    ? WebAssembly.compile(bytesOfBase64(wasmBase64))
    : Promise.reject(new Error('no WebAssembly'));
// The page's script tells a failure when it takes the module up; until then it is not one
// that nobody handles.
compiling.catch(() => {});
globalThis.vostraneModule = compiling;
