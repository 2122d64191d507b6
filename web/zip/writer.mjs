// A zip archive written: every member stored, as a Blob made a slice at a time so the page
// keeps drawing. A level's bytes are never copied here: the list keeps each converted level
// with room before it for its member's header (`headerRoom`), the header is written into that
// room, and the Blob takes the kept bytes as they lie, a run of members at a time.
import { crc32 } from './crc32.mjs';
import { UniqueNames } from './names.mjs';
import {
  endRecord,
  zip64Locator,
  zip64EndRecord,
  centralHeader,
  localHeader,
  memberFlags,
  zip64Marker,
  extraField,
  zip64Extra,
} from './records.mjs';

const encoder = new TextEncoder();
const blobBytes = 8 * 1024 * 1024;

/// The values written that the reader has no use for.
const written = {
  // zip 4.5, made on Unix (3 in the high byte), as Python writes it: Info-ZIP's unzip reads a
  // name made on MS-DOS in its code page, whatever the UTF-8 flag says.
  versionMadeBy: (3 << 8) | 45,
  // A plain file that its owner may read and write and others read (rw-r--r--).
  unixMode: 0o100644,
  versionNeeded: 10, // a stored file
  versionNeededZip64: 45,
  zip64ExtraBytes: extraField.header + 8, // the 8-byte offset of the member's header
  zip64EndRecordSize: zip64EndRecord.size - 12, // counted after its signature and this field
  disks: 1,
};

