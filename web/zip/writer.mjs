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
const tableBytes = 256 * 1024;

// The values written that the reader has no use for (each a constant of its own, which the
// page's build names in a letter or two).
// zip 4.5, made on Unix (3 in the high byte), as Python writes it: Info-ZIP's unzip reads a name
// made on MS-DOS in its code page, whatever the UTF-8 flag says.
const versionMadeBy = (3 << 8) | 45;
// A plain file that its owner may read and write and others read (rw-r--r--).
const unixMode = 0o100644;
const versionNeeded = 10; // a stored file
const versionNeededZip64 = 45;
const zip64ExtraBytes = extraField.header + 8; // the 8-byte offset of the member's header
const zip64EndRecordSize = zip64EndRecord.size - 12; // counted after its signature and this field
const disks = 1;

// The MS-DOS time and date (`time | date << 16`) of the moment `ms` on the player's clock (1980
// at the earliest). The last second's is kept: 50,000 levels are converted in a few seconds,
// and a clock changes its offset only on a whole second.
let stampSecond = NaN;
let stamp = 0;
function dosStamp(ms) {
  const second = Math.floor(ms / 1000);
  if (second !== stampSecond) {
    const d = new Date(ms);
    stampSecond = second;
    stamp =
      d.getFullYear() < 1980
        ? ((1 << 5) | 1) * 0x10000
        : ((d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1)) +
          (((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate()) * 0x10000;
  }
  return stamp;
}

// A name's UTF-8 bytes into `into` (large enough): their count, negative where a byte is past
// ASCII. A name of ASCII, as nearly all are, is written a character at a time, which makes
// nothing for the collector.
function encodeName(text, into) {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0x80) {
      return -encoder.encodeInto(text, into).written;
    }
    into[i] = c;
  }
  return text.length;
}

// The table of contents as it grows, written into one small buffer again and again: each time
// it is full, its bytes go into a Blob, which copies them, so that a table of 50,000 entries
// costs its Blobs and this buffer rather than a buffer of its whole size as well.
class Table {
  constructor() {
    this.bytes = new Uint8Array(tableBytes);
    this.view = new DataView(this.bytes.buffer);
    this.used = 0;
    this.blobs = [];
    this.size = 0;
  }

  // Room for `count` more bytes (at most `tableBytes`), all zero: their offset.
  take(count) {
    if (this.used + count > this.bytes.length) {
      this.blobs.push(new Blob([this.bytes.subarray(0, this.used)]));
      // The fields an entry leaves unwritten are zero.
      this.bytes.fill(0);
      this.used = 0;
    }
    this.used += count;
    this.size += count;
    return this.used - count;
  }

  // The table's bytes, as parts of a Blob.
  parts() {
    return [...this.blobs, this.bytes.subarray(0, this.used)];
  }
}

// What a member's two headers share, set for each member in turn: the writer makes no object
// for a member, as 50,000 of them, each kept until its Blob is made, cost the page more than
// the headers.
const member = { name: new Uint8Array(4 * 1024), nameLength: 0, flags: 0, stamp: 0, crc: 0, size: 0, offset: 0 };

// Writes the member's local header at `at` in `bytes` (whose view is `v`).
function writeLocal(v, bytes, at) {
  v.setUint32(at, localHeader.signature, true);
  v.setUint16(at + localHeader.versionNeeded, versionNeeded, true);
  writeShared(v, at, localHeader);
  v.setUint16(at + localHeader.extraLength, 0, true);
  copyName(bytes, at + localHeader.size);
}

// The fields the member's local header and its table entry both hold, the same, into the record
// `record` (localHeader or centralHeader, by their offsets) at `at`.
function writeShared(v, at, record) {
  v.setUint16(at + record.flags, member.flags, true);
  v.setUint16(at + record.method, 0, true);
  v.setUint32(at + record.modifiedTime, member.stamp, true);
  v.setUint32(at + record.crc, member.crc, true);
  v.setUint32(at + record.compressedSize, member.size, true);
  v.setUint32(at + record.uncompressedSize, member.size, true);
  v.setUint16(at + record.nameLength, member.nameLength, true);
}

// The member's name into `bytes` at `at`, a byte at a time (a name is a few dozen bytes).
function copyName(bytes, at) {
  const { name, nameLength } = member;
  for (let i = 0; i < nameLength; i++) {
    bytes[at + i] = name[i];
  }
}

