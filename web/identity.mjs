// Whether a chosen file is one already listed: the same name and the same bytes, in the same
// folder or chosen on its own, whatever the browser's timing. Files are told apart by name, size
// and a fingerprint of their start; only those alike in all three are compared byte for byte.
import { headBytes } from './files-in.mjs';
import { sameBytes } from './bytes.mjs';

// How many bytes spread over a file's start, and how many at its end, the fingerprint takes.
const spreadBytes = 128;
const endBytes = 32;

// A hash (FNV-1a) of how many of a file's first `headBytes` there are and of some of them:
// spread over them, and the last ones (where a calculator file keeps the checksum of all its
// data). It only sorts files out: files alike in it are then compared byte for byte, so a byte
// it passes over can cost a comparison, never a wrong answer. A hash of every byte cost as much
// as converting the level, in code that runs cold at each choice of files.
function fingerprint(bytes) {
  const length = Math.min(bytes.length, headBytes);
  const step = Math.max(1, Math.floor(length / spreadBytes));
  let hash = Math.imul(0x811c9dc5 ^ length, 0x01000193);
  for (let i = 0; i < length; i += step) {
    hash = Math.imul(hash ^ bytes[i], 0x01000193);
  }
  for (let i = Math.max(0, length - endBytes); i < length; i++) {
    hash = Math.imul(hash ^ bytes[i], 0x01000193);
  }
  // Thirty bits, which an engine keeps in the listing itself rather than as a number apart.
  return hash >>> 2;
}

// Whether two files hold the same bytes, compared a piece at a time; `headOfB` is what was
// read of `b` already. A file that cannot be read again is taken for another.
async function sameFileBytes(a, b, headOfB) {
  if (a === b) {
    return true;
  }
  try {
    for (let at = 0; ; at += headBytes) {
      const [x, y] = await Promise.all([
        a.slice(at, at + headBytes).arrayBuffer(),
        at === 0 && headOfB.length === Math.min(headBytes, b.size)
          ? headOfB
          : b.slice(at, at + headBytes).arrayBuffer(),
      ]);
      const p = new Uint8Array(x);
      const q = new Uint8Array(y);
      if (!sameBytes(p, q)) {
        return false;
      }
      if (p.length < headBytes) {
        return true;
      }
    }
  } catch (error) {
    return false;
  }
}

// The files listed, by what they are compared by: { listingOf }. A factory of short functions
// over one map.
function createIdentities() {
  // Files listed, by name: the listing itself while a name has one (most names: a key and an
  // array for each file would cost more than its listing), else an array of them.
  const byName = new Map();

  /**
   * A file as listed: where it was chosen, its size and the fingerprint of its first
   * `headBytes` (however much of the file the browser handed over at first), and for a pack
   * that a Stop cut short, how many of its rows are listed, the note that says so and the Mac
   * metadata counted (`unfinished`, null once it is read whole).
   * @typedef {{ file: File, folder: string, size: number, print: number,
   *   unfinished: { rows: number, notice: object | null, metadata: number } | null }} Listing
   */

  /**
   * The file's listing: the one made before when it is the same file (the same name and the
   * same bytes, in the same folder or chosen on its own: a file chosen alone and then in its
   * folder is one file), else a new one. Files are told apart by name, size and a fingerprint
   * of their start; only those alike in all three are compared byte for byte, so that the
   * answer is a Promise only where some are.
   * @returns {{ listing: Listing, before: boolean } | Promise<{ listing: Listing, before: boolean }>}
   */
  function listingOf(file, folder, head) {
    const size = head.whole ? head.bytes.length : file.size;
    const listing = { file, folder, size, print: fingerprint(head.bytes), unfinished: null };
    const listed = byName.get(file.name);
    const alike = (listed === undefined ? [] : [].concat(listed)).filter(
      (other) =>
        (other.folder === folder || other.folder === '' || folder === '') &&
        other.size === size &&
        other.print === listing.print,
    );
    if (alike.length === 0) {
      return added(listing);
    }
    return (async () => {
      for (const other of alike) {
        if (await sameFileBytes(other.file, file, head.bytes)) {
          return { listing: other, before: true };
        }
      }
      return added(listing);
    })();
  }

  // A new listing, kept with the others of its name (if any).
  function added(listing) {
    const listed = byName.get(listing.file.name);
    if (Array.isArray(listed)) {
      listed.push(listing);
    } else {
      byName.set(listing.file.name, listed === undefined ? listing : [listed, listing]);
    }
    return { listing, before: false };
  }

  return { listingOf };
}

export { createIdentities };
