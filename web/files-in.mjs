// Chosen and dropped files read: their start the cheapest way the browser offers, and a large
// one on as far as its level needs.
import { pieceBytes } from './slices.mjs';
import { concat } from './bytes.mjs';

// The status of a file the browser cannot read: it was changed, moved or deleted after it was
// chosen.
const unreadableStatus = 'unreadable';

// How much of a chosen file is read before its kind is known.
const headBytes = pieceBytes;

// Reads the start of a file the cheapest way the browser offers: `size` where asking it
// is cheap (it costs a round trip per file in some browsers), else its stream, stopped
// once it has `headBytes`. Resolves to { bytes, whole } or { error }.
async function readHead(file, sizeIsCheap) {
  try {
    if (sizeIsCheap) {
      if (file.size <= headBytes) {
        return { bytes: new Uint8Array(await file.arrayBuffer()), whole: true };
      }
      return { bytes: new Uint8Array(await file.slice(0, headBytes).arrayBuffer()), whole: false };
    }
    const reader = file.stream().getReader();
    const parts = [];
    let total = 0;
    let done = false;
    while (!done && total <= headBytes) {
      const next = await reader.read();
      done = next.done;
      if (!done) {
        parts.push(next.value);
        total += next.value.length;
      }
    }
    if (!done) {
      reader.cancel().catch(() => {});
    }
    return { bytes: concat(parts), whole: done };
  } catch (error) {
    return { error };
  }
}

// Whether asking files for their size is cheap here: timed on a few of them, and given up as
// soon as the time is spent (where it is not, each file asked costs a round trip, and the reads
// of all of them wait).
function sizeIsCheapFor(files) {
  const start = performance.now();
  for (const file of files.slice(0, 16)) {
    void file.size;
    if (performance.now() - start >= 1.5) {
      return false;
    }
  }
  return true;
}

// How far reading runs ahead of the files in use, in files and in bytes of their starts.
const aheadFiles = 3000;
const aheadBytes = 16 * 1024 * 1024;

// A run of files whose starts are read in one call holds at most this many files and bytes.
const runFiles = 20;
const runBytes = 256 * 1024;

// Reads the starts of `files`, whose sizes are cheap to ask, in one call: a browser that pays
// for every read on the page's own thread (Firefox) pays once for them all. A file larger than
// `headBytes` gives only its start, as `readHead` reads it. Where the call fails (a file cannot
// be read) or gives other than their sizes (one changed meanwhile), each is read on its own, so
// that each comes to what it would alone.
async function readRun(files) {
  try {
    const parts = files.map((file) => (file.size > headBytes ? file.slice(0, headBytes) : file));
    const all = new Uint8Array(await new Blob(parts).arrayBuffer());
    const heads = [];
    let at = 0;
    for (const file of files) {
      const length = Math.min(file.size, headBytes);
      heads.push({ bytes: all.subarray(at, at + length), whole: file.size <= headBytes });
      at += length;
    }
    if (at === all.length) {
      return heads;
    }
  } catch (error) {
    // Told below, file by file.
  }
  return Promise.all(files.map((file) => readHead(file, true)));
}

// The files of `files` from `at` read next: { files, bytes }, `bytes` what their starts may
// hold. Where sizes are cheap, a run (an empty file on its own: a read in one call may pass it
// over unopened); else a group of 200 read each on its own, as a browser reads them fastest,
// which fills all the room ahead (its starts may hold 200 pieces).
function nextRun(files, at, sizeIsCheap) {
  if (!sizeIsCheap) {
    return { files: files.slice(at, at + 200), bytes: aheadBytes };
  }
  if (files[at].size === 0) {
    return { files: [files[at]], bytes: 0 };
  }
  let end = at;
  let bytes = 0;
  while (end < files.length && end - at < runFiles && bytes < runBytes && files[end].size > 0) {
    bytes += Math.min(files[end].size, headBytes);
    end++;
  }
  return { files: files.slice(at, end), bytes };
}

/**
 * The starts of `files`, in their order, a run of them at a time: an async iterable of arrays of
 * heads ({ bytes, whole } or { error }, as `readHead`'s). The runs after the one in use are read
 * meanwhile, up to `aheadFiles` files and `aheadBytes` bytes (the next run at least).
 */
async function* headRuns(files) {
  const sizeIsCheap = sizeIsCheapFor(files);
  const reading = [];
  let next = 0;
  let aheadCount = 0;
  let aheadSize = 0;
  const readOn = () => {
    while (next < files.length && (reading.length === 0 || (aheadCount < aheadFiles && aheadSize < aheadBytes))) {
      const run = nextRun(files, next, sizeIsCheap);
      const heads =
        sizeIsCheap && run.files.length > 1
          ? readRun(run.files)
          : Promise.all(run.files.map((file) => readHead(file, sizeIsCheap)));
      reading.push({ heads, count: run.files.length, bytes: run.bytes });
      next += run.files.length;
      aheadCount += run.files.length;
      aheadSize += run.bytes;
    }
  };
  readOn();
  while (reading.length > 0) {
    const run = reading.shift();
    const heads = await run.heads;
    aheadCount -= run.count;
    aheadSize -= run.bytes;
    readOn();
    yield heads;
  }
}

// Converts a file whose start did not hold its whole level, reading on a chunk at a time
// only as far as the level needs; `roomFor` as for the converter's `finish`.
async function convertLarge(converter, file, head, roomFor) {
  converter.begin();
  let done = converter.feed(head);
  for (let offset = head.length; !done;) {
    const piece = new Uint8Array(await file.slice(offset, offset + headBytes).arrayBuffer());
    if (piece.length === 0) {
      break;
    }
    offset += piece.length;
    done = converter.feed(piece);
  }
  return converter.finish(roomFor);
}

export { headBytes, headRuns, convertLarge, unreadableStatus };
