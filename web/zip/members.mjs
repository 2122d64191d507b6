// The members of a zip archive, one after another, as the pack reader reads them: from its
// table of contents (the central directory at its end), as `unzip` reads it, a prefix before
// the first member (a self-extracting archive's) included, each member then found by its own
// header; or, where the table is gone, by walking the members' headers from the start. Either
// way, every member comes in one shape: { name, flags, method, crc, compressedSize, size,
// dataStart } (`sizeUnknown` where nothing says its size).
import { sliceMs, pieceBytes, yieldToBrowser, andThen } from '../slices.mjs';
import { asciiText } from '../bytes.mjs';
import {
  endRecord,
  zip64Locator,
  zip64EndRecord,
  centralHeader,
  localHeader,
  dataDescriptor,
  zip64Marker,
  memberFlags,
  u16,
  u32,
  u64,
  zip64Field,
  withZip64,
} from './records.mjs';

// What `readHeader` gives for a header the archive ends inside.
const mark = { cut: 'cut' };

// A pack in a Blob is read a window of this size at a time: larger windows, left for the
// collector, raise the page's peak memory more than they save in reads.
const windowBytes = 1024 * 1024;

const signatures = {
  local: localHeader.signature,
  central: centralHeader.signature,
  end: endRecord.signature,
  descriptor: dataDescriptor.signature,
};

// Whether the first bytes of a file are those of a zip archive: a member's header, or the end
// of an empty archive.
function isZip(bytes) {
  return (
    bytes.length >= 4 &&
    bytes[0] === 0x50 &&
    bytes[1] === 0x4b &&
    ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6))
  );
}

const utf8 = new TextDecoder('utf-8', { fatal: true });
const latin1 = new TextDecoder('latin1');
function nameOf(bytes, flags) {
  const ascii = asciiText(bytes);
  if (ascii !== null) {
    return ascii;
  }
  try {
    return utf8.decode(bytes);
  } catch (error) {
    return flags & memberFlags.utf8Name ? new TextDecoder().decode(bytes) : latin1.decode(bytes);
  }
}

// The bytes of a pack, in memory or in a Blob read a window at a time, so that the members of
// a large pack cost one read per megabyte. `read(at, length)` gives the bytes at once where
// they are in memory, else a Promise of them.
function sourceOf(data) {
  if (data instanceof Uint8Array) {
    return { size: data.length, read: (at, length) => data.subarray(at, at + length) };
  }
  let window = new Uint8Array(0);
  let windowStart = 0;
  const load = async (at, length) => {
    const size = Math.max(length, windowBytes);
    window = new Uint8Array(await data.slice(at, at + size).arrayBuffer());
    windowStart = at;
    return window.subarray(0, length);
  };
  return {
    size: data.size,
    read(at, length) {
      if (at < windowStart || at + length > windowStart + window.length) {
        return load(at, length);
      }
      return window.subarray(at - windowStart, at - windowStart + length);
    },
  };
}

