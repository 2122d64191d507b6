// Level packs in: zip archives read member by member (zip/members.mjs walks them), with fflate
// for the inflating. What does not add up (a pack that ends inside a member, a table that is
// missing or does not match the members) is reported with how many levels were recovered, and
// every member read whole still converts.
//
// What a pack may cost, whatever it claims: a member of up to `memberReadBytes` is inflated in
// one step into a buffer of the size its header states (one byte more, to catch a member that
// holds more than it says, after which the pack is read no further); a larger member only as
// far as its level needs; and a pack, with a pack inside it, no further than
// `maxInflatedBytes` and `maxMembers` in all. Overlapping members (one piece of data named by
// many headers) count once for each header, so they too cost no more than the cap; a table
// that names one member several times names it once.
import { sliceMs, pieceBytes, yieldToBrowser, andThen } from './slices.mjs';
import { concat } from './bytes.mjs';
import { isZip, hasZipEnd, sourceOf, walkMembers, damage } from './zip/members.mjs';
import { memberFlags, methods } from './zip/records.mjs';
import { crc32 } from './zip/crc32.mjs';

// The inflater (inflate.mjs), loaded when the first pack is read.
let fflate = null;

const limits = {
  // 50,000 ordinary levels are 87 MB; room for about 150,000.
  maxInflatedBytes: 256 * 1024 * 1024,
  maxMembers: 150000,
  memberReadBytes: pieceBytes,
  inflatePieceBytes: 1024,
  // A member larger than this is inflated a slice at a time, so that the page keeps drawing.
  inflateInSlicesBytes: 1024 * 1024,
};

// A bundle of TI Connect (.tig) or TI Connect CE (.b83, .b84) is a zip archive of calculator
// files: a level pack by another name.
const bundleExtension = /\.(tig|b8[34])$/i;

// Why not all of a pack was read.
const noticeKind = { damaged: 'damaged', cutOff: 'cut-off', stopped: 'stopped' };

// What became of one member: it has its row, or the pack is read no further.
const memberOutcome = { row: 'row', stop: 'stop' };
// What a header or an inflation can come to besides its result.
const mark = { tooLong: 'too-long' };

// Why a pack, or a member of it, is refused, by code: the page words each (outcomes.mjs).
const reasons = {
  damagedArchive: 'damaged-archive',
  emptyArchive: 'empty-archive',
  damagedMember: 'damaged-member',
  encryptedMember: 'encrypted-member',
  unknownMethod: 'unknown-method',
  tooDeep: 'too-deep',
  bundleTooDeep: 'bundle-too-deep',
};

// Where a member of up to `memberReadBytes` is inflated: the bytes are only read (converted,
// checked) before the next member is, so one buffer serves them all, rather than one of its own
// for each of 50,000 levels. Whoever keeps them copies them.
const scratch = new Uint8Array(limits.memberReadBytes + 1);

// Inflates `data` in one step into a buffer of `size` bytes: the bytes, null if the data is
// damaged, or `mark.tooLong` if it holds more than `size`. Up to `memberReadBytes`, they are
// `scratch`'s, and the next call's.
function inflateWhole(data, size) {
  const out = size < scratch.length ? scratch.subarray(0, size + 1) : new Uint8Array(size + 1);
  let got;
  try {
    got = fflate.inflateSync(data, { out });
  } catch (error) {
    return null;
  }
  if (got.length > size) {
    return mark.tooLong;
  }
  return got.length === size ? out.subarray(0, size) : null;
}

// The same for a large member (a pack inside the pack), a slice at a time, the browser drawing
// in between and `shouldStop` asked after each slice: `memberOutcome.stop` if asked to stop.
async function inflateInParts(data, method, size, state, options) {
  const out = new Uint8Array(size);
  let got = 0;
  const whole = await feedInSlices(
    data,
    method,
    (piece) => {
      if (got + piece.length <= size) {
        out.set(piece, got);
      }
      got += piece.length;
      return got > size;
    },
    state,
    options,
  );
  if (whole === memberOutcome.stop) {
    return whole;
  }
  if (got > size) {
    return mark.tooLong;
  }
  return whole && got === size ? out : null;
}

// Lets the browser draw, after telling how far the pack has been read.
async function nextSlice(state, options) {
  options.onProgress?.(state.levels, state.total);
  await yieldToBrowser();
  state.sliceStart = Date.now();
}

