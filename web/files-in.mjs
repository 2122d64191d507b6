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

// Whether asking files for their size is cheap here: timed on a few of them.
function sizeIsCheapFor(files) {
  const sample = files.slice(0, 16);
  const start = performance.now();
  for (const file of sample) {
    void file.size;
  }
  return performance.now() - start < 1.5;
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

export { headBytes, readHead, sizeIsCheapFor, convertLarge, unreadableStatus };