// Adds the member's entry to the table; a header past 4 GiB is found through a zip64 field.
function writeCentral(table) {
  const { nameLength, offset } = member;
  const far = offset >= zip64Marker.u32;
  const at = table.take(centralHeader.size + nameLength + (far ? zip64ExtraBytes : 0));
  const v = table.view;
  v.setUint32(at, centralHeader.signature, true);
  v.setUint16(at + centralHeader.versionMadeBy, versionMadeBy, true);
  v.setUint16(at + centralHeader.versionNeeded, far ? versionNeededZip64 : versionNeeded, true);
  writeShared(v, at, centralHeader);
  v.setUint16(at + centralHeader.extraLength, far ? zip64ExtraBytes : 0, true);
  v.setUint32(at + centralHeader.externalAttributes, unixMode * 0x10000, true);
  v.setUint32(at + centralHeader.localHeaderOffset, far ? zip64Marker.u32 : offset, true);
  copyName(table.bytes, at + centralHeader.size);
  if (far) {
    const extra = at + centralHeader.size + nameLength;
    v.setUint16(extra + extraField.id, zip64Extra.id, true);
    v.setUint16(extra + extraField.length, 8, true);
    v.setBigUint64(extra + extraField.header, BigInt(offset), true);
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
    v.setBigUint64(zip64EndRecord.recordSize, BigInt(zip64EndRecordSize), true);
    v.setUint16(zip64EndRecord.versionMadeBy, versionMadeBy, true);
    v.setUint16(zip64EndRecord.versionNeeded, versionNeededZip64, true);
    v.setBigUint64(zip64EndRecord.entriesOnDisk, BigInt(count), true);
    v.setBigUint64(zip64EndRecord.entries, BigInt(count), true);
    v.setBigUint64(zip64EndRecord.tableSize, BigInt(tableSize), true);
    v.setBigUint64(zip64EndRecord.tableOffset, BigInt(tableOffset), true);
    at = zip64EndRecord.size;
    v.setUint32(at, zip64Locator.signature, true);
    v.setBigUint64(at + zip64Locator.endRecordOffset, BigInt(tableOffset + tableSize), true);
    v.setUint32(at + zip64Locator.disks, disks, true);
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
    // The run of members that grows: its buffer, and where it starts and ends in it.
    this.buffer = null;
    this.start = 0;
    this.end = 0;
  }

  // A member from `start` to `end` in `buffer`, its header at its start.
  add(buffer, start, end) {
    if (buffer === this.buffer && start === this.end) {
      this.end = end;
      return;
    }
    this.endRun();
    this.buffer = buffer;
    this.start = start;
    this.end = end;
  }

  // A header of its own, in a buffer of its own.
  addHeader(header) {
    this.endRun();
    this.push(header);
  }

  push(part) {
    this.parts.push(part);
    this.partsBytes += part.length;
  }

  endRun() {
    if (this.buffer) {
      this.push(new Uint8Array(this.buffer, this.start, this.end - this.start));
      this.buffer = null;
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

// Views of the buffer the last member lay in: members lie side by side in a few buffers, and
// their headers are written there without a view for each.
class InPlace {
  constructor() {
    this.buffer = null;
    this.bytes = null;
    this.view = null;
  }

  of(buffer) {
    if (buffer !== this.buffer) {
      this.buffer = buffer;
      this.bytes = new Uint8Array(buffer);
      this.view = new DataView(buffer);
    }
    return this;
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
  const table = new Table();
  const pieces = new Pieces();
  const inPlace = new InPlace();
  let offset = 0;
  for (let i = 0; i < files.length; i++) {
    const { path, bytes, time, crc, headerRoom = 0 } = files[i];
    const encoded = encodeName(names.add(path), member.name);
    member.nameLength = Math.abs(encoded);
    member.flags = encoded < 0 ? memberFlags.utf8Name : 0;
    member.crc = crc ?? crc32(bytes);
    member.size = bytes.length;
    member.stamp = dosStamp(time ?? Date.now());
    member.offset = offset;
    const length = localHeader.size + member.nameLength;
    // The room kept for it fits the header unless the name was numbered as a repeat.
    if (headerRoom === length) {
      const { buffer, byteOffset } = bytes;
      const there = inPlace.of(buffer);
      writeLocal(there.view, there.bytes, byteOffset - length);
      pieces.add(buffer, byteOffset - length, byteOffset + bytes.length);
    } else {
      const header = new Uint8Array(length);
      writeLocal(new DataView(header.buffer), header, 0);
      pieces.addHeader(header);
      pieces.add(bytes.buffer, bytes.byteOffset, bytes.byteOffset + bytes.length);
    }
    writeCentral(table);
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
  return pieces.blob([...table.parts(), endRecords(files.length, table.size, offset)]);
}

export { makeZip };
