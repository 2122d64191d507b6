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
import { yieldToBrowser } from './yield.mjs';

const limits = {
  // 50,000 ordinary levels are 87 MB; room for about 150,000.
  maxInflatedBytes: 256 * 1024 * 1024,
  maxMembers: 150000,
  memberReadBytes: 64 * 1024,
  windowBytes: 4 * 1024 * 1024,
  inflatePieceBytes: 1024,
  // How long the page works between two moments it gives the browser to draw.
  sliceMs: 12,
};

const reasons = {
  damagedArchive: 'This zip archive cannot be read: it is damaged, or not really a zip archive.',
  emptyArchive: 'This zip archive holds no files.',
  damagedMember: 'This file in the pack is damaged: it cannot be unpacked.',
  encryptedMember: 'This file in the pack is locked with a password: the page cannot unpack it.',
  unknownMethod: 'This file in the pack is packed in a way the page cannot unpack.',
  tooDeep: 'This is a zip archive inside a zip archive inside the pack: the page opens packs only one level deep.',
};

const signatures = { local: 0x04034b50, central: 0x02014b50, end: 0x06054b50, descriptor: 0x08074b50 };

// Whether the first bytes of a file are those of a zip archive: a member's header, or the end
// of an empty archive.
function isZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b &&
    ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6));
}

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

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
    return (flags & 0x800) ? new TextDecoder().decode(bytes) : latin1.decode(bytes);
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

// Where the end record of the pack lies, and what it says; null if there is none.
async function findEnd(source) {
  const tailSize = Math.min(source.size, 22 + 65535);
  const tail = await source.read(source.size - tailSize, tailSize);
  for (let i = tail.length - 22; i >= 0; i--) {
    if (u32(tail, i) === signatures.end && i + 22 + u16(tail, i + 20) <= tail.length) {
      return {
        at: source.size - tailSize + i,
        entries: u16(tail, i + 10),
        size: u32(tail, i + 12),
        offset: u32(tail, i + 16),
      };
    }
  }
  return null;
}

// Whether bytes that do not start like a zip archive end like one that has a prefix (a
// self-extracting archive's program, say).
async function hasZipEnd(data) {
  const source = sourceOf(data);
  const end = source.size >= 22 ? await findEnd(source) : null;
  return !!end && end.entries > 0 && end.offset + end.size <= end.at;
}

// The table of contents: every member's name, method, sizes, checksum and header offset,
// shifted by any prefix. Null when the table is missing or cannot be read.
async function readDirectory(source, end) {
  const prefix = end.at - end.offset - end.size;
  if (prefix < 0 || end.entries === 0xffff || end.offset === 0xffffffff) {
    return null;
  }
  const table = await source.read(end.offset + prefix, end.size);
  const entries = [];
  let sliceStart = Date.now();
  for (let at = 0; at + 46 <= table.length && u32(table, at) === signatures.central;) {
    // A table of 50,000 entries takes a while: the browser draws in between.
    if ((entries.length & 1023) === 0 && Date.now() - sliceStart > limits.sliceMs) {
      await yieldToBrowser();
      sliceStart = Date.now();
    }
    const nameLength = u16(table, at + 28);
    const next = at + 46 + nameLength + u16(table, at + 30) + u16(table, at + 32);
    if (next > table.length) {
      return null;
    }
    const flags = u16(table, at + 8);
    entries.push({
      name: nameOf(table.subarray(at + 46, at + 46 + nameLength), flags),
      flags,
      method: u16(table, at + 10),
      crc: u32(table, at + 16),
      compressedSize: u32(table, at + 20),
      size: u32(table, at + 24),
      header: u32(table, at + 42) + prefix,
    });
    at = next;
  }
  return entries.length === end.entries ? { entries, prefix } : null;
}

// A member's header at `at`: its name, and where its data starts. Null if there is none there,
// 'cut' if the pack ends inside it.
async function readHeader(source, at) {
  if (at + 30 > source.size) {
    return at < source.size ? 'cut' : null;
  }
  const fixed = await source.read(at, 30);
  if (u32(fixed, 0) !== signatures.local) {
    return null;
  }
  const nameLength = u16(fixed, 26);
  const dataStart = at + 30 + nameLength + u16(fixed, 28);
  if (dataStart > source.size) {
    return 'cut';
  }
  const flags = u16(fixed, 6);
  return {
    name: nameOf(await source.read(at + 30, nameLength), flags),
    flags,
    method: u16(fixed, 8),
    crc: u32(fixed, 14),
    compressedSize: u32(fixed, 18),
    size: u32(fixed, 22),
    dataStart,
  };
}

