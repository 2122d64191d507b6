// Level packs in: zip archives read member by member, with fflate for the inflating.
//
// A pack is read by its table of contents (the central directory at its end), as `unzip` reads
// it, a prefix before the first member (a self-extracting archive's) included; each member is
// then found by its own header. A pack whose table is missing is read by walking its members'
// headers from the start. Either way, what does not add up (a pack that ends inside a member, a
// table that is missing or does not match the members) is reported with how many levels were
// recovered, and every member read whole still converts.
//
// What a pack may cost, whatever it claims: a member of up to `memberReadBytes` is inflated in
// one step into a buffer of the size its header states (one byte more, to catch a member that
// holds more than it says, after which the pack is read no further); a larger member only as
// far as its level needs; and a pack, with a pack inside it, no further than
// `maxInflatedBytes` and `maxMembers` in all. Overlapping members (one piece of data named by
// many headers) count once for each header, so they too cost no more than the cap.
import { Inflate, inflateSync } from 'fflate';
import { sliceMs, pieceBytes, yieldToBrowser, plural, concat } from './slices.mjs';
import {
  endRecord, zip64Locator, zip64EndRecord, centralHeader, localHeader, dataDescriptor, zip64Marker,
  memberFlags, methods, u16, u32, u64, zip64Field, withZip64,
} from './zip-format.mjs';

const limits = {
  // 50,000 ordinary levels are 87 MB; room for about 150,000.
  maxInflatedBytes: 256 * 1024 * 1024,
  maxMembers: 150000,
  memberReadBytes: pieceBytes,
  windowBytes: 4 * 1024 * 1024,
  inflatePieceBytes: 1024,
  // A member larger than this is inflated a slice at a time, so that the page keeps drawing.
  inflateInSlicesBytes: 1024 * 1024,
};

// Why not all of a pack was read.
const noticeKind = { damaged: 'damaged', cutOff: 'cut-off', stopped: 'stopped' };

// What became of one member: it has its row, or the pack is read no further.
const memberOutcome = { row: 'row', stop: 'stop' };
// What a header or an inflation can come to besides its result.
const mark = { cut: 'cut', tooLong: 'too-long' };

const reasons = {
  damagedArchive: 'This zip archive cannot be read: it is damaged, or not really a zip archive.',
  emptyArchive: 'This zip archive holds no files.',
  damagedMember: 'This file in the pack is damaged: it cannot be unpacked.',
  encryptedMember: 'This file in the pack is locked with a password: the page cannot unpack it.',
  unknownMethod: 'This file in the pack is packed in a way the page cannot unpack.',
  tooDeep: 'This is a zip archive inside a zip archive inside the pack: the page opens packs only one level deep.',
};

const signatures = {
  local: localHeader.signature, central: centralHeader.signature, end: endRecord.signature,
  descriptor: dataDescriptor.signature,
};

// Whether the first bytes of a file are those of a zip archive: a member's header, or the end
// of an empty archive.
function isZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b &&
    ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6));
}


const crcTable = new Int32Array(256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  crcTable[n] = c;
}
function crc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; i++) {
    c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ -1) >>> 0;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });
const latin1 = new TextDecoder('latin1');
function nameOf(bytes, flags) {
  try {
    return utf8.decode(bytes);
  } catch (error) {
    return (flags & memberFlags.utf8Name) ? new TextDecoder().decode(bytes) : latin1.decode(bytes);
  }
}

// The bytes of a pack, in memory or in a Blob read a window at a time, so that the members of
// a large pack cost one read per few megabytes.
function sourceOf(data) {
  if (data instanceof Uint8Array) {
    return { size: data.length, read: async (at, length) => data.subarray(at, at + length) };
  }
  let window = new Uint8Array(0);
  let windowStart = 0;
  return {
    size: data.size,
    async read(at, length) {
      if (at < windowStart || at + length > windowStart + window.length) {
        const size = Math.max(length, limits.windowBytes);
        window = new Uint8Array(await data.slice(at, at + size).arrayBuffer());
        windowStart = at;
      }
      return window.subarray(at - windowStart, at - windowStart + length);
    },
  };
}

