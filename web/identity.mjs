// Whether a chosen file is one already listed: the same name and the same bytes, in the same
// folder or chosen on its own. Files are told apart by name, size and the length and CRC-32 of
// what was read first; only those alike in all three are compared byte for byte.
import { crc32 } from './zip/crc32.mjs';
import { headBytes } from './files-in.mjs';
import { sameBytes } from './bytes.mjs';

// The length and CRC-32 of the bytes read of a file: files alike in these and in name and size
// are then compared byte for byte.
function fingerprint(bytes) {
  return bytes.length + ':' + crc32(bytes).toString(16);
}

// The files listed, by what they are compared by: { alreadyListed, forget }. A factory of three
// short functions over one map.
function createIdentities() {
  // Files listed, by name, size and fingerprint: [{ file, folder }].
  const identities = new Map();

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

  // What files alike in it are compared by: name, size and a fingerprint of what was read.
  const identityOf = (file, head) =>
    file.name + '\u0000' + (head.whole ? head.bytes.length : file.size) + '\u0000' + fingerprint(head.bytes);

  // Whether the file is one already listed: the same name and the same bytes, in the same
  // folder or chosen on its own (a file chosen alone and then in its folder is one file).
  // Files are told apart by name, size and a fingerprint of what was read first; only those
  // alike in all three are compared byte for byte.
  async function alreadyListed(file, folder, head) {
    const key = identityOf(file, head);
    const alike = identities.get(key) || [];
    for (const listed of alike) {
      if (
        (listed.folder === folder || listed.folder === '' || folder === '') &&
        (await sameFileBytes(listed.file, file, head.bytes))
      ) {
        return true;
      }
    }
    alike.push({ file, folder });
    identities.set(key, alike);
    return false;
  }

  // Forgets a file listed last, which is then not listed after all.
  function forget(file, head) {
    identities.get(identityOf(file, head))?.pop();
  }

  return { alreadyListed, forget };
}

export { createIdentities };