// An inflater that hands each inflated piece to `take(piece)` until `take` returns true
// (`stopped`), fed `data` a small piece at a time by `push(at)`.
function inflaterOf(data, take) {
  const feeder = { stopped: false };
  const inflate = new fflate.Inflate((piece) => {
    if (!feeder.stopped && piece.length > 0) {
      feeder.stopped = take(piece);
    }
  });
  feeder.push = (at) =>
    inflate.push(data.subarray(at, at + limits.inflatePieceBytes), at + limits.inflatePieceBytes >= data.length);
  return feeder;
}

// Inflates deflated `data` a small piece at a time, handing each inflated piece to
// `take(piece)`, until `take` returns true; resolves to false if the data is damaged.
function inflateUntil(data, take) {
  const feeder = inflaterOf(data, take);
  try {
    for (let at = 0; !feeder.stopped && at < data.length; at += limits.inflatePieceBytes) {
      feeder.push(at);
    }
  } catch (error) {
    return feeder.stopped;
  }
  return true;
}

// The one loop over a large member, a slice at a time: hands `take(piece)` each piece of the
// member's bytes (of stored `data` as it stands, of deflated `data` as it inflates) until `take`
// returns true; after each slice the browser draws and `shouldStop` is asked. Resolves to
// `memberOutcome.stop` when asked to stop, false if deflated data is damaged, else true.
async function feedInSlices(data, method, take, state, options) {
  const stored = method === methods.stored;
  const step = stored ? limits.memberReadBytes : limits.inflatePieceBytes;
  const feeder = stored ? { stopped: false } : inflaterOf(data, take);
  try {
    for (let at = 0; !feeder.stopped && at < data.length; at += step) {
      if (stored) {
        feeder.stopped = take(data.subarray(at, at + step));
      } else {
        feeder.push(at);
      }
      if (!feeder.stopped && Date.now() - state.sliceStart > sliceMs) {
        await nextSlice(state, options);
        if (options.shouldStop?.()) {
          return memberOutcome.stop;
        }
      }
    }
  } catch (error) {
    return feeder.stopped;
  }
  return true;
}

// Reads the pack `data` (a Blob or bytes) and hands each member that is a file to
// `options.onMember(path, result, trail)`: its path in its archive, what `options.convert`
// (`converter.convertBytes`) or `options.reader` (`begin`, `feed`, `finish`, for a member too
// large to inflate whole) made of it, and the names of the packs inside the pack it is in.
// `options.roomFor(path, trail)`, where given, is handed to either as its `roomFor`.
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
  fflate ??= await import('./inflate.mjs');
  const state = {
    inflated: 0,
    members: 0,
    levels: 0,
    rows: 0,
    lost: 0,
    lostUncertain: false,
    repeats: 0,
    sliceStart: Date.now(),
    notice: null,
    total: null,
  };
  const top = await readArchive(sourceOf(data), options, state, []);
  if (top.reason) {
    return { reason: top.reason, notice: null, levels: 0, rows: 0, lost: 0, lostUncertain: false, repeats: 0 };
  }
  const { notice: n, levels, rows, lost, lostUncertain, repeats, total } = state;
  return { reason: null, notice: n, levels, rows, lost, lostUncertain, repeats, total };
}

// Says why not all of the pack was read, the first reason found, and in which pack.
function notice(state, kind, why, trail = []) {
  if (!state.notice) {
    state.notice = { kind, why, trail };
  }
}

