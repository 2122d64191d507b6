// The members of a zip archive, one after another, as the pack reader reads them: from its
// table of contents (table.mjs), each member then found by its own header; or, where the table
// is gone, by walking the members' headers from the start. A member whose record cannot be
// trusted is one step of its own, and the walk goes on past it, as Python's zipfile and
// Info-ZIP's unzip go on; folders and the metadata a Mac adds are passed over.
import {
  localHeader,
  dataDescriptor,
  centralHeader,
  endRecord,
  zip64EndRecord,
  memberFlags,
  methods,
} from './records.mjs';
import { u16, u32, u64, zip64Field, withZip64 } from './records.mjs';
import { andThen, sourceOf } from './source.mjs';
import { findEnd, readTable, endsLikeZip } from './table.mjs';
import { nameText } from './text.mjs';
import { crc32 } from './crc32.mjs';

/** How a member's data is packed, as far as the page can tell. */
const packings = { stored: 'stored', deflated: 'deflated', other: 'other' };

/**
 * A member that is a file, as the walk found it: `crc` null where nothing states it, `size`
 * (its bytes once inflated) known where `sizeKnown`, else at most `unknownSizeBytes`.
 * @typedef {{ name: string, packing: string, encrypted: boolean, crc: number | null,
 *   compressedSize: number, size: number, sizeKnown: boolean, dataStart: number }} Member
 */

/**
 * One step of a walk, tagged by `kind` (`stepKind`): a member; a member whose record cannot be
 * trusted (`name`), which is damaged, and the walk goes on; the walk ended by damage (`why`, one
 * of `damage`, with the files `lost` from there as far as the bytes show, and `uncertain`
 * where more may be); or its end.
 * @typedef {{ kind: 'member', member: Member, mismatch: boolean } | { kind: 'untrusted', name: string }
 *   | { kind: 'damage', why: string, lost: number, uncertain: boolean } | { kind: 'end' }} WalkStep
 */

const stepKind = { member: 'member', untrusted: 'untrusted', damage: 'damage', end: 'end' };

/** Why a walk holds no member at all: its archive holds none, or cannot be read. */
const walkReason = { empty: 'empty', damaged: 'damaged' };

/** Why a pack is damaged, by code; the page words each. */
const damage = {
  // The pack ends inside a member.
  cut: 'cut',
  // The table names a member otherwise than its own header does.
  mismatch: 'mismatch',
  // No table of contents was found, and the walk of the members did not reach one.
  tableMissing: 'table-missing',
  // The table cannot be read, but the walk of the members reached it: every member was read.
  tableDamaged: 'table-damaged',
};

/** How far a member whose size nothing states is read: a level with room to spare. */
const unknownSizeBytes = 64 * 1024;

// How far a search for a signature reads at a time.
const searchBytes = 64 * 1024;

// Deflate makes at most about 1,032 bytes of one: a member that says it makes more lies.
const maxDeflateRatio = 1032;

const signatures = {
  local: localHeader.signature,
  central: centralHeader.signature,
  end: endRecord.signature,
  zip64End: zip64EndRecord.signature,
  descriptor: dataDescriptor.signature,
};
const tableSignatures = [signatures.central, signatures.end, signatures.zip64End];

/// Whether the first bytes of a file are those of a zip archive: a member's header, or the end
/// of an empty archive.
function isZip(bytes) {
  return bytes.length >= 4 && (u32(bytes, 0) === signatures.local || u32(bytes, 0) === signatures.end);
}

/// Whether bytes (or a Blob) that do not start like a zip archive end like one that has a
/// prefix (a self-extracting archive's program, say).
const hasZipEnd = (data) => endsLikeZip(sourceOf(data));

const isFolder = (name) => name.endsWith('/') || name.endsWith('\\');

// What a Mac's archiver adds beside the files: a folder of resource forks, their twins beside
// the files, and the Finder's own file.
const macMetadata = /(^|[/\\])(__MACOSX([/\\]|$)|\._[^/\\]*$|\.DS_Store$)/;

/// Whether a member's name is a folder's or the metadata a Mac adds: no file of the pack.
const passedOver = (name) => isFolder(name) || macMetadata.test(name);

/// Whether a member's name is the metadata a Mac adds.
const isMacMetadata = (name) => !isFolder(name) && macMetadata.test(name);

