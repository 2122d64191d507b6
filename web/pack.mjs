// Level packs: zip archives read a member at a time, and the "Download all" archive written,
// both with fflate. Bundled into the page as the global `VostranePack`; imported as it is by
// the tests under Node.
import { Inflate, Unzip, UnzipPassThrough, zipSync } from 'fflate';

// What a pack may cost. A member is inflated only until the reader has its level, and an
// archive no further than `maxInflatedBytes` in all, so a zip bomb costs at most that much
// work; memory holds one read of `readBytes` and one inflated piece at a time.
const limits = {
  maxInflatedBytes: 64 * 1024 * 1024,
  readBytes: 1024 * 1024,
  // Deflate expands at most about 1032 times: a kilobyte in gives at most a megabyte out.
  inflatePieceBytes: 1024,
};

const reasons = {
  damagedArchive: 'This zip archive cannot be read: it is damaged, or not really a zip archive.',
  emptyArchive: 'This zip archive holds no files.',
  damagedMember: 'This file in the archive cannot be read: it is damaged or encrypted.',
  unknownMethod: 'This file in the archive is compressed in a way the page cannot read, or encrypted.',
  overCap: 'Not read: the archive unpacks to more than 64 MiB, more than a level pack needs.',
};

// Whether the first bytes of a file are those of a zip archive: a local file header, or the
// end record of an empty archive.
function isZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b &&
    ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6));
}

// Deflate, inflated a small piece at a time, and not at all once the member is told to stop.
class CappedInflate {
  constructor() {
    this.stopped = false;
    this.inflate = new Inflate((data, final) => this.ondata(null, data, final));
  }

  push(data, final) {
    const step = limits.inflatePieceBytes;
    try {
      for (let at = 0; !this.stopped && at < data.length; at += step) {
        const last = at + step >= data.length;
        this.inflate.push(data.subarray(at, at + step), final && last);
      }
      if (!this.stopped && final && data.length === 0) {
        this.inflate.push(data, true);
      }
    } catch (error) {
      this.stopped = true;
      this.ondata(error, null, true);
    }
  }

  terminate() {
    this.stopped = true;
  }
}
CappedInflate.compression = 8;

// Reads the zip archive `blob` and hands each member that is a file to `reader`, an object
// with `begin()`, `feed(bytes)` (true once it needs no more) and `finish(reason)` (the result;
// `reason` set when the member could not be read). Calls `onMember(path, result)` for each
// member in archive order. Resolves to the reason the archive as a whole cannot be read, or
// null. Directories are skipped.
async function readPack(blob, reader, onMember) {
  let inflated = 0;
  let members = 0;
  let current = null; // the member being read, until it ends
  let endRecordFirst = false;
  const end = (reason) => {
    const member = current;
    current = null;
    onMember(member.path, reader.finish(reason));
  };

  let entries = 0;
  const unzip = new Unzip((file) => {
    entries++;
    if (file.name.endsWith('/') || file.name.endsWith('\\')) {
      return; // a directory
    }
    members++;
    if (current) {
      end(reasons.damagedMember); // the previous member never ended
    }
    const member = { path: file.name };
    current = member;
    reader.begin();
    if (inflated >= limits.maxInflatedBytes) {
      end(reasons.overCap);
      return;
    }
    file.ondata = (error, data, final) => {
      if (current !== member) {
        return; // it has ended
      }
      if (error) {
        end(/unknown compression/.test(String(error.message)) ? reasons.unknownMethod
          : reasons.damagedMember);
        return;
      }
      let room = limits.maxInflatedBytes - inflated;
      let piece = data;
      if (piece.length > room) {
        piece = piece.subarray(0, room);
      }
      inflated += piece.length;
      room -= piece.length;
      const needsNoMore = piece.length > 0 && reader.feed(piece);
      if (needsNoMore || final || room === 0) {
        if (!final) {
          file.terminate();
        }
        end(needsNoMore || final ? undefined : reasons.overCap);
      }
    };
    file.start();
  });
  unzip.register(UnzipPassThrough);
  unzip.register(CappedInflate);

  try {
    for (let offset = 0; offset < blob.size; offset += limits.readBytes) {
      const chunk = new Uint8Array(await blob.slice(offset, offset + limits.readBytes).arrayBuffer());
      if (offset === 0) {
        endRecordFirst = chunk[2] === 5 && chunk[3] === 6;
      }
      unzip.push(chunk, offset + limits.readBytes >= blob.size);
    }
    if (blob.size === 0) {
      unzip.push(new Uint8Array(0), true);
    }
  } catch (error) {
    if (error && error.name === 'NotReadableError') {
      throw error;
    }
    if (current) {
      end(reasons.damagedMember);
    }
    return reasons.damagedArchive;
  }
  if (current) {
    end(reasons.damagedMember); // cut off in the middle of a member
  }
  if (members === 0) {
    return endRecordFirst || entries > 0 ? reasons.emptyArchive : reasons.damagedArchive;
  }
  return null;
}

// A path inside the "Download all" archive that extracts where it should on every system:
// separators made "/", no drive letter, no absolute path, no "." or ".." steps, no characters
// that Windows refuses in a name.
function safePath(path) {
  const steps = String(path)
    .replace(/\\/g, '/')
    .replace(/^[A-Za-z]:/, '')
    .split('/')
    .map((step) => step.replace(/[\u0000-\u001f<>:"|?*]/g, '_'))
    .filter((step) => step !== '' && step !== '.' && step !== '..');
  return steps.length ? steps.join('/') : 'level';
}

// Paths made unique within one archive, letter case aside (as Windows and macOS see names):
// "a.8xp", then "a (2).8xp", "a (3).8xp".
class UniqueNames {
  constructor() {
    this.taken = new Set();
  }

  add(path) {
    const safe = safePath(path);
    const slash = safe.lastIndexOf('/');
    const dot = safe.lastIndexOf('.');
    const split = dot > slash + 1 ? dot : safe.length;
    let candidate = safe;
    for (let n = 2; this.taken.has(candidate.toLowerCase()); n++) {
      candidate = safe.slice(0, split) + ' (' + n + ')' + safe.slice(split);
    }
    this.taken.add(candidate.toLowerCase());
    return candidate;
  }
}

// The archive of `files` ([{ path, bytes }]), stored (a level does not compress to speak of),
// under unique, safe paths.
function makeZip(files) {
  const names = new UniqueNames();
  const entries = {};
  for (const file of files) {
    entries[names.add(file.path)] = [file.bytes, { level: 0 }];
  }
  return zipSync(entries, { mtime: new Date(2000, 0, 1) });
}

export { isZip, readPack, makeZip, safePath, UniqueNames, limits, reasons };