// One archive, the pack itself or a pack inside it (`trail` names the packs it is in). Where
// its table survives, every file it names that gets no row is counted as lost; where it is
// gone, how many files followed the last one found cannot be known.
async function readArchive(source, options, state, trail) {
  const walk = await walkMembers(source);
  if (walk.reason) {
    return { reason: walk.reason === 'empty' ? reasons.emptyArchive : reasons.damagedArchive };
  }
  state.repeats += walk.repeats;
  if (trail.length === 0 && walk.byTable) {
    state.total = walk.files;
  }
  const startLevels = state.levels;
  const startRows = state.rows;
  let rows = 0;
  let found = 0;
  for (;;) {
    // Each step waited for only where it must wait: most members are at hand.
    let step = walk.next();
    if (step instanceof Promise) {
      step = await step;
    }
    if (step.damage && !walk.byTable && found === 0) {
      return { reason: reasons.damagedArchive };
    }
    if (step.damage) {
      notice(state, noticeKind.damaged, step.damage, trail);
      state.lost += step.lost;
      break;
    }
    if (!step.member) {
      break;
    }
    found++;
    if (step.mismatch) {
      notice(state, noticeKind.damaged, damage.mismatch, trail);
    }
    let outcome = readMember(source, step.member, options, state, trail);
    if (outcome instanceof Promise) {
      outcome = await outcome;
    }
    if (outcome === memberOutcome.stop) {
      if (state.notice && state.notice.kind === noticeKind.damaged) {
        state.lost += walk.filesFromHere();
      }
      break;
    }
    rows++;
  }
  if (!walk.byTable && found === 0) {
    return { reason: reasons.damagedArchive };
  }
  if (!walk.byTable) {
    // Where the walk reached the table, it read every member; else more may follow, unseen.
    notice(state, noticeKind.damaged, walk.reachedTable ? damage.tableDamaged : damage.tableMissing, trail);
    state.lostUncertain = state.lostUncertain || (!walk.reachedTable && state.notice.trail === trail);
  } else if (rows === 0 && !state.notice) {
    return { reason: reasons.damagedArchive };
  }
  // A notice about this pack counts what this pack gave.
  if (state.notice && state.notice.trail === trail && state.notice.levels === undefined) {
    state.notice.levels = state.levels - startLevels;
    state.notice.rows = state.rows - startRows;
  }
  return {};
}

// What a step of reading a member comes to, tagged: its bytes to go on with, its row (a result
// of its own), or the pack read no further (with the notice that says why).
const step = {
  bytes: (bytes) => ({ kind: 'bytes', bytes }),
  row: (result) => ({ kind: 'row', result }),
  stop: (kind, why) => ({ kind: 'stop', notice: [kind, why] }),
};

// One member, in three steps: admitted (or refused) before any of it is inflated; inflated and
// checked against its size and CRC-32; delivered as its row, or as the members of a pack
// inside it. Gives `memberOutcome.row` once it has its row, `memberOutcome.stop` when the pack
// is read no further (the member then has no row): at once, or a Promise of it where a step had
// to wait.
function readMember(source, member, options, state, trail) {
  return andThen(admit(source, member, options, state), (admitted) =>
    readAdmitted(admitted, member, options, state, trail),
  );
}

// A member admitted (or not), as for `readMember`.
function readAdmitted(admitted, member, options, state, trail) {
  if (admitted.kind !== 'bytes') {
    return deliver(admitted, member, options, state, trail);
  }
  // Every member is inflated whole to be checked: one larger than the cap leaves is not read.
  if (state.inflated + member.size > limits.maxInflatedBytes) {
    state.members--;
    return deliver(step.stop(noticeKind.cutOff), member, options, state, trail);
  }
  const data = admitted.bytes;
  let inflated;
  if (member.size <= limits.memberReadBytes) {
    // Synchronous for a member inflated in one step: 50,000 levels wait on no promise.
    inflated = readWhole(data, member, state);
  } else {
    const head = member.method === methods.stored ? data.subarray(0, 4) : firstBytes(data, 4);
    inflated =
      head && isZip(head) ? readWhole(data, member, state, options) : readLarge(data, member, options, state, trail);
  }
  return andThen(inflated, (result) => deliver(result, member, options, state, trail));
}

// Whether the member is read at all: the browser given its moment, Stop and the cap on members
// heeded, a member refused that is locked, packed in a way the page cannot unpack, or whose
// sizes cannot be trusted; else its data.
function admit(source, member, options, state) {
  if (Date.now() - state.sliceStart > sliceMs) {
    return nextSlice(state, options).then(() => admitNow(source, member, options, state));
  }
  return admitNow(source, member, options, state);
}

// `admit` once the browser has had its moment.
function admitNow(source, member, options, state) {
  if (options.shouldStop?.()) {
    return step.stop(noticeKind.stopped);
  }
  if (state.members >= limits.maxMembers) {
    return step.stop(noticeKind.cutOff);
  }
  const refused = (reason) => {
    state.members++;
    return step.row({ status: options.status.unreadableMember, reason });
  };
  if (member.zip64Short) {
    // Its sizes cannot be trusted: where it ends is not known.
    return refused(reasons.damagedMember);
  }
  if (member.dataStart + member.compressedSize > source.size) {
    return step.stop(noticeKind.damaged, damage.cut);
  }
  if ((member.flags & memberFlags.encrypted) !== 0) {
    return refused(reasons.encryptedMember);
  }
  if (member.method !== methods.stored && member.method !== methods.deflated) {
    return refused(reasons.unknownMethod);
  }
  state.members++;
  return andThen(source.read(member.dataStart, member.compressedSize), step.bytes);
}