// The MS-DOS time and date of the moment `ms` on the player's clock (1980 at the earliest).
function dosTime(ms) {
  const d = new Date(ms);
  if (d.getFullYear() < 1980) {
    return { time: 0, date: (1 << 5) | 1 };
  }
  return {
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

const isAscii = (bytes) => bytes.every((b) => b < 0x80);

// The table of contents as it grows: one buffer, of about the size it will have (`expected`
// bytes), made larger only when a name was numbered as a repeat.
class Table {
  constructor(expected) {
    this.bytes = new Uint8Array(expected);
    this.view = new DataView(this.bytes.buffer);
    this.used = 0;
  }

  // Room for `count` more bytes: their offset.
  take(count) {
    if (this.used + count > this.bytes.length) {
      const larger = new Uint8Array(Math.max(this.bytes.length + (this.bytes.length >> 3), this.used + count) + 4096);
      larger.set(this.bytes.subarray(0, this.used));
      this.bytes = larger;
      this.view = new DataView(larger.buffer);
    }
    this.used += count;
    return this.used - count;
  }
}

// Writes a member's local header into `header` (its whole length).
function writeLocal(header, name, member) {
  const v = new DataView(header.buffer, header.byteOffset, header.length);
  v.setUint32(0, localHeader.signature, true);
  v.setUint16(localHeader.versionNeeded, written.versionNeeded, true);
  v.setUint16(localHeader.flags, member.flags, true);
  v.setUint16(localHeader.method, 0, true);
  v.setUint16(localHeader.modifiedTime, member.stamp.time, true);
  v.setUint16(localHeader.modifiedTime + 2, member.stamp.date, true);
  v.setUint32(localHeader.crc, member.crc, true);
  v.setUint32(localHeader.compressedSize, member.size, true);
  v.setUint32(localHeader.uncompressedSize, member.size, true);
  v.setUint16(localHeader.nameLength, name.length, true);
  v.setUint16(localHeader.extraLength, 0, true);
  header.set(name, localHeader.size);
}

// Adds a member's entry to the table; a header past 4 GiB is found through a zip64 field.
function writeCentral(table, name, member) {
  const far = member.offset >= zip64Marker.u32;
  const at = table.take(centralHeader.size + name.length + (far ? written.zip64ExtraBytes : 0));
  const v = table.view;
  v.setUint32(at, centralHeader.signature, true);
  v.setUint16(at + centralHeader.versionMadeBy, written.versionMadeBy, true);
  v.setUint16(at + centralHeader.versionNeeded, far ? written.versionNeededZip64 : written.versionNeeded, true);
  v.setUint16(at + centralHeader.flags, member.flags, true);
  v.setUint16(at + centralHeader.method, 0, true);
  v.setUint16(at + centralHeader.modifiedTime, member.stamp.time, true);
  v.setUint16(at + centralHeader.modifiedTime + 2, member.stamp.date, true);
  v.setUint32(at + centralHeader.crc, member.crc, true);
  v.setUint32(at + centralHeader.compressedSize, member.size, true);
  v.setUint32(at + centralHeader.uncompressedSize, member.size, true);
  v.setUint16(at + centralHeader.nameLength, name.length, true);
  v.setUint16(at + centralHeader.extraLength, far ? written.zip64ExtraBytes : 0, true);
  v.setUint32(at + centralHeader.externalAttributes, written.unixMode * 0x10000, true);
  v.setUint32(at + centralHeader.localHeaderOffset, far ? zip64Marker.u32 : member.offset, true);
  table.bytes.set(name, at + centralHeader.size);
  if (far) {
    const extra = at + centralHeader.size + name.length;
    v.setUint16(extra + extraField.id, zip64Extra.id, true);
    v.setUint16(extra + extraField.length, 8, true);
    v.setBigUint64(extra + extraField.header, BigInt(member.offset), true);
  }
}

// The records that end the archive: the classic end record, after zip64's where the count of
// members, the table's size or its offset is too large for it.
function endRecords(count, tableSize, tableOffset) {
  const zip64 = count >= zip64Marker.u16 || tableSize >= zip64Marker.u32 || tableOffset >= zip64Marker.u32;
  const bytes = new Uint8Array((zip64 ? zip64EndRecord.size + zip64Locator.size : 0) + endRecord.size);
  const v = new DataView(bytes.buffer);
  let at = 0;
  if (zip64) {
    v.setUint32(0, zip64EndRecord.signature, true);
    v.setBigUint64(zip64EndRecord.recordSize, BigInt(written.zip64EndRecordSize), true);
    v.setUint16(zip64EndRecord.versionMadeBy, written.versionMadeBy, true);
    v.setUint16(zip64EndRecord.versionNeeded, written.versionNeededZip64, true);
    v.setBigUint64(zip64EndRecord.entriesOnDisk, BigInt(count), true);
    v.setBigUint64(zip64EndRecord.entries, BigInt(count), true);
    v.setBigUint64(zip64EndRecord.tableSize, BigInt(tableSize), true);
    v.setBigUint64(zip64EndRecord.tableOffset, BigInt(tableOffset), true);
    at = zip64EndRecord.size;
    v.setUint32(at, zip64Locator.signature, true);
    v.setBigUint64(at + zip64Locator.endRecordOffset, BigInt(tableOffset + tableSize), true);
    v.setUint32(at + zip64Locator.disks, written.disks, true);
    at += zip64Locator.size;
  }
  v.setUint32(at, endRecord.signature, true);
  v.setUint16(at + endRecord.entriesOnDisk, Math.min(count, zip64Marker.u16), true);
  v.setUint16(at + endRecord.entries, Math.min(count, zip64Marker.u16), true);
  v.setUint32(at + endRecord.tableSize, Math.min(tableSize, zip64Marker.u32), true);
  v.setUint32(at + endRecord.tableOffset, Math.min(tableOffset, zip64Marker.u32), true);
  return bytes;
}

// The archive's bytes in order, as the parts of Blobs: runs of members lying one after another
// in one buffer, headers and all, and headers of their own where there was no room. They are
// gathered into Blobs of about `blobBytes` as they come: the browser copies what a Blob is made
// of as it is made, and one Blob of the whole archive would hold up the page at its end.
class Pieces {
  constructor() {
    this.blobs = [];
    this.parts = [];
    this.partsBytes = 0;
    this.run = null;
  }

  // A member: `header` (in place right before `bytes`, or a buffer of its own), then `bytes`.
  add(header, bytes, inPlace) {
    const run = this.run;
    if (inPlace && run && run.buffer === bytes.buffer && run.end === header.byteOffset) {
      run.end = bytes.byteOffset + bytes.length;
      return;
    }
    this.endRun();
    if (!inPlace) {
      this.push(header);
    }
    const start = inPlace ? header.byteOffset : bytes.byteOffset;
    this.run = { buffer: bytes.buffer, start, end: bytes.byteOffset + bytes.length };
  }

  push(part) {
    this.parts.push(part);
    this.partsBytes += part.length;
  }

  endRun() {
    if (this.run) {
      const { buffer, start, end } = this.run;
      this.push(new Uint8Array(buffer, start, end - start));
      this.run = null;
    }
    if (this.partsBytes >= blobBytes) {
      this.blobs.push(new Blob(this.parts));
      this.parts = [];
      this.partsBytes = 0;
    }
  }

  // The whole archive, `last` after the members.
  blob(last) {
    this.endRun();
    return new Blob([...this.blobs, ...this.parts, ...last], { type: 'application/zip' });
  }
}

/**
 * The archive of `files` as a Blob, under unique paths: each file's `path` (portable, as
 * plan.mjs makes it), `bytes`, `time` when it was converted, `crc` its CRC-32 where already
 * found, and `headerRoom` the bytes kept free before `bytes` for its header. `pause()` is called
 * between members: where it gives a Promise, the writing waits for it, tells `onProgress(done)`,
 * and stops, resolving to null, once `shouldStop()` says so.
 * @param {{ path: string, bytes: Uint8Array, time?: number, crc?: number, headerRoom?: number }[]} files
 * @param {{ pause?: () => Promise<void> | undefined, shouldStop?: () => boolean,
 *   onProgress?: (done: number) => void }} [options]
 * @returns {Promise<Blob | null>}
 */
async function makeZip(files, { pause = () => undefined, shouldStop = () => false, onProgress = () => {} } = {}) {
  const names = new UniqueNames();
  // An entry in the table takes 16 bytes more than its member's header.
  const table = new Table(files.reduce((sum, f) => sum + (f.headerRoom || localHeader.size + 64) + 16, 0) + 4096);
  // Each name encoded into one buffer, as 50,000 small buffers cost more than the names.
  const encoded = new Uint8Array(4 * 1024);
  const pieces = new Pieces();
  let offset = 0;
  for (let i = 0; i < files.length; i++) {
    const { path, bytes, time, crc, headerRoom = 0 } = files[i];
    const name = encoded.subarray(0, encoder.encodeInto(names.add(path), encoded).written);
    const member = {
      crc: crc ?? crc32(bytes),
      size: bytes.length,
      stamp: dosTime(time ?? Date.now()),
      flags: isAscii(name) ? 0 : memberFlags.utf8Name,
      offset,
    };
    const length = localHeader.size + name.length;
    // The room kept for it fits the header unless the name was numbered as a repeat.
    const inPlace = headerRoom === length;
    const header = inPlace ? new Uint8Array(bytes.buffer, bytes.byteOffset - length, length) : new Uint8Array(length);
    writeLocal(header, name, member);
    writeCentral(table, name, member);
    pieces.add(header, bytes, inPlace);
    offset += length + bytes.length;
    const waiting = pause();
    if (waiting) {
      onProgress(i + 1);
      await waiting;
      if (shouldStop()) {
        return null;
      }
    }
  }
  onProgress(files.length);
  return pieces.blob([table.bytes.subarray(0, table.used), endRecords(files.length, table.used, offset)]);
}

export { makeZip };