// Where the end record of the pack lies, and what it says, from the zip64 end record where it
// has one: { at, entries, size, offset, tableEnd } with `tableEnd` where the table must end
// (the zip64 end record's start, or the end record's); null if there is none.
async function findEnd(source) {
  const tailSize = Math.min(source.size, endRecord.size + endRecord.maxCommentLength + zip64Locator.size + zip64EndRecord.size);
  const tailStart = source.size - tailSize;
  const tail = await source.read(tailStart, tailSize);
  for (let i = tail.length - endRecord.size; i >= 0; i--) {
    if (u32(tail, i) !== endRecord.signature ||
        i + endRecord.size + u16(tail, i + endRecord.commentLength) > tail.length) {
      continue;
    }
    const end = {
      at: tailStart + i,
      entries: u16(tail, i + endRecord.entries),
      size: u32(tail, i + endRecord.tableSize),
      offset: u32(tail, i + endRecord.tableOffset),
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
          break;
        }
      }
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
  if (prefix < 0 || end.entries === zip64Marker.u16 || end.offset === zip64Marker.u32) {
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
    const entry = withZip64({
      name: nameOf(table.subarray(at + c.size, extraStart), flags),
      flags,
      method: u16(table, at + c.method),
      crc: u32(table, at + c.crc),
      compressedSize: u32(table, at + c.compressedSize),
      uncompressedSize: u32(table, at + c.uncompressedSize),
      localHeaderOffset: u32(table, at + c.localHeaderOffset),
    }, table.subarray(extraStart, extraStart + u16(table, at + c.extraLength)));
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
  return read === end.entries ? { entries, prefix, repeats } : null;
}

// A member's header at `at`: its name, and where its data starts. Null if there is none there,
// `mark.cut` if the pack ends inside it.
async function readHeader(source, at) {
  const l = localHeader;
  if (at + l.size > source.size) {
    // Cut inside a member's header only if what is left begins as one does: fewer bytes than
    // a signature tell nothing.
    return at + 4 <= source.size && u32(await source.read(at, 4), 0) === l.signature ? mark.cut : null;
  }
  const fixed = await source.read(at, l.size);
  if (u32(fixed, 0) !== l.signature) {
    return null;
  }
  const nameLength = u16(fixed, l.nameLength);
  const extraLength = u16(fixed, l.extraLength);
  const dataStart = at + l.size + nameLength + extraLength;
  if (dataStart > source.size) {
    return mark.cut;
  }
  const flags = u16(fixed, l.flags);
  const extra = await source.read(at + l.size + nameLength, extraLength);
  const header = withZip64({
    name: nameOf(await source.read(at + l.size, nameLength), flags),
    flags,
    method: u16(fixed, l.method),
    crc: u32(fixed, l.crc),
    compressedSize: u32(fixed, l.compressedSize),
    uncompressedSize: u32(fixed, l.uncompressedSize),
    dataStart,
    zip64: zip64Field(extra) !== null,
  }, extra);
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

// Inflates `data` into a buffer of `size` bytes: the bytes, null if the data is damaged,
// `mark.tooLong` if it holds more than `size`, or `memberOutcome.stop` if asked to stop. A small member is
// inflated in one step; a large one (a pack inside the pack) a slice at a time, the browser
// drawing in between, and `shouldStop` asked after each slice.
async function inflateExact(data, size, state, options) {
  const out = new Uint8Array(size + 1);
  if (size <= limits.inflateInSlicesBytes) {
    let got;
    try {
      got = inflateSync(data, { out });
    } catch (error) {
      return null;
    }
    if (got.length > size) {
      return mark.tooLong;
    }
    return got.length === size ? out.subarray(0, size) : null;
  }
  let got = 0;
  const inflate = new Inflate((piece) => {
    if (got + piece.length <= size) {
      out.set(piece, got);
    }
    got += piece.length;
  });
  try {
    for (let at = 0; at < data.length && got <= size; at += limits.inflatePieceBytes) {
      inflate.push(data.subarray(at, at + limits.inflatePieceBytes), at + limits.inflatePieceBytes >= data.length);
      if (Date.now() - state.sliceStart > sliceMs) {
        await nextSlice(state, options);
        if (options.shouldStop?.()) {
          return memberOutcome.stop;
        }
      }
    }
  } catch (error) {
    return got > size ? mark.tooLong : null;
  }
  if (got > size) {
    return mark.tooLong;
  }
  return got === size ? out.subarray(0, size) : null;
}

// Lets the browser draw, after telling how far the pack has been read.
async function nextSlice(state, options) {
  options.onProgress?.(state.levels, state.total);
  await yieldToBrowser();
  state.sliceStart = Date.now();
}

// Inflates deflated `data` a small piece at a time, handing each inflated piece to
// `take(piece)`, until `take` returns true; resolves to false if the data is damaged.
function inflateUntil(data, take) {
  let stopped = false;
  let damaged = false;
  const inflate = new Inflate((piece) => {
    if (!stopped && piece.length > 0) {
      stopped = take(piece);
    }
  });
  try {
    for (let at = 0; !stopped && at < data.length; at += limits.inflatePieceBytes) {
      inflate.push(data.subarray(at, at + limits.inflatePieceBytes), at + limits.inflatePieceBytes >= data.length);
    }
  } catch (error) {
    damaged = !stopped;
  }
  return !damaged;
}

// The same, a slice at a time: after each slice the browser draws and `shouldStop` is asked.
// Resolves to `memberOutcome.stop` when asked to stop, else as `inflateUntil`.
async function inflateInSlices(data, take, state, options) {
  let stopped = false;
  const inflate = new Inflate((piece) => {
    if (!stopped && piece.length > 0) {
      stopped = take(piece);
    }
  });
  try {
    for (let at = 0; !stopped && at < data.length; at += limits.inflatePieceBytes) {
      inflate.push(data.subarray(at, at + limits.inflatePieceBytes), at + limits.inflatePieceBytes >= data.length);
      if (!stopped && Date.now() - state.sliceStart > sliceMs) {
        await nextSlice(state, options);
        if (options.shouldStop?.()) {
          return memberOutcome.stop;
        }
      }
    }
  } catch (error) {
    return stopped;
  }
  return true;
}

// Reads the pack `data` (a Blob or bytes) and hands each member that is a file to
// `options.onMember(path, result, trail)`: its path in its archive, what `options.convert`
// (`converter.convertBytes`) or `options.reader` (`begin`, `feed`, `finish`, for a member too
// large to inflate whole) made of it, and the names of the packs inside the pack it is in.
// `options.shouldStop()` is asked between slices of work, `options.onProgress(levels, files)`
// told after each (`files` in the pack's table, when it has one). Folders are skipped.
// `options.status` is the converter's statuses, by name (converter.mjs).
//
// Resolves to { reason, notice, levels, lost, lostUncertain, repeats }: `reason` when the pack
// as a whole cannot be read (nothing else then); else `notice` ('damaged', 'cut-off' or
// 'stopped', with `why`, and `trail` for a pack inside it) when not all of it was read;
// `levels` converted; files `lost`, exactly where the tables tell, and `lostUncertain` where a
// table is gone and more may have been lost than can be counted; `repeats`, the entries of a
// table that name a member it names already.
async function readPack(data, options) {
  const state = {
    inflated: 0,
    members: 0,
    levels: 0,
    lost: 0,
    lostUncertain: false,
    repeats: 0,
    sliceStart: Date.now(),
    notice: null,
    total: null,
  };
  const top = await readArchive(sourceOf(data), options, state, []);
  if (top.reason) {
    return { reason: top.reason, notice: null, levels: 0, lost: 0, lostUncertain: false, repeats: 0 };
  }
  const { notice: n, levels, lost, lostUncertain, repeats } = state;
  return { reason: null, notice: n, levels, lost, lostUncertain, repeats };
}

// Says why not all of the pack was read, the first reason found, and in which pack.
function notice(state, kind, why, trail = []) {
  if (!state.notice) {
    state.notice = { kind, why, trail };
  }
}


// What became of a pack that was not read whole, in a player's words.
function noticeText(result) {
  const { notice: n, levels, lost, lostUncertain, repeats } = result;
  const words = [];
  if (n && n.kind === noticeKind.damaged) {
    const which = n.trail.length > 0 ? 'The pack ' + n.trail.join(' › ') + ' inside this pack is' : 'This pack is';
    let text = which + ' damaged (' + n.why + '): ' + plural(levels, 'level was', 'levels were') + ' recovered';
    if (lostUncertain) {
      text += '. The rest of this pack is missing, so how many files it held cannot be told.';
    } else {
      text += lost > 0 ? ', and ' + plural(lost, 'file is', 'files are') + ' lost.' : '.';
    }
    words.push(text);
  } else if (n && n.kind === noticeKind.cutOff) {
    words.push('This pack is larger than the page can open: the first ' + plural(levels, 'level is', 'levels are') + ' listed.');
  } else if (n) {
    words.push('Stopped: the first ' + plural(levels, 'level', 'levels') + ' of this pack ' +
      (levels === 1 ? 'is' : 'are') + ' listed.');
  }
  if (repeats > 0) {
    words.push('Its table of contents names ' + plural(repeats, 'file', 'files') +
      ' more than once: each is listed once.');
  }
  return words.join(' ');
}

// One archive, the pack itself or a pack inside it (`trail` names the packs it is in).
async function readArchive(source, options, state, trail) {
  const end = source.size >= endRecord.size ? await findEnd(source) : null;
  const directory = end ? await readDirectory(source, end) : null;
  if (directory) {
    return readByTable(source, directory, options, state, trail);
  }
  return readByHeaders(source, end, options, state, trail);
}

// An archive whose table of contents is whole: each member where the table says, and every
// file the table names that gets no row counted as lost.
async function readByTable(source, directory, options, state, trail) {
  const { entries } = directory;
  state.repeats += directory.repeats;
  if (trail.length === 0) {
    state.total = countFiles(entries, 0);
  }
  let files = 0;
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (isFolder(entry.name)) {
      continue;
    }
    const header = await readHeader(source, entry.header);
    if (header === null || header === mark.cut) {
      // The table names a member the pack does not hold where it says.
      notice(state, noticeKind.damaged, header === mark.cut ? 'it ends in the middle of a file'
        : 'its table of contents does not match its files', trail);
      state.lost += countFiles(entries, i);
      break;
    }
    if (header.name !== entry.name) {
      notice(state, noticeKind.damaged, 'its table of contents does not match its files', trail);
    }
    const outcome = await readMember(source, { ...entry, dataStart: header.dataStart }, options, state, trail);
    if (outcome === memberOutcome.stop) {
      if (state.notice && state.notice.kind === noticeKind.damaged) {
        state.lost += countFiles(entries, i);
      }
      break;
    }
    files++;
  }
  if (files === 0 && !state.notice) {
    return { reason: countFiles(entries, 0) === 0 ? reasons.emptyArchive : reasons.damagedArchive };
  }
  return {};
}

// An archive whose table of contents is gone: its members' own headers, from the first. How
// many files followed the last one found cannot be known.
async function readByHeaders(source, end, options, state, trail) {
  let at = await findSignature(source, 0, [signatures.local]);
  if (at < 0) {
    return { reason: end && end.entries === 0 ? reasons.emptyArchive : reasons.damagedArchive };
  }
  state.lostUncertain = true;
  let found = 0;
  for (;;) {
    const header = await readHeader(source, at);
    if (header === mark.cut) {
      state.lost++;
      notice(state, noticeKind.damaged, 'it ends in the middle of a file', trail);
      break;
    }
    if (header === null) {
      break;
    }
    found++;
    const member = { ...header };
    let next = header.dataStart + header.compressedSize;
    if ((header.flags & memberFlags.dataDescriptor) !== 0) {
      next = await measureStreamed(source, member);
    }
    if (isFolder(header.name)) {
      at = next;
      continue;
    }
    if (await readMember(source, member, options, state, trail) === memberOutcome.stop) {
      if (state.notice && state.notice.kind === noticeKind.damaged) {
        state.lost++;
      }
      break;
    }
    at = next;
  }
  if (found === 0) {
    return { reason: reasons.damagedArchive };
  }
  notice(state, noticeKind.damaged, 'its table of contents is missing', trail);
  return {};
}

// A member written as a stream, its sizes after its data: its end is where the next record
// starts, and its sizes are the data descriptor's when it has one. Sets them on `member`, and
// returns where the next record starts.
async function measureStreamed(source, member) {
  const after = await findSignature(source, member.dataStart,
    [signatures.descriptor, signatures.local, signatures.central]);
  const dataEnd = after < 0 ? source.size : after;
  let next = dataEnd;
  member.crc = null;
  const descriptorSize = member.zip64 ? dataDescriptor.zip64Size : dataDescriptor.size;
  if (after >= 0 && after + descriptorSize <= source.size &&
      u32(await source.read(after, 4), 0) === signatures.descriptor) {
    const descriptor = await source.read(after, descriptorSize);
    member.crc = u32(descriptor, dataDescriptor.crc);
    // The sizes follow the checksum: compressed, then uncompressed.
    member.size = member.zip64 ? u64(descriptor, dataDescriptor.crc + 12) : u32(descriptor, dataDescriptor.crc + 8);
    next = after + descriptorSize;
  } else {
    member.size = limits.memberReadBytes;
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

// One member: returns `memberOutcome.row` once it has its row, `memberOutcome.stop` when the
// pack is read no further (the
// member then has no row).
async function readMember(source, member, options, state, trail) {
  if (Date.now() - state.sliceStart > sliceMs) {
    await nextSlice(state, options);
  }
  if (options.shouldStop?.()) {
    notice(state, noticeKind.stopped);
    return memberOutcome.stop;
  }
  if (state.members >= limits.maxMembers) {
    notice(state, noticeKind.cutOff);
    return memberOutcome.stop;
  }
  const row = (result) => {
    state.levels += result.status === options.status.converted ? 1 : 0;
    options.onMember(member.name, result, trail);
    return memberOutcome.row;
  };
  const refused = (reason) => row({ status: options.status.unreadableMember, reason });
  if (member.dataStart + member.compressedSize > source.size) {
    notice(state, noticeKind.damaged, 'it ends in the middle of a file', trail);
    return memberOutcome.stop;
  }
  state.members++;
  if ((member.flags & memberFlags.encrypted) !== 0) {
    return refused(reasons.encryptedMember);
  }
  if (member.method !== methods.stored && member.method !== methods.deflated) {
    return refused(reasons.unknownMethod);
  }
  const data = await source.read(member.dataStart, member.compressedSize);

  // The whole member, within the cap: its bytes, or what became of it.
  const readWhole = async () => {
    if (state.inflated + member.size > limits.maxInflatedBytes) {
      state.members--;
      notice(state, noticeKind.cutOff);
      return memberOutcome.stop;
    }
    state.inflated += member.size;
    let bytes;
    if (member.method === methods.stored) {
      bytes = member.sizeUnknown || data.length === member.size ? data : null;
    } else if (member.sizeUnknown) {
      bytes = inflateUnknown(data);
    } else {
      bytes = await inflateExact(data, member.size, state, options);
    }
    if (bytes === memberOutcome.stop) {
      notice(state, noticeKind.stopped);
      return memberOutcome.stop;
    }
    if (bytes === mark.tooLong) {
      // It holds more than it says: a pack made to cost more than it shows. No further.
      notice(state, noticeKind.damaged, 'a file in it holds more than it says', trail);
      return memberOutcome.stop;
    }
    if (bytes === null || (member.crc !== null && member.crc !== undefined && crc32(bytes) !== member.crc)) {
      return refused(reasons.damagedMember);
    }
    return bytes;
  };

  if (member.size <= limits.memberReadBytes) {
    const bytes = await readWhole();
    if (!(bytes instanceof Uint8Array)) {
      return bytes;
    }
    return isZip(bytes) ? inner(bytes) : row(options.convert(bytes));
  }

  // Larger than a level with room to spare: a pack inside the pack, or read only as far as
  // its level needs.
  const head = member.method === methods.stored ? data.subarray(0, 4) : firstBytes(data, 4);
  if (head && isZip(head)) {
    const bytes = await readWhole();
    return bytes instanceof Uint8Array ? inner(bytes) : bytes;
  }
  const reader = options.reader;
  reader.begin();
  let overCap = false;
  const take = (piece) => {
    const room = limits.maxInflatedBytes - state.inflated;
    const used = piece.subarray(0, Math.max(0, room));
    state.inflated += used.length;
    if (used.length < piece.length) {
      overCap = true;
    }
    return reader.feed(used) || overCap;
  };
  let whole = true;
  if (member.method === methods.stored) {
    for (let at = 0; at < data.length && !take(data.subarray(at, at + limits.memberReadBytes));) {
      at += limits.memberReadBytes;
      if (Date.now() - state.sliceStart > sliceMs) {
        await nextSlice(state, options);
        if (options.shouldStop?.()) {
          whole = memberOutcome.stop;
          break;
        }
      }
    }
  } else {
    whole = await inflateInSlices(data, take, state, options);
  }
  if (whole === memberOutcome.stop) {
    notice(state, noticeKind.stopped);
    return memberOutcome.stop;
  }
  if (overCap) {
    notice(state, noticeKind.cutOff);
    return memberOutcome.stop;
  }
  return row(whole ? reader.finish() : { status: options.status.unreadableMember, reason: reasons.damagedMember });

  async function inner(bytes) {
    if (trail.length > 0) {
      return refused(reasons.tooDeep);
    }
    const innerResult = await readArchive(sourceOf(bytes), options, state, [member.name]);
    if (innerResult.reason) {
      return refused(innerResult.reason);
    }
    return memberOutcome.row;
  }
}

// The first `count` bytes deflated `data` inflates to; null if it is damaged.
function firstBytes(data, count) {
  const head = [];
  const fine = inflateUntil(data, (piece) => {
    head.push(...piece.subarray(0, count - head.length));
    return head.length >= count;
  });
  return fine || head.length >= count ? Uint8Array.from(head) : null;
}

// A member whose size the pack does not say (its table missing): inflated to at most
// `memberReadBytes`.
function inflateUnknown(data) {
  const pieces = [];
  let total = 0;
  const fine = inflateUntil(data, (piece) => {
    pieces.push(piece.slice(0, limits.memberReadBytes - total));
    total += pieces[pieces.length - 1].length;
    return total >= limits.memberReadBytes;
  });
  if (!fine) {
    return null;
  }
  return concat(pieces);
}

export { isZip, hasZipEnd, readPack, noticeText, noticeKind, limits, reasons, crc32 };
