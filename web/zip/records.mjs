// The records of a zip archive, as the pack reader reads them and "Download all" writes them: one
// name per offset, length and magic value, the offsets counted from the start of the record. Every number is stored low byte
// first. A zip64 archive keeps the numbers too large for the classic records in records and
// extra fields of its own, and writes 0xFFFF or 0xFFFFFFFF where the classic record had them.

/// The end of central directory record: the last record of every archive.
const endRecord = {
  signature: 0x06054b50,
  size: 22,
  entriesOnDisk: 8, // u16, entries on this disk (the only one)
  entries: 10, // u16, entries in the whole table
  tableSize: 12, // u32
  tableOffset: 16, // u32, where the table starts, counted from the archive's start
  commentLength: 20, // u16, the comment that ends the archive
  maxCommentLength: 0xffff,
};

/// The zip64 end of central directory locator, right before the end record.
const zip64Locator = {
  signature: 0x07064b50,
  size: 20,
  endRecordOffset: 8, // u64, where the zip64 end record starts
  disks: 16, // u32, disks in all: 1
};

/// The zip64 end of central directory record, before the locator.
const zip64EndRecord = {
  signature: 0x06064b50,
  size: 56,
  recordSize: 4, // u64, the record's length after this field and the signature: 44
  versionMadeBy: 12, // u16
  versionNeeded: 14, // u16
  entriesOnDisk: 24, // u64
  entries: 32, // u64
  tableSize: 40, // u64
  tableOffset: 48, // u64
};

/// A member's entry in the table of contents (central directory).
const centralHeader = {
  signature: 0x02014b50,
  size: 46,
  versionMadeBy: 4,
  versionNeeded: 6,
  flags: 8,
  method: 10,
  modifiedTime: 12, // u16 MS-DOS time, then u16 date
  crc: 16,
  compressedSize: 20, // u32
  uncompressedSize: 24, // u32
  nameLength: 28,
  extraLength: 30,
  commentLength: 32,
  externalAttributes: 38, // u32: on a Unix host, the file's mode in the high 16 bits
  localHeaderOffset: 42, // u32
};

/// A member's own header, before its data.
const localHeader = {
  signature: 0x04034b50,
  size: 30,
  versionNeeded: 4,
  flags: 6,
  method: 8,
  modifiedTime: 10, // u16 MS-DOS time, then u16 date
  crc: 14,
  compressedSize: 18, // u32
  uncompressedSize: 22, // u32
  nameLength: 26,
  extraLength: 28,
};

/// The sizes of a member written as a stream, after its data: the signature is optional, and
/// a zip64 member's sizes are 8 bytes each.
const dataDescriptor = {
  signature: 0x08074b50,
  crc: 4, // after the signature
  size: 16, // with the signature, 4-byte sizes
  zip64Size: 24, // with the signature, 8-byte sizes
};

/// An extra field: a 2-byte id and a 2-byte length, then its data.
const extraField = { header: 4, id: 0, length: 2 };

/// The zip64 extra field: the 8-byte values of the fields its record marks 0xFFFFFFFF, in
/// this order, only those.
const zip64Extra = { id: 0x0001, order: ['uncompressedSize', 'compressedSize', 'localHeaderOffset'] };

/// Info-ZIP's Unicode Path extra field: a member's name in UTF-8 beside the one its record
/// holds in another code page, valid while that one's CRC-32 is the one it states.
const unicodePathExtra = { id: 0x7075, version: 0, nameCrc: 1, name: 5, knownVersion: 1 };

/// A classic field that says "see the zip64 record".
const zip64Marker = { u16: 0xffff, u32: 0xffffffff };

/// Bits of a member's flags.
const memberFlags = { encrypted: 0x0001, dataDescriptor: 0x0008, utf8Name: 0x0800 };

/// The ways of packing a member the page unpacks.
const methods = { stored: 0, deflated: 8 };

const u16 = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);
const u32 = (bytes, at) => (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
// Exact up to 2^53, far past any archive a page opens.
const u64 = (bytes, at) => u32(bytes, at) + u32(bytes, at + 4) * 2 ** 32;

// The data of the extra field `id` among `extra`, or null.
function extraFieldOf(extra, id) {
  for (let at = 0; at + extraField.header <= extra.length;) {
    const length = u16(extra, at + extraField.length);
    if (u16(extra, at + extraField.id) === id) {
      return extra.subarray(at + extraField.header, at + extraField.header + length);
    }
    at += extraField.header + length;
  }
  return null;
}

// The data of the zip64 extra field among `extra`, or null.
const zip64Field = (extra) => extraFieldOf(extra, zip64Extra.id);

// `fields` (an object holding `zip64Extra.order`'s fields) with each one marked 0xFFFFFFFF
// replaced by its value in the zip64 extra field among `extra`, where there is one.
function withZip64(fields, extra) {
  const zip64 = zip64Field(extra);
  if (!zip64) {
    return fields;
  }
  let at = 0;
  for (const name of zip64Extra.order) {
    if (name in fields && fields[name] === zip64Marker.u32) {
      if (at + 8 > zip64.length) {
        // Too short for a value it must hold: the member's sizes cannot be trusted.
        fields.zip64Short = true;
        return fields;
      }
      fields[name] = u64(zip64, at);
      at += 8;
    }
  }
  return fields;
}

export {
  endRecord,
  zip64Locator,
  zip64EndRecord,
  centralHeader,
  localHeader,
  dataDescriptor,
  zip64Marker,
  extraField,
  zip64Extra,
  memberFlags,
  methods,
  u16,
  u32,
  u64,
  zip64Field,
  extraFieldOf,
  unicodePathExtra,
  withZip64,
};
