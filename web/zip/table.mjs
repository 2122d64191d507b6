// The table of contents of a zip archive (the central directory at its end), as `unzip` reads
// it: found from the end record, a prefix before the first member (a self-extracting
// archive's) included, each entry once.
import {
  endRecord,
  zip64Locator,
  zip64EndRecord,
  centralHeader,
  zip64Marker,
  memberFlags,
  u16,
  u32,
  u64,
  withZip64,
} from './records.mjs';
import { nameText } from './text.mjs';

/**
 * Where the end record of the pack lies, and what it says, from the zip64 end record where it
 * has one: `entries` (counted in 16 bits where `entriesWrap`), the table's `size` and `offset`
 * as stated, and `tableEnd`, where the table must end (the zip64 end record's start, or the
 * end record's).
 * @typedef {{ at: number, entries: number, entriesWrap: boolean, size: number, offset: number,
 *   tableEnd: number }} End
 */

/**
 * An entry of the table: a member as the table names it, `header` where its own header starts.
 * @typedef {{ name: string, flags: number, method: number, crc: number, compressedSize: number,
 *   size: number, header: number, zip64Short?: boolean }} Entry
 */

/**
 * The table read: its entries, each member once (`repeats` counts the entries that name a
 * member already named), and where it starts in the pack (after any prefix).
 * @typedef {{ entries: Entry[], repeats: number, start: number }} Table
 */

// The end record at `i` of `tail` (which starts at `tailStart` in `source`), with what a zip64
// end record says instead, where the archive has one.
async function endAt(source, tail, tailStart, i) {
  const end = {
    at: tailStart + i,
    entries: u16(tail, i + endRecord.entries),
    size: u32(tail, i + endRecord.tableSize),
    offset: u32(tail, i + endRecord.tableOffset),
    // Counted in 16 bits: a writer without zip64 states the count modulo 65,536.
    entriesWrap: true,
  };
  end.tableEnd = end.at;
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

/** The end of the archive `source`, as `End`; null if it has none. */
async function findEnd(source) {
  if (source.size < endRecord.size) {
    return null;
  }
  const tailSize = Math.min(
    source.size,
    endRecord.size + endRecord.maxCommentLength + zip64Locator.size + zip64EndRecord.size,
  );
  const tailStart = source.size - tailSize;
  const tail = await source.read(tailStart, tailSize);
  for (let i = tail.length - endRecord.size; i >= 0; i--) {
    if (
      u32(tail, i) === endRecord.signature &&
      i + endRecord.size + u16(tail, i + endRecord.commentLength) <= tail.length
    ) {
      return endAt(source, tail, tailStart, i);
    }
  }
  return null;
}

// The entry whose record starts at `at` in `table`, and where the next starts; null where the
// record runs past the table's end.
function entryAt(table, at, prefix) {
  const c = centralHeader;
  const nameLength = u16(table, at + c.nameLength);
  const extraStart = at + c.size + nameLength;
  const extraLength = u16(table, at + c.extraLength);
  const next = extraStart + extraLength + u16(table, at + c.commentLength);
  if (next > table.length) {
    return null;
  }
  const flags = u16(table, at + c.flags);
  const extra = table.subarray(extraStart, extraStart + extraLength);
  // One object with every field from the start: the table's 50,000 entries are kept while the
  // pack is read, and fields added later would each cost them more.
  const entry = withZip64(
    {
      name: nameText(table.subarray(at + c.size, extraStart), (flags & memberFlags.utf8Name) !== 0, extra),
      flags,
      method: u16(table, at + c.method),
      crc: u32(table, at + c.crc),
      compressedSize: u32(table, at + c.compressedSize),
      uncompressedSize: u32(table, at + c.uncompressedSize),
      localHeaderOffset: u32(table, at + c.localHeaderOffset),
      size: 0,
      header: 0,
    },
    extra,
  );
  entry.size = entry.uncompressedSize;
  entry.header = entry.localHeaderOffset + prefix;
  return { entry, next };
}

/**
 * The table of contents of `source` whose end is `end`, as `Table`; null when it is missing or
 * cannot be read, or holds another count of entries than the end states. `pause()` is called
 * between pieces of a long table: where it gives a Promise, the reading waits for it.
 * @param {import('./source.mjs').Source} source
 * @param {End} end
 * @param {() => Promise<void> | undefined} pause
 * @returns {Promise<Table | null>}
 */
async function readTable(source, end, pause) {
  const prefix = end.tableEnd - end.offset - end.size;
  if (prefix < 0 || end.offset === zip64Marker.u32) {
    return null;
  }
  const table = await source.read(end.offset + prefix, end.size);
  const entries = [];
  const headers = new Set();
  let read = 0;
  let repeats = 0;
  for (let at = 0; at + centralHeader.size <= table.length && u32(table, at) === centralHeader.signature;) {
    // A table of 50,000 entries takes a while: the browser draws in between.
    const waiting = (read & 1023) === 0 ? pause() : undefined;
    if (waiting) {
      await waiting;
    }
    const found = entryAt(table, at, prefix);
    if (!found) {
      return null;
    }
    read++;
    at = found.next;
    if (headers.has(found.entry.header)) {
      repeats++;
      continue;
    }
    headers.add(found.entry.header);
    entries.push(found.entry);
  }
  // A 16-bit count is compared in 16 bits, and 0xFFFF may stand for any count.
  const counted = !end.entriesWrap
    ? read === end.entries
    : end.entries === zip64Marker.u16 || (read & 0xffff) === end.entries;
  return counted ? { entries, repeats, start: end.offset + prefix } : null;
}

/// Whether bytes that do not start like a zip archive end like one that has a prefix (a
/// self-extracting archive's program, say).
async function endsLikeZip(source) {
  const end = await findEnd(source);
  return !!end && end.entries > 0 && end.offset + end.size <= end.tableEnd;
}

export { findEnd, readTable, endsLikeZip };