// The whole member, checked: its bytes, or what became of it. In one step up to
// `inflateInSlicesBytes`, else a slice at a time (a pack inside the pack).
function readWhole(data, member, state, options) {
  state.inflated += member.size;
  let bytes;
  if (member.method === methods.stored) {
    bytes = member.sizeUnknown || data.length === member.size ? data : null;
  } else if (member.sizeUnknown) {
    bytes = inflateUnknown(data);
  } else if (member.size > limits.inflateInSlicesBytes) {
    return inflateInParts(data, member.method, member.size, state, options).then((got) => checked(got, member));
  } else {
    bytes = inflateWhole(data, member.size);
  }
  return checked(bytes, member);
}

// Inflated bytes as a step: what they hold checked against the member's CRC-32.
function checked(bytes, member) {
  if (bytes === memberOutcome.stop) {
    return step.stop(noticeKind.stopped);
  }
  if (bytes === mark.tooLong) {
    // It holds more than it says: a pack made to cost more than it shows. No further.
    return step.stop(noticeKind.damaged, damage.holdsMore);
  }
  if (bytes === null || (member.crc !== null && member.crc !== undefined && crc32(bytes) !== member.crc)) {
    return step.row({ damaged: true });
  }
  return step.bytes(bytes);
}

// A member larger than a level with room to spare, and no pack: every byte inflated, and checked
// against its size and CRC-32, though the reader needs only the start, so that a member that
// fails is damaged whatever its level says. (A member of unknown size is never this large: it
// is read as far as `memberReadBytes`.)
async function readLarge(data, member, options, state, trail) {
  const reader = options.reader;
  reader.begin();
  let overCap = false;
  let readerDone = false;
  let got = 0;
  let crc = 0;
  const take = (piece) => {
    const room = limits.maxInflatedBytes - state.inflated;
    const used = piece.subarray(0, Math.max(0, room));
    state.inflated += used.length;
    overCap = used.length < piece.length;
    got += used.length;
    crc = crc32(used, crc);
    readerDone = readerDone || reader.feed(used);
    return overCap || got > member.size;
  };
  const whole = await feedInSlices(data, member.method, take, state, options);
  if (whole === memberOutcome.stop) {
    return step.stop(noticeKind.stopped);
  }
  if (overCap) {
    return step.stop(noticeKind.cutOff);
  }
  if (got > member.size) {
    return step.stop(noticeKind.damaged, damage.holdsMore);
  }
  const fine = whole && got === member.size && (member.crc === null || member.crc === undefined || crc === member.crc);
  return step.row(fine ? reader.finish(options.roomFor?.(member.name, trail)) : { damaged: true });
}

// What a step comes to for the list: a row (a level converted, a member refused), a pack inside
// the pack read member by member, or the pack read no further, with its notice.
function deliver(result, member, options, state, trail) {
  const row = (rowResult) => {
    state.levels += rowResult.status === options.status.level ? 1 : 0;
    state.rows++;
    options.onMember(member.name, rowResult, trail);
    return memberOutcome.row;
  };
  const refused = (reason) => row({ status: options.status.unreadableMember, reason });
  switch (result.kind) {
    case 'stop': {
      const [kind, why] = result.notice;
      notice(state, kind, why, why === undefined ? [] : trail);
      return memberOutcome.stop;
    }
    case 'row':
      return result.result.damaged ? refused(reasons.damagedMember) : row(result.result);
    default:
      break;
  }
  const bytes = result.bytes;
  if (!isZip(bytes)) {
    return row(options.convert(bytes, options.roomFor?.(member.name, trail)));
  }
  if (trail.length > 0) {
    // Not damaged: only too deep to open here.
    const bundle = bundleExtension.test(member.name);
    return row({ status: options.status.nestedPack, reason: bundle ? reasons.bundleTooDeep : reasons.tooDeep, bundle });
  }
  // A pack inside the pack is read member by member, each inflated into `scratch` in its turn:
  // a small one's own bytes are copied out of it first.
  const own = member.size <= limits.memberReadBytes ? bytes.slice() : bytes;
  return readArchive(sourceOf(own), options, state, [member.name]).then((inner) =>
    inner.reason ? refused(inner.reason) : memberOutcome.row,
  );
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

export { isZip, hasZipEnd, readPack, noticeKind, limits, reasons };
