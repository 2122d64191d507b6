// Whether a chosen file is one already listed: the same name and the same bytes, in the same
// folder or chosen on its own, whatever the browser's timing. Files are told apart by name, size
// and a fingerprint of their start; only those alike in all three are compared byte for byte.
import { headBytes } from './files-in.mjs';
import { sameBytes } from './bytes.mjs';

// How many bytes spread over a file's start, and how many at its end, the fingerprint takes.
const spreadBytes = 128;
const endBytes = 32;

// The length of a file's start and a hash (FNV-1a) of some of its bytes: spread over it, and
// its last ones (where a calculator file keeps the checksum of all its data). It only sorts
// files out: files alike in it are then compared byte for byte, so a byte it passes over can
// cost a comparison, never a wrong answer. A hash of every byte cost as much as converting the
// level, in code that runs cold at each choice of files.
function fingerprint(bytes) {
  const step = Math.max(1, Math.floor(bytes.length / spreadBytes));
  let hash = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i += step) {
    hash = Math.imul(hash ^ bytes[i], 0x01000193);
  }
  for (let i = Math.max(0, bytes.length - endBytes); i < bytes.length; i++) {
    hash = Math.imul(hash ^ bytes[i], 0x01000193);
  }
  return bytes.length + ':' + (hash >>> 0).toString(16);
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
  // Files listed, by name, size and fingerprint: [Listing].
  const identities = new Map();

  // What files alike in it are compared by: name, size and a fingerprint of their first
  // `headBytes`, however much of the file the browser handed over at first.
  const identityOf = (file, head) =>
    file.name +
    '\u0000' +
    (head.whole ? head.bytes.length : file.size) +
    '\u0000' +
    fingerprint(head.bytes.subarray(0, headBytes));

  /**
   * A file as listed: where it was chosen, and for a pack that a Stop cut short, how many of its
   * rows are listed, the note that says so and the Mac metadata counted (`unfinished`, null
   * once it is read whole).
   * @typedef {{ file: File, folder: string,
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
    const key = identityOf(file, head);
    const alike = identities.get(key);
    const mayBeSame = (listing) => listing.folder === folder || listing.folder === '' || folder === '';
    if (!alike?.some(mayBeSame)) {
      return newListing(key, alike, file, folder);
    }
    return (async () => {
      for (const listing of alike) {
        if (mayBeSame(listing) && (await sameFileBytes(listing.file, file, head.bytes))) {
          return { listing, before: true };
        }
      }
      return newListing(key, alike, file, folder);
    })();
  }

  // A new listing of `file`, kept with those `alike` in name, size and fingerprint (if any).
  function newListing(key, alike, file, folder) {
    const listing = { file, folder, unfinished: null };
    if (alike) {
      alike.push(listing);
    } else {
      identities.set(key, [listing]);
    }
    return { listing, before: false };
  }

  return { listingOf };
}

export { createIdentities };