// The next of the given signatures at or after `from`; -1 if none.
async function findSignature(source, from, wanted) {
  const step = 64 * 1024;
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

// Inflates `data` in one step into a buffer of `size` bytes: the bytes, null if the data is
// damaged, or 'too-long' if it holds more than `size`.
function inflateExact(data, size) {
  const out = new Uint8Array(size + 1);
  let got;
  try {
    got = inflateSync(data, { out });
  } catch (error) {
    return null;
  }
  if (got.length > size) {
    return 'too-long';
  }
  return got.length === size ? out.subarray(0, size) : null;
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

// Reads the pack `data` (a Blob or bytes) and hands each member that is a file to
// `options.onMember(path, result, trail)`: its path in its archive, what `options.convert`
// (`converter.convertBytes`) or `options.reader` (`begin`, `feed`, `finish`, for a member too
// large to inflate whole) made of it, and the names of the packs inside the pack it is in.
// `options.shouldStop()` is asked between slices of work, `options.onProgress(levels, files)`
// told after each (`files` in the pack's table, when it has one). Folders are skipped.
//
// Resolves to { reason, notice, levels, lost }: `reason` when the pack as a whole cannot be
// read (nothing else then); else `notice` ('damaged', 'cut-off' or 'stopped', with `text` in a
// player's words) when not all of it was read; `levels` converted and files `lost`.
async function readPack(data, options) {
  const state = {
    inflated: 0,
    members: 0,
    levels: 0,
    lost: 0,
    sliceStart: Date.now(),
    notice: null,
    total: null,
  };
  const top = await readArchive(sourceOf(data), options, state, []);
  if (top.reason) {
    return { reason: top.reason, notice: null, levels: 0, lost: 0 };
  }
  return { reason: null, notice: state.notice, levels: state.levels, lost: state.lost };
}

// Says why not all of the pack was read, the first reason found.
function notice(state, kind, why) {
  if (!state.notice) {
    state.notice = { kind, why };
  }
}

function noticeText(result) {
  const { notice: n, levels, lost } = result;
  if (!n) {
    return '';
  }
  const plural = (count, one, many) => count.toLocaleString('en') + ' ' + (count === 1 ? one : many);
  if (n.kind === 'damaged') {
    return 'This pack is damaged (' + n.why + '): ' + plural(levels, 'level was', 'levels were') +
      ' recovered' + (lost > 0 ? ', and ' + plural(lost, 'file is', 'files are') + ' lost.' : '.');
  }
  if (n.kind === 'cut-off') {
    return 'This pack is larger than the page can open: the first ' + plural(levels, 'level is', 'levels are') + ' listed.';
  }
  return 'Stopped: the first ' + plural(levels, 'level', 'levels') + ' of this pack ' +
    (levels === 1 ? 'is' : 'are') + ' listed.';
}

// One archive, the pack itself or a pack inside it (`trail` names the packs it is in).
async function readArchive(source, options, state, trail) {
  const end = source.size >= 22 ? await findEnd(source) : null;
  const directory = end ? await readDirectory(source, end) : null;
  let files = 0;
  const visit = async (member) => {
    const outcome = await readMember(source, member, options, state, trail);
    files += outcome === 'file' ? 1 : 0;
    return outcome;
  };

  if (directory) {
    if (trail.length === 0) {
      state.total = countFiles(directory.entries, 0);
    }
    for (let i = 0; i < directory.entries.length; i++) {
      const entry = directory.entries[i];
      if (isFolder(entry.name)) {
        continue;
      }
      const header = await readHeader(source, entry.header);
      if (header === null || header === 'cut') {
        // The table names a member the pack does not hold where it says.
        notice(state, 'damaged', header === 'cut' ? 'it ends in the middle of a file'
          : 'its table of contents does not match its files');
        state.lost += countFiles(directory.entries, i);
        break;
      }
      if (header.name !== entry.name) {
        notice(state, 'damaged', 'its table of contents does not match its files');
      }
      const outcome = await visit({ ...entry, dataStart: header.dataStart });
      if (outcome === 'stop') {
        if (state.notice && state.notice.kind === 'damaged') {
          state.lost += countFiles(directory.entries, i + 1);
        }
        break;
      }
    }
    if (files === 0 && !state.notice) {
      return { reason: countFiles(directory.entries, 0) === 0 ? reasons.emptyArchive : reasons.damagedArchive };
    }
    return {};
  }

  // No table: the members' own headers, from the first.
  let at = await findSignature(source, 0, [signatures.local]);
  if (at < 0) {
    return { reason: end && end.entries === 0 ? reasons.emptyArchive : reasons.damagedArchive };
  }
  let found = 0;
  for (;;) {
    const header = await readHeader(source, at);
    if (header === 'cut') {
      state.lost++;
      notice(state, 'damaged', 'it ends in the middle of a file');
      break;
    }
    if (header === null) {
      break;
    }
    found++;
    let dataEnd = header.dataStart + header.compressedSize;
    let next = dataEnd;
    const member = { ...header };
    if ((header.flags & 8) !== 0) {
      // Sizes after the data: its end is where the next record starts.
      const after = await findSignature(source, header.dataStart,
        [signatures.descriptor, signatures.local, signatures.central]);
      dataEnd = after < 0 ? source.size : after;
      next = dataEnd;
      member.crc = null;
      if (after >= 0 && u32(await source.read(after, 4), 0) === signatures.descriptor && after + 16 <= source.size) {
        const descriptor = await source.read(after, 16);
        member.crc = u32(descriptor, 4);
        member.size = u32(descriptor, 12);
        next = after + 16;
      } else {
        member.size = limits.memberReadBytes;
        member.sizeUnknown = true;
      }
      member.compressedSize = dataEnd - header.dataStart;
    }
    if (isFolder(header.name)) {
      at = next;
      continue;
    }
    const outcome = await visit(member);
    if (outcome === 'stop') {
      break;
    }
    at = next;
  }
  if (found === 0) {
    return { reason: reasons.damagedArchive };
  }
  notice(state, 'damaged', 'its table of contents is missing');
  return {};
}

const isFolder = (name) => name.endsWith('/') || name.endsWith('\\');

function countFiles(entries, from) {
  let n = 0;
  for (let i = from; i < entries.length; i++) {
    n += isFolder(entries[i].name) ? 0 : 1;
  }
  return n;
}

// One member: returns 'file' once it has its row, 'stop' when the pack is read no further.
async function readMember(source, member, options, state, trail) {
  if (Date.now() - state.sliceStart > limits.sliceMs) {
    options.onProgress?.(state.levels, state.total);
    await yieldToBrowser();
    state.sliceStart = Date.now();
  }
  if (options.shouldStop?.()) {
    notice(state, 'stopped');
    return 'stop';
  }
  if (state.members >= limits.maxMembers) {
    notice(state, 'cut-off');
    return 'stop';
  }
  const row = (result) => {
    state.levels += result.status === 'converted' ? 1 : 0;
    options.onMember(member.name, result, trail);
    return 'file';
  };
  const refused = (reason) => row({ status: 'unreadable-member', reason });
  if (member.dataStart + member.compressedSize > source.size) {
    state.lost++;
    notice(state, 'damaged', 'it ends in the middle of a file');
    return 'stop';
  }
  state.members++;
  if ((member.flags & 1) !== 0) {
    return refused(reasons.encryptedMember);
  }
  if (member.method !== 0 && member.method !== 8) {
    return refused(reasons.unknownMethod);
  }
  const data = await source.read(member.dataStart, member.compressedSize);

  // The whole member in one step, within the cap: its bytes, or what became of it.
  const readWhole = () => {
    if (state.inflated + member.size > limits.maxInflatedBytes) {
      state.members--;
      notice(state, 'cut-off');
      return 'stop';
    }
    state.inflated += member.size;
    let bytes;
    if (member.method === 0) {
      bytes = member.sizeUnknown || data.length === member.size ? data : null;
    } else if (member.sizeUnknown) {
      bytes = inflateUnknown(data);
    } else {
      bytes = inflateExact(data, member.size);
    }
    if (bytes === 'too-long') {
      // It holds more than it says: a pack made to cost more than it shows. No further.
      notice(state, 'damaged', 'a file in it holds more than it says');
      return 'stop';
    }
    if (bytes === null || (member.crc !== null && member.crc !== undefined && crc32(bytes) !== member.crc)) {
      return refused(reasons.damagedMember);
    }
    return bytes;
  };

  if (member.size <= limits.memberReadBytes) {
    const bytes = readWhole();
    if (!(bytes instanceof Uint8Array)) {
      return bytes;
    }
    return isZip(bytes) ? inner(bytes) : row(options.convert(bytes));
  }

  // Larger than a level with room to spare: a pack inside the pack, or read only as far as
  // its level needs.
  const head = member.method === 0 ? data.subarray(0, 4) : firstBytes(data, 4);
  if (head && isZip(head)) {
    const bytes = readWhole();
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
  if (member.method === 0) {
    for (let at = 0; at < data.length && !take(data.subarray(at, at + limits.memberReadBytes));) {
      at += limits.memberReadBytes;
    }
  } else {
    whole = inflateUntil(data, take);
  }
  if (overCap) {
    notice(state, 'cut-off');
    return 'stop';
  }
  return row(whole ? reader.finish() : { status: 'unreadable-member', reason: reasons.damagedMember });

  async function inner(bytes) {
    if (trail.length > 0) {
      return refused(reasons.tooDeep);
    }
    const innerResult = await readArchive(sourceOf(bytes), options, state, [member.name]);
    if (innerResult.reason) {
      return refused(innerResult.reason);
    }
    return 'file';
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
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}

export { isZip, hasZipEnd, readPack, noticeText, limits, reasons, crc32, yieldToBrowser };