// Where the end record of the pack lies, and what it says, from the zip64 end record where it
// has one: { at, entries, size, offset, tableEnd } with `tableEnd` where the table must end
// (the zip64 end record's start, or the end record's); null if there is none.
async function findEnd(source) {
  const tailSize = Math.min(
    source.size,
    endRecord.size + endRecord.maxCommentLength + zip64Locator.size + zip64EndRecord.size,
  );
  const tailStart = source.size - tailSize;
  const tail = await source.read(tailStart, tailSize);
  for (let i = tail.length - endRecord.size; i >= 0; i--) {
    if (
      u32(tail, i) !== endRecord.signature ||
      i + endRecord.size + u16(tail, i + endRecord.commentLength) > tail.length
    ) {
      continue;
    }
    const end = {
      at: tailStart + i,
      entries: u16(tail, i + endRecord.entries),
      size: u32(tail, i + endRecord.tableSize),
      offset: u32(tail, i + endRecord.tableOffset),
    };
    end.tableEnd = end.at;
    // Counted in 16 bits: a writer without zip64 states the count modulo 65,536.
    end.entriesWrap = true;
    const locator = i - zip64Locator.size;
    if (locator >= 0 && u32(tail, locator) === zip64Locator.signature) {
      // The zip64 end record lies where the locator says, shifted by any prefix, and most often
      // right before it.
      const stated = u64(tail, locator + zip64Locator.endRecordOffset);
      const before = end.at - zip64Locator.size - zip64EndRecord.size;
      for (const at of [before, stated]) {
        if (at < 0 || at + zip64EndRecord.size > source.size) {
          continue;
        }
        const record = await source.read(at, zip64EndRecord.size);
        if (u32(record, 0) === zip64EndRecord.signature) {
          end.entries = u64(record, zip64EndRecord.entries);
          end.size = u64(record, zip64EndRecord.tableSize);
          end.offset = u64(record, zip64EndRecord.tableOffset);
          end.tableEnd = at;
          end.entriesWrap = false;
          break;
        }
      }
    }
    if (end.entriesWrap && end.offset === zip64Marker.u32 && end.size !== zip64Marker.u32) {
      // A writer that marks the offset for zip64 and writes no zip64 record: the table ends
      // where the end record starts.
      end.offset = end.at - end.size;
    }
    return end;
  }
  return null;
}

// Whether bytes that do not start like a zip archive end like one that has a prefix (a
// self-extracting archive's program, say).
async function hasZipEnd(data) {
  const source = sourceOf(data);
  const end = source.size >= endRecord.size ? await findEnd(source) : null;
  return !!end && end.entries > 0 && end.offset + end.size <= end.tableEnd;
}

// The table of contents: every member's name, method, sizes, checksum and header offset,
// shifted by any prefix, each member once (`repeats` counts the entries that name a member
// already named). Null when the table is missing or cannot be read.
async function readDirectory(source, end) {
  const prefix = end.tableEnd - end.offset - end.size;
  if (prefix < 0 || end.offset === zip64Marker.u32) {
    return null;
  }
  const table = await source.read(end.offset + prefix, end.size);
  const entries = [];
  const headers = new Set();
  let read = 0;
  let repeats = 0;
  let sliceStart = Date.now();
  const c = centralHeader;
  for (let at = 0; at + c.size <= table.length && u32(table, at) === c.signature;) {
    // A table of 50,000 entries takes a while: the browser draws in between.
    if ((read & 1023) === 0 && Date.now() - sliceStart > sliceMs) {
      await yieldToBrowser();
      sliceStart = Date.now();
    }
    const nameLength = u16(table, at + c.nameLength);
    const extraStart = at + c.size + nameLength;
    const next = extraStart + u16(table, at + c.extraLength) + u16(table, at + c.commentLength);
    if (next > table.length) {
      return null;
    }
    read++;
    const flags = u16(table, at + c.flags);
    const entry = withZip64(
      {
        name: nameOf(table.subarray(at + c.size, extraStart), flags),
        flags,
        method: u16(table, at + c.method),
        crc: u32(table, at + c.crc),
        compressedSize: u32(table, at + c.compressedSize),
        uncompressedSize: u32(table, at + c.uncompressedSize),
        localHeaderOffset: u32(table, at + c.localHeaderOffset),
      },
      table.subarray(extraStart, extraStart + u16(table, at + c.extraLength)),
    );
    entry.size = entry.uncompressedSize;
    entry.header = entry.localHeaderOffset + prefix;
    at = next;
    if (headers.has(entry.header)) {
      repeats++;
      continue;
    }
    headers.add(entry.header);
    entries.push(entry);
  }
  // A 16-bit count is compared in 16 bits, and 0xFFFF may stand for any count.
  const counted = !end.entriesWrap
    ? read === end.entries
    : end.entries === zip64Marker.u16 || (read & 0xffff) === end.entries;
  return counted ? { entries, prefix, repeats } : null;
}