const packingOf = (method) =>
  method === methods.stored ? packings.stored : method === methods.deflated ? packings.deflated : packings.other;

// A member's header at `at` read, tagged: its fields, none there, or the pack (or what lies
// before `limit`) ending inside it.
const headerKind = { header: 'header', none: 'none', cut: 'cut' };

// The header at `at`, as `headerKind` says, its record ending by `limit`; at once, or a Promise.
function readHeader(source, at, limit) {
  if (at + 4 > limit) {
    return { kind: headerKind.cut };
  }
  // The longest header there can be, or as much as there is before `limit`.
  const most = Math.min(limit - at, localHeader.size + 2 * 0xffff);
  return andThen(source.read(at, most), (bytes) => headerIn(bytes, at, limit));
}

// The header whose bytes start `bytes` (at `at`), as for `readHeader`.
function headerIn(bytes, at, limit) {
  const l = localHeader;
  if (u32(bytes, 0) !== l.signature) {
    return { kind: headerKind.none };
  }
  if (bytes.length < l.size) {
    return { kind: headerKind.cut };
  }
  const nameLength = u16(bytes, l.nameLength);
  const extraLength = u16(bytes, l.extraLength);
  const dataStart = at + l.size + nameLength + extraLength;
  if (dataStart > limit) {
    return { kind: headerKind.cut };
  }
  const flags = u16(bytes, l.flags);
  const extra = bytes.subarray(l.size + nameLength, l.size + nameLength + extraLength);
  const header = withZip64(
    {
      name: nameText(bytes.subarray(l.size, l.size + nameLength), (flags & memberFlags.utf8Name) !== 0, extra),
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
  return { kind: headerKind.header, header };
}

// A member of the fields `fields` (a header's or a table entry's), its data at `dataStart`.
function memberOf(fields, dataStart) {
  return {
    name: fields.name,
    packing: packingOf(fields.method),
    encrypted: (fields.flags & memberFlags.encrypted) !== 0,
    crc: fields.crc,
    compressedSize: fields.compressedSize,
    size: fields.uncompressedSize,
    sizeKnown: true,
    dataStart,
  };
}

// The member as far as its record can be trusted, its data ending by `limit`: as it is; where
// its sizes cannot be right (past `limit`, more than deflate makes, a stored size that is not
// its compressed size, a zip64 field too short for them), of unknown size, its data read as
// far as its own end (deflated) or its compressed size (stored), as zipfile reads it, and
// checked against its CRC-32; null where even that cannot be (a stored member past `limit`).
function trusted(fields, member, limit) {
  const room = limit - member.dataStart;
  const deflated = member.packing === packings.deflated;
  const sound =
    !fields.zip64Short &&
    member.compressedSize <= room &&
    (member.encrypted ||
      (member.packing === packings.stored
        ? member.size === member.compressedSize
        : !deflated || member.size <= member.compressedSize * maxDeflateRatio + 1024));
  if (sound) {
    return member;
  }
  if (member.encrypted || member.packing === packings.other || (!deflated && member.compressedSize > room)) {
    return null;
  }
  const compressedSize = Math.min(member.compressedSize, room);
  return { ...member, compressedSize, size: unknownSizeBytes, sizeKnown: false };
}

// The next of the given signatures at or after `from`; -1 if none. Pieces overlap by three
// bytes, so that a signature across two of them is found.
async function findSignature(source, from, wanted) {
  for (let at = from; at + 4 <= source.size; at += searchBytes - 3) {
    const piece = await source.read(at, Math.min(searchBytes, source.size - at));
    for (let i = 0; i + 4 <= piece.length; i++) {
      if (piece[i] === 0x50 && piece[i + 1] === 0x4b && wanted.includes(u32(piece, i))) {
        return at + i;
      }
    }
  }
  return -1;
}

// Whether a data descriptor at `at` (`signed`: after its signature) agrees with the member's
// data from `member.dataStart` to `dataEnd`: its compressed size is that length, and a stored
// member's size and CRC-32 are those of its data. Its sizes are 8 bytes each where `wide`.
// The descriptor's { crc, size } where they agree, else null.
async function descriptorAt(source, member, at, dataEnd, wide) {
  const length = 4 + (wide ? 16 : 8);
  if (at < 0 || at + length > source.size) {
    return null;
  }
  const d = await source.read(at, length);
  const compressed = wide ? u64(d, 4) : u32(d, 4);
  const size = wide ? u64(d, 12) : u32(d, 8);
  const crc = u32(d, 0);
  if (compressed !== dataEnd - member.dataStart) {
    return null;
  }
  if (member.packing === packings.stored && !member.encrypted) {
    const data = await source.read(member.dataStart, compressed);
    if (size !== compressed || crc32(data) !== crc) {
      return null;
    }
  }
  return { crc, size, end: at + length };
}

// The descriptor of a member written as a stream, where the bytes at `at` (a signature of
// `found`) end its data: signed there, or without a signature right before a record.
async function descriptorEnding(source, member, at, found, wide) {
  if (found === signatures.descriptor) {
    return descriptorAt(source, member, at + 4, at, wide);
  }
  const length = wide ? 20 : 12;
  const unsigned = await descriptorAt(source, member, at - length, at - length, wide);
  return unsigned && { ...unsigned, end: at };
}

// A member written as a stream, its sizes after its data: its data ends at the first
// descriptor that agrees with it (a descriptor's signature inside its data is data), and its
// sizes are that descriptor's. Where none agrees, it ends at the next member's header, its size
// unknown. Sets them on `member`, and returns where the next record starts.
async function measureStreamed(source, member, wide) {
  const wanted = [signatures.descriptor, signatures.local, signatures.central];
  let firstRecord = -1;
  for (let at = member.dataStart; (at = await findSignature(source, at, wanted)) >= 0; at++) {
    const found = u32(await source.read(at, 4), 0);
    firstRecord = firstRecord < 0 && found !== signatures.descriptor ? at : firstRecord;
    const descriptor =
      (await descriptorEnding(source, member, at, found, wide)) ??
      (await descriptorEnding(source, member, at, found, !wide));
    if (descriptor) {
      Object.assign(member, { crc: descriptor.crc, size: descriptor.size, compressedSize: at - member.dataStart });
      return descriptor.end;
    }
  }
  const dataEnd = firstRecord < 0 ? source.size : firstRecord;
  Object.assign(member, { crc: null, size: unknownSizeBytes, sizeKnown: false });
  member.compressedSize = dataEnd - member.dataStart;
  return dataEnd;
}

// How many of `entries` from the `from`th on are files.
function countFiles(entries, from) {
  let n = 0;
  for (let i = from; i < entries.length; i++) {
    n += passedOver(entries[i].name) ? 0 : 1;
  }
  return n;
}

/**
 * A walk over the members of the archive `source`. `reason` where it holds no member at all
 * (`walkReason`); else `byTable` tells how it walks, `files` how many files its
 * table names, `repeats` the entries of the table that name a member it names already,
 * `metadata()` how many members were a Mac's metadata. `next()` gives a `WalkStep`, or a
 * Promise of one where it must wait for bytes; `filesFromHere()` counts the files from the
 * current one on, where the table tells; `reachedTable` tells, once a walk by headers has
 * ended, whether it ended where a table starts. `pause()` is called between pieces of long
 * work: where it gives a Promise, the walk waits for it.
 * @param {import('./source.mjs').Source} source
 * @param {() => Promise<void> | undefined} pause
 */
async function walkMembers(source, pause) {
  const end = await findEnd(source);
  const table = end ? await readTable(source, end, pause) : null;
  if (table) {
    return walkByTable(source, table);
  }
  const at = await findSignature(source, 0, [signatures.local]);
  if (at < 0) {
    return { reason: end && end.entries === 0 ? walkReason.empty : walkReason.damaged };
  }
  return walkByHeaders(source, at);
}

// The walk over the members that the table of contents names, in its order.
function walkByTable(source, { entries, repeats, start }) {
  let i = -1;
  const files = countFiles(entries, 0);
  const metadata = entries.filter((e) => isMacMetadata(e.name)).length;
  return {
    byTable: true,
    files,
    repeats,
    reason: files === 0 ? walkReason.empty : null,
    metadata: () => metadata,
    filesFromHere: () => countFiles(entries, i),
    next() {
      while (++i < entries.length && passedOver(entries[i].name)) {
        // folders and a Mac's metadata are passed over
      }
      if (i >= entries.length) {
        return { kind: stepKind.end };
      }
      const entry = entries[i];
      return andThen(readHeader(source, entry.header, start), (found) => {
        const member =
          found.kind === headerKind.header ? trusted(entry, memberOf(entry, found.header.dataStart), start) : null;
        if (!member) {
          // The table names a member the pack does not hold where it says, or cannot hold.
          return { kind: stepKind.untrusted, name: entry.name };
        }
        return { kind: stepKind.member, member, mismatch: found.header.name !== entry.name };
      });
    },
  };
}

// What lies at `at`, where a walk by headers expects the next record: a member's header, a
// table's start (its whole signature), the end of the pack, the pack cut inside a signature
// (`local` where what is left begins as a member's header does), or something else.
const placeKind = { header: 'header', table: 'table', end: 'end', cut: 'cut', other: 'other' };
function placeAt(source, at) {
  const left = source.size - at;
  if (left <= 0) {
    return { kind: placeKind.end };
  }
  return andThen(source.read(at, Math.min(4, left)), (bytes) => {
    if (bytes.length === 4) {
      const signature = u32(bytes, 0);
      if (signature === signatures.local) {
        return { kind: placeKind.header };
      }
      return { kind: tableSignatures.includes(signature) ? placeKind.table : placeKind.other };
    }
    const begins = (signature) => bytes.every((b, k) => b === ((signature >>> (8 * k)) & 0xff));
    if (![signatures.local, ...tableSignatures].some(begins)) {
      return { kind: placeKind.other };
    }
    // "P" or "PK" may begin a header or a table; "PK\3" only a header.
    return { kind: placeKind.cut, local: bytes.length === 3 && begins(signatures.local) };
  });
}

// The walk from one member's header to the next, from `at`, where there is no table of
// contents to go by.
function walkByHeaders(source, at) {
  let metadata = 0;
  const ended = (why, lost) => ({ kind: stepKind.damage, why, lost, uncertain: true });
  const walk = {
    byTable: false,
    files: null,
    repeats: 0,
    reason: null,
    reachedTable: false,
    metadata: () => metadata,
    filesFromHere: () => 1,
    async next() {
      for (;;) {
        const place = await placeAt(source, at);
        if (place.kind === placeKind.other) {
          // Not a record where one should start: the walk goes on at the next header.
          const next = await findSignature(source, at + 1, [signatures.local, ...tableSignatures]);
          if (next < 0) {
            return ended(damage.tableMissing, 0);
          }
          at = next;
          continue;
        }
        if (place.kind !== placeKind.header) {
          walk.reachedTable = place.kind === placeKind.table;
          return walk.reachedTable
            ? { kind: stepKind.end }
            : ended(place.kind === placeKind.end ? damage.tableMissing : damage.cut, place.local ? 1 : 0);
        }
        const found = await readHeader(source, at, source.size);
        if (found.kind === headerKind.cut) {
          return ended(damage.cut, 1);
        }
        const step = await memberFrom(source, found.header);
        if (step.kind === stepKind.damage) {
          return step;
        }
        at = step.next;
        metadata += isMacMetadata(found.header.name) ? 1 : 0;
        if (!passedOver(found.header.name)) {
          return step.step;
        }
      }
    },
  };
  return walk;
}

// The member whose header is `header`, on a walk by headers: its step, and where the next
// record starts; or the walk ended where its data is cut. Where its sizes cannot be right, the
// walk goes on after them, and from the next header where nothing starts there.
async function memberFrom(source, header) {
  const member = memberOf(header, header.dataStart);
  if ((header.flags & memberFlags.dataDescriptor) !== 0) {
    const next = await measureStreamed(source, member, header.zip64);
    return { step: { kind: stepKind.member, member, mismatch: false }, next };
  }
  const next = member.dataStart + member.compressedSize;
  if (next > source.size) {
    return { kind: stepKind.damage, why: damage.cut, lost: 1, uncertain: true };
  }
  const sized = trusted(header, member, source.size);
  const step = sized
    ? { kind: stepKind.member, member: sized, mismatch: false }
    : { kind: stepKind.untrusted, name: header.name };
  return { step, next };
}

export { isZip, hasZipEnd, sourceOf, walkMembers, walkReason, damage, packings, stepKind, unknownSizeBytes };
