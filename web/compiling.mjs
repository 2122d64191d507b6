// The converter's module set compiling as the page's script starts. Imported before anything
// else, it compiles on another thread while the rest of the script runs, and is ready before
// the page is first laid out; compiled where the script ends, it would be ready only after, and
// compiled at once, it would hold up the page's thread.
// The module travels inside the page as it is: inflating it, and making the inflater's tables,
// would cost the first load more than its 9 KiB more take to read.
import { wasmBase64 } from 'vostrane:module';
import { bytesOfBase64 } from './bytes.mjs';

/// A Promise of the compiled module; rejected where the browser has no WebAssembly.
const compiling =
  typeof WebAssembly === 'object'
    ? WebAssembly.compile(bytesOfBase64(wasmBase64))
    : Promise.reject(new Error('no WebAssembly'));

export { compiling };