// A member's header at `at`: its name, and where its data starts. Null if there is none there,
// `mark.cut` if the pack ends inside it.
function readHeader(source, at) {
  const l = localHeader;
  if (at + l.size > source.size) {
    // Cut inside a member's header only if what is left begins as one does: fewer bytes than
    // a signature tell nothing.
    return at + 4 <= source.size
      ? andThen(source.read(at, 4), (start) => (u32(start, 0) === l.signature ? mark.cut : null))
      : null;
  }
  // The longest header there can be, or as much as the pack holds from here.
  const most = Math.min(source.size - at, l.size + 2 * 0xffff);
  return andThen(source.read(at, most), (bytes) => headerIn(bytes, at, source.size));
}

// The header whose bytes start `bytes` (at `at` in a pack of `size` bytes), as for `readHeader`.
function headerIn(bytes, at, size) {
  const l = localHeader;
  if (u32(bytes, 0) !== l.signature) {
    return null;
  }
  const nameLength = u16(bytes, l.nameLength);
  const extraLength = u16(bytes, l.extraLength);
  const dataStart = at + l.size + nameLength + extraLength;
  if (dataStart > size) {
    return mark.cut;
  }
  const flags = u16(bytes, l.flags);
  const extra = bytes.subarray(l.size + nameLength, l.size + nameLength + extraLength);
  const header = withZip64(
    {
      name: nameOf(bytes.subarray(l.size, l.size + nameLength), flags),
      flags,
      method: u16(bytes, l.method),
      crc: u32(bytes, l.crc),
      compressedSize: u32(bytes, l.compressedSize),
      uncompressedSize: u32(bytes, l.uncompressedSize),
      dataStart,
      zip64: zip64Field(extra) !== null,
    },
    extra,
  );
  header.size = header.uncompressedSize;
  return header;
}

// The next of the given signatures at or after `from`; -1 if none.
async function findSignature(source, from, wanted) {
  const step = pieceBytes;
  for (let at = from; at + 4 <= source.size; at += step - 3) {
    const piece = await source.read(at, Math.min(step, source.size - at));
    for (let i = 0; i + 4 <= piece.length; i++) {
      if (piece[i] === 0x50 && piece[i + 1] === 0x4b && wanted.includes(u32(piece, i))) {
        return at + i;
      }
    }
  }
  return -1;
}

// A member written as a stream, its sizes after its data: its end is where the next record
// starts, and its sizes are the data descriptor's when it has one. Sets them on `member`, and
// returns where the next record starts.
async function measureStreamed(source, member) {
  const after = await findSignature(source, member.dataStart, [
    signatures.descriptor,
    signatures.local,
    signatures.central,
  ]);
  const dataEnd = after < 0 ? source.size : after;
  let next = dataEnd;
  member.crc = null;
  const descriptorSize = member.zip64 ? dataDescriptor.zip64Size : dataDescriptor.size;
  if (
    after >= 0 &&
    after + descriptorSize <= source.size &&
    u32(await source.read(after, 4), 0) === signatures.descriptor
  ) {
    const descriptor = await source.read(after, descriptorSize);
    member.crc = u32(descriptor, dataDescriptor.crc);
    // The sizes follow the checksum: compressed, then uncompressed.
    member.size = member.zip64 ? u64(descriptor, dataDescriptor.crc + 12) : u32(descriptor, dataDescriptor.crc + 8);
    next = after + descriptorSize;
  } else {
    member.size = pieceBytes;
    member.sizeUnknown = true;
  }
  member.compressedSize = dataEnd - member.dataStart;
  return next;
}

const isFolder = (name) => name.endsWith('/') || name.endsWith('\\');

function countFiles(entries, from) {
  let n = 0;
  for (let i = from; i < entries.length; i++) {
    n += isFolder(entries[i].name) ? 0 : 1;
  }
  return n;
}

// Why a pack is damaged, by code; the page words each (pack-in.mjs).
const damage = {
  // The pack ends inside a member.
  cut: 'cut',
  // The table names a member otherwise than its own header does, or where there is none.
  mismatch: 'mismatch',
  // No table of contents was found, and the walk of the members did not reach one.
  tableMissing: 'table-missing',
  // The table cannot be read, but the walk of the members reached it: every member was read.
  tableDamaged: 'table-damaged',
  // A member inflates to more than it says.
  holdsMore: 'holds-more',
};

// A walk over the members of the archive `source`. `reason` where it holds no member at all
// (`emptyArchive`, or else damaged); else `byTable` tells how it walks, `files` how many files
// its table names, `repeats` the entries of the table that name a member it names already.
// `next()` gives one step (or a Promise of it, where it must wait for bytes): { member } (with `mismatch` where the table names it
// otherwise), { damage, lost } where the walk cannot go on (`lost` files known to be lost from
// there), or {} at the end; `filesFromHere()` counts the files from the current one on, where
// the table tells.
async function walkMembers(source) {
  const end = source.size >= endRecord.size ? await findEnd(source) : null;
  const directory = end ? await readDirectory(source, end) : null;
  if (directory) {
    return walkByTable(source, directory);
  }
  const at = await findSignature(source, 0, [signatures.local]);
  if (at < 0) {
    return { reason: end && end.entries === 0 ? 'empty' : 'damaged' };
  }
  return walkByHeaders(source, at);
}

// The walk over the members that the table of contents names, in its order.
function walkByTable(source, { entries, repeats }) {
  let i = -1;
  return {
    byTable: true,
    files: countFiles(entries, 0),
    repeats,
    reason: countFiles(entries, 0) === 0 ? 'empty' : null,
    filesFromHere: () => countFiles(entries, i),
    next() {
      while (++i < entries.length && isFolder(entries[i].name)) {
        // folders are skipped
      }
      if (i >= entries.length) {
        return {};
      }
      const entry = entries[i];
      return andThen(readHeader(source, entry.header), (header) => {
        if (header === null || header === mark.cut) {
          // The table names a member the pack does not hold where it says.
          return { damage: header === mark.cut ? damage.cut : damage.mismatch, lost: countFiles(entries, i) };
        }
        return { member: { ...entry, dataStart: header.dataStart }, mismatch: header.name !== entry.name };
      });
    },
  };
}

// The walk from one member's header to the next, from `at`, where there is no table of
// contents to go by.
function walkByHeaders(source, at) {
  const walk = {
    byTable: false,
    files: null,
    repeats: 0,
    reason: null,
    // Whether the walk ended where the table of contents starts: then it read every member.
    reachedTable: false,
    filesFromHere: () => 1,
    async next() {
      for (;;) {
        const header = await readHeader(source, at);
        if (header === mark.cut) {
          return { damage: damage.cut, lost: 1 };
        }
        if (header === null) {
          walk.reachedTable = await startsTable(source, at);
          return {};
        }
        const member = { ...header };
        at =
          (header.flags & memberFlags.dataDescriptor) !== 0
            ? await measureStreamed(source, member)
            : header.dataStart + header.compressedSize;
        if (!isFolder(header.name)) {
          return { member };
        }
      }
    },
  };
  return walk;
}

// Whether what is at `at` is the start of a table of contents (its first entry's signature, or
// the end record of an empty one), whole or cut.
async function startsTable(source, at) {
  const length = Math.min(4, source.size - at);
  if (length <= 0) {
    return false;
  }
  const bytes = await source.read(at, length);
  const le = (n) => [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24];
  return [signatures.central, signatures.end, zip64EndRecord.signature].some((signature) =>
    le(signature)
      .slice(0, length)
      .every((b, i) => b === bytes[i]),
  );
}

export { isZip, hasZipEnd, sourceOf, walkMembers, damage };
