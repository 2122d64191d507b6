// Level packs in: zip archives read member by member (zip/members.mjs walks them), with fflate
// for the inflating. The reader yields what it found, member by member: its path, and one
// result, its bytes or the outcome that stands for them. What does not add up (a pack that
// ends inside a member, a table that is missing or does not match the members) is told in what
// the reading comes to at its end; a member that does not add up is damaged, and the reading
// goes on. Where the browser allows, workers beside the page (workers/pool.mjs) inflate, check
// and convert the common members, read ahead for them (pack-ahead.mjs); each member is still
// admitted and counted here, in its turn, so that what the reading comes to is the same.
//
// What a pack may cost, whatever it claims: a member of up to `memberReadBytes` is inflated in
// one step into a buffer of the size its header states (one byte more, to catch a member that
// holds more than it says: it is damaged); a larger member whole, a slice at a time, and only
// its start kept; and a pack, with a pack inside it, no further than `maxInflatedBytes` of
// inflated bytes and `maxMembers` in all. A member larger than the cap itself is named and
// passed over; stored members cost no inflating, and are read as far as the pack's own size
// beyond the cap. Overlapping members (one piece of data named by many headers) count once for
// each header, so they too cost no more than the caps; a table that names one member several
// times names it once.
import { sliceMs, pieceBytes, yieldToBrowser } from './slices.mjs';
import { concat } from './bytes.mjs';
import { isZip, hasZipEnd, sourceOf, walkMembers, walkReason, damage, packings } from './zip/members.mjs';
import { stepKind as walkKind } from './zip/members.mjs';
import { andThen } from './zip/source.mjs';
import { crc32 } from './zip/crc32.mjs';
import { crcMatches as crcOf, inflateWhole as inflateInto } from './small-member.mjs';
import { placesIn } from './zip/plan.mjs';
import { readAhead } from './pack-ahead.mjs';
import { poolFor } from './workers/pool.mjs';
import { madeKind } from './workers/batch.mjs';

/**
 * What became of one member: its bytes (a member larger than any calculator file, only its
 * start, as far as a file can reach), the outcome that stands for them, by its code
 * (`reasons`), or, where a worker converted it, the converter's result (converter.mjs).
 * @typedef {{ kind: 'bytes', bytes: Uint8Array } | { kind: 'outcome', code: string }
 *   | { kind: 'converted', converted: object }} MemberResult
 */

/**
 * One member that is a file, as the reader yields it: its path in its archive, the names of
 * the packs inside the pack it is in (`trail`), its result, and the files the pack's table
 * names (`total`, where it has one). Its bytes are the reader's until the next member is asked
 * for: whoever keeps them copies them.
 * @typedef {{ path: string, trail: string[], total: number | null, result: MemberResult }} PackMember
 */

/**
 * Why not all of a pack was read (`kind`, one of `noticeKind`; `why`, one of zip/members.mjs's
 * `damage`, for a damaged one), in which pack (`trail`), and how many rows that pack gave.
 * @typedef {{ kind: string, why?: string, trail: string[], rows: number }} PackNotice
 */

/**
 * What the reading of a pack comes to: `reason` when the pack as a whole cannot be read (nothing
 * else then); else `notice` when not all of it was read; `rows` yielded; files `lost`, exactly
 * where the tables tell, and `lostUncertain` where a table is gone and more may have been lost
 * than can be counted; `repeats`, the entries of a table that name a member it names already;
 * `total`, the files its table names, where it has one.
 * @typedef {{ reason: string | null, notice: PackNotice | null, rows: number, lost: number,
 *   lostUncertain: boolean, repeats: number, total: number | null }} PackSummary
 */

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
  // More than any calculator file holds (the length of its data is a 16-bit count): what is
  // kept of a larger member.
  fileReachBytes: 2 * pieceBytes,
  // A pack whose table names fewer files is read here alone: starting the workers would cost
  // it more than they save.
  workersFromFiles: 256,
};

// A bundle of TI Connect (.tig) or TI Connect CE (.b83, .b84) is a zip archive of calculator
// files: a level pack by another name.
const bundleExtension = /\.(tig|b8[34])$/i;

// Why not all of a pack was read.
const noticeKind = { damaged: 'damaged', cutOff: 'cut-off', stopped: 'stopped' };

// Why a pack, or a member of it, is refused, by code: the page words each (outcomes.mjs).
const reasons = {
  damagedArchive: 'damaged-archive',
  emptyArchive: 'empty-archive',
  damagedMember: 'damaged-member',
  encryptedMember: 'encrypted-member',
  unknownMethod: 'unknown-method',
  tooLarge: 'too-large',
  tooDeep: 'too-deep',
  bundleTooDeep: 'bundle-too-deep',
};

// What a row of a pack is where the pack reader refused it, beside the module's outcomes: a
// member that cannot be unpacked, a pack (or a bundle, which is one) too deep to open, a pack
// that cannot be read at all.
const packStatus = { unreadableMember: 'unreadable-member', nestedPack: 'nested-pack', archive: 'archive' };

const resultKind = { bytes: 'bytes', outcome: 'outcome', converted: 'converted' };

/** A member's result, tagged: its bytes, an outcome by its code, or its bytes converted. */
const memberResult = {
  bytes: (bytes) => ({ kind: resultKind.bytes, bytes }),
  outcome: (code) => ({ kind: resultKind.outcome, code }),
  converted: (converted) => ({ kind: resultKind.converted, converted }),
};

// What inflating a member comes to, tagged: its bytes, or why there are none.
const inflatedKind = { whole: 'whole', damaged: 'damaged', stopped: 'stopped' };
const inflated = {
  whole: (bytes) => ({ kind: inflatedKind.whole, bytes }),
  damaged: { kind: inflatedKind.damaged },
  stopped: { kind: inflatedKind.stopped },
};

// What reading a member comes to, tagged: its data to go on with, its result, a pack inside
// the pack to read member by member, or the pack read no further (stopped, or cut off by a
// cap: the kind of its notice).
const stepKind = { data: 'data', result: 'result', pack: 'pack', stop: 'stop' };
const step = {
  data: (bytes) => ({ kind: stepKind.data, bytes }),
  result: (result) => ({ kind: stepKind.result, result }),
  outcome: (code) => ({ kind: stepKind.result, result: memberResult.outcome(code) }),
  pack: (bytes) => ({ kind: stepKind.pack, bytes }),
  stop: (kind) => ({ kind: stepKind.stop, notice: kind }),
};

// Where a member of up to `memberReadBytes` is inflated: its bytes are only read (converted,
// checked) before the next member is, so one buffer serves them all, rather than one of its own
// for each of 50,000 levels.
const scratch = new Uint8Array(limits.memberReadBytes + 1);

// Inflates `data` in one step into a buffer of `size` bytes, as `inflated`. Up to
// `memberReadBytes`, they are `scratch`'s, and the next call's. Holding more than it says, or
// less, it is damaged.
function inflateWhole(data, size) {
  const bytes = inflateInto(fflate.inflateSync, data, size, scratch);
  return bytes ? inflated.whole(bytes) : inflated.damaged;
}

// The same for a large member (a pack inside the pack), a slice at a time, the browser drawing
// in between and `shouldStop` asked after each slice.
async function inflateInParts(data, packing, size, state, options) {
  const out = new Uint8Array(size);
  let got = 0;
  const whole = await feedInSlices(
    data,
    packing,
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
  if (whole === inflated.stopped) {
    return whole;
  }
  return whole && got === size ? inflated.whole(out) : inflated.damaged;
}

// Lets the browser draw.
async function nextSlice(state) {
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
// `inflated.stopped` when asked to stop, false if deflated data is damaged, else true.
async function feedInSlices(data, packing, take, state, options) {
  const stored = packing === packings.stored;
  const stepBytes = stored ? limits.memberReadBytes : limits.inflatePieceBytes;
  const feeder = stored ? { stopped: false } : inflaterOf(data, take);
  state.sliceStart = Date.now();
  try {
    for (let at = 0; !feeder.stopped && at < data.length; at += stepBytes) {
      if (stored) {
        feeder.stopped = take(data.subarray(at, at + stepBytes));
      } else {
        feeder.push(at);
      }
      if (!feeder.stopped && Date.now() - state.sliceStart > sliceMs) {
        await nextSlice(state);
        if (options.shouldStop?.()) {
          return inflated.stopped;
        }
      }
    }
  } catch (error) {
    return feeder.stopped;
  }
  return true;
}

/**
 * Steps over what a reading finds, one `next()` at a time: each gives the next found at once
 * where it is at hand, else a Promise of it. A pack of 50,000 levels is read with a wait only
 * where bytes must be waited for, as a wait for each member costs some browsers more than the
 * reading.
 * @template T, R
 * @typedef {{ next: () => IteratorResult<T, R> | Promise<IteratorResult<T, R>> }} Steps
 */

// The steps of `generator`, which yields what it finds, and a Promise where it must wait:
// resumed with what the Promise resolves to (or the error it rejects with).
function stepsOf(generator) {
  const run = (sent, failed) => {
    const found = failed ? generator.throw(sent) : generator.next(sent);
    if (!found.done && found.value instanceof Promise) {
      return found.value.then(
        (value) => run(value, false),
        (error) => run(error, true),
      );
    }
    return found;
  };
  return { next: () => run(undefined, false) };
}

/**
 * Reads the pack `data` (a Blob or bytes): its steps give each member that is a file as a
 * `PackMember`, and at the end a `PackSummary`; folders are skipped. `options.shouldStop()` is
 * asked between slices of work. Where `options.workers` gives the compiled module (converter.mjs's
 * `compiled`) and the pack's `name` and `folder`, workers beside the page inflate, check and
 * convert its common members, each as packs.mjs would (zip/plan.mjs places it), where the
 * browser lets them; the rest, and all where it does not, are read here.
 * @param {Blob | Uint8Array} data
 * @param {{ shouldStop?: () => boolean, workers?: { compiled: WebAssembly.Module, name: string,
 *   folder: string } }} [options]
 * @returns {Steps<PackMember, PackSummary>}
 */
function readPack(data, options = {}) {
  return stepsOf(packMembers(data, options));
}

// The reading of `readPack`, as a generator that yields a Promise where it must wait.
function* packMembers(data, options) {
  if (!fflate) {
    fflate = yield import('./inflate.mjs');
  }
  const source = sourceOf(data);
  const workers = options.workers;
  const pool = workers ? yield poolFor(workers.compiled) : null;
  const state = {
    // The workers, and where each member goes, or null.
    ahead: pool && { pool, place: placesIn(workers.name, workers.folder), maxSize: limits.memberReadBytes },
    // Bytes inflated, and stored bytes read, in all: stored members cost no inflating, and
    // what they hold is bounded by the pack itself, so they may read as far as the pack's size
    // beyond the cap.
    spent: { [packings.deflated]: 0, [packings.stored]: 0 },
    caps: { [packings.deflated]: limits.maxInflatedBytes, [packings.stored]: limits.maxInflatedBytes + source.size },
    members: 0,
    metadata: 0,
    rows: 0,
    lost: 0,
    lostUncertain: false,
    repeats: 0,
    sliceStart: Date.now(),
    notice: null,
    total: null,
  };
  const top = yield* readArchive(data, options, state, []);
  state.ahead?.pool.rest();
  if (top.reason) {
    const none = { notice: null, rows: 0, lost: 0, lostUncertain: false, repeats: 0, total: null, metadata: 0 };
    return { reason: top.reason, ...none };
  }
  const { notice: n, rows, lost, lostUncertain, repeats, total, metadata } = state;
  return { reason: null, notice: n, rows, lost, lostUncertain, repeats, total, metadata };
}

// Says why not all of the pack was read, the first reason found, and in which pack.
function notice(state, kind, why, trail = []) {
  if (!state.notice) {
    state.notice = { kind, why, trail };
  }
}

// One archive, the pack itself or a pack inside it (`trail` names the packs it is in), its
// members yielded. Where its table survives, every file it names that gets no row is counted
// as lost; where it is gone, how many files followed the last one found cannot be known.
// Returns { reason } where it cannot be read at all.
function* readArchive(data, options, state, trail) {
  const source = sourceOf(data);
  const walk = yield walkMembers(source, () =>
    Date.now() - state.sliceStart > sliceMs ? nextSlice(state) : undefined,
  );
  if (walk.reason) {
    return { reason: walk.reason === walkReason.empty ? reasons.emptyArchive : reasons.damagedArchive };
  }
  state.repeats += walk.repeats;
  if (trail.length === 0 && walk.byTable) {
    state.total = walk.files;
  }
  const startRows = state.rows;
  if (trail.length === 0 && walk.byTable && walk.files < limits.workersFromFiles) {
    state.ahead = null;
  }
  const steps = state.ahead ? readAhead(walk, source, { ...state.ahead, trail }) : walk;
  // Read ahead, the walk's windows of a Blob move on while a member is read here: the members
  // read here are read through windows of their own.
  const own = state.ahead ? sourceOf(data) : source;
  let found = 0;
  for (;;) {
    // Each step waited for only where it must wait: most members are at hand.
    let next = steps.next();
    if (next instanceof Promise) {
      next = yield next;
    }
    if (next.kind === walkKind.damage && !walk.byTable && found === 0) {
      steps.close?.();
      return { reason: reasons.damagedArchive };
    }
    if (next.kind === walkKind.damage || next.kind === walkKind.end) {
      endedBy(next, state, trail);
      break;
    }
    found++;
    const name = next.kind === walkKind.member ? next.member.name : next.name;
    let read = readFound(own, next, options, state, trail);
    if (read instanceof Promise) {
      read = yield read;
    }
    if (read.kind === stepKind.stop) {
      // About the whole pack, whichever pack inside it the reading was in.
      notice(state, read.notice, undefined, []);
      break;
    }
    if (read.kind === stepKind.pack) {
      const inner = yield* readArchive(read.bytes, options, state, [name]);
      if (!inner.reason) {
        continue;
      }
      read = step.outcome(inner.reason);
    }
    state.rows++;
    yield { path: name, trail, total: state.total, result: read.result };
  }
  steps.close?.();
  // As far as this reading went: the walk itself may have gone further ahead for the workers.
  state.metadata += steps.metadata();
  return endOfArchive(walk, found, state, trail, startRows);
}

// The walk's end, as it ended: by damage, its notice and what the bytes show lost.
function endedBy(next, state, trail) {
  if (next.kind === walkKind.damage) {
    notice(state, noticeKind.damaged, next.why, trail);
    state.lost += next.lost;
    state.lostUncertain = state.lostUncertain || (next.uncertain && state.notice.trail === trail);
  }
}

// What a step of the walk that found a member comes to, as for `readMember`: a member whose
// record cannot be trusted is damaged; one the table names otherwise than its header does is
// read, and the pack noted as damaged.
function readFound(source, next, options, state, trail) {
  if (next.kind !== walkKind.member) {
    return refuse(state, reasons.damagedMember);
  }
  if (next.mismatch) {
    notice(state, noticeKind.damaged, damage.mismatch, trail);
  }
  return readMember(source, next.member, options, state, trail, next.made);
}

// What the end of the walk over an archive that held members says of it, as for
// `readArchive`: where the walk went by headers alone, whether it read every member.
function endOfArchive(walk, found, state, trail, startRows) {
  if (!walk.byTable && found === 0) {
    return { reason: reasons.damagedArchive };
  }
  if (walk.reachedTable) {
    // The walk by headers reached where the table starts: it read every member.
    notice(state, noticeKind.damaged, damage.tableDamaged, trail);
  } else if (walk.byTable && state.rows === startRows && !state.notice) {
    return { reason: reasons.damagedArchive };
  }
  // A notice about this pack counts what this pack gave.
  if (state.notice && state.notice.trail === trail && state.notice.rows === undefined) {
    state.notice.rows = state.rows - startRows;
  }
  return {};
}

// One member, in three steps: admitted (or refused) before any of it is inflated; inflated and
// checked against its size and CRC-32; its bytes as its result, or as a pack inside the pack.
// At once, or a Promise where a step had to wait. Where a worker took it (`made`), what the
// worker made of it; where the worker could not, it is read here.
function readMember(source, member, options, state, trail, made) {
  const refused = admit(member, options, state);
  if (refused) {
    return refused;
  }
  const readHere = () =>
    andThen(source.read(member.dataStart, member.compressedSize), (data) =>
      readAdmitted(data, member, options, state, trail),
    );
  return made ? andThen(made(), (got) => (got ? ofWorker(got, member, state, trail) : readHere())) : readHere();
}

// What a worker made of a member admitted, as a step: as `readWhole` and `ofBytes` would make of
// it here.
function ofWorker(got, member, state, trail) {
  state.spent[member.packing] += member.size;
  switch (got.kind) {
    case madeKind.converted:
      return step.result(memberResult.converted(got.result));
    case madeKind.pack:
      return ofBytes(got.bytes, member, trail);
    default:
      return step.outcome(reasons.damagedMember);
  }
}

// The data of a member admitted, as for `readMember`.
function readAdmitted(data, member, options, state, trail) {
  let read;
  if (member.size <= limits.memberReadBytes) {
    // Synchronous for a member inflated in one step: 50,000 levels wait on no promise.
    read = readWhole(data, member, state);
  } else {
    const head = member.packing === packings.stored ? data.subarray(0, 4) : firstBytes(data, 4);
    read = isZip(head) ? readWhole(data, member, state, options) : readLarge(data, member, options, state);
  }
  return andThen(read, (got) => (got.kind === stepKind.data ? ofBytes(got.bytes, member, trail) : got));
}

// A member refused: counted as a member, with its outcome.
function refuse(state, reason) {
  state.members++;
  return step.outcome(reason);
}

// Whether the member is read at all: Stop and the cap on members heeded, a member refused that
// is locked, packed in a way the page cannot unpack, or larger than the page checks; the pack
// read no further where the cap leaves too little for it; else null, and it is counted.
// (Between members, the browser draws when whoever reads the members lets it.) Every member is
// inflated whole to be checked, and what is not inflated costs nothing of the cap.
function admit(member, options, state) {
  if (options.shouldStop?.()) {
    return step.stop(noticeKind.stopped);
  }
  if (state.members >= limits.maxMembers) {
    return step.stop(noticeKind.cutOff);
  }
  if (member.encrypted) {
    return refuse(state, reasons.encryptedMember);
  }
  if (member.packing === packings.other) {
    return refuse(state, reasons.unknownMethod);
  }
  if (member.size > state.caps[member.packing]) {
    return refuse(state, reasons.tooLarge);
  }
  if (state.spent[member.packing] + member.size > state.caps[member.packing]) {
    return step.stop(noticeKind.cutOff);
  }
  state.members++;
  return null;
}

// The whole member, checked: its bytes, or what became of it. In one step up to
// `inflateInSlicesBytes`, else a slice at a time (a pack inside the pack).
function readWhole(data, member, state, options) {
  state.spent[member.packing] += member.size;
  let got;
  if (member.packing === packings.stored) {
    got = !member.sizeKnown || data.length === member.size ? inflated.whole(data) : inflated.damaged;
  } else if (!member.sizeKnown) {
    got = inflateUnknown(data);
  } else if (member.size > limits.inflateInSlicesBytes) {
    return inflateInParts(data, member.packing, member.size, state, options).then((parts) => checked(parts, member));
  } else {
    got = inflateWhole(data, member.size);
  }
  return checked(got, member);
}

// Whether `crc` is the one the member states, where it states one.
const crcMatches = (member, crc) => member.crc === null || member.crc === undefined || crc === member.crc;

// Inflated bytes as a step: what they hold checked against the member's CRC-32.
function checked(got, member) {
  switch (got.kind) {
    case inflatedKind.stopped:
      return step.stop(noticeKind.stopped);
    case inflatedKind.whole:
      return crcOf(member.crc, got.bytes) ? step.data(got.bytes) : step.outcome(reasons.damagedMember);
    default:
      return step.outcome(reasons.damagedMember);
  }
}

// A member larger than a level with room to spare, and no pack: every byte inflated, and checked
// against its size and CRC-32, though only its start is kept, so that a member that fails is
// damaged whatever its start says. (A member of unknown size is never this large: it is read
// as far as `memberReadBytes`.)
async function readLarge(data, member, options, state) {
  const start = new Uint8Array(Math.min(member.size, limits.fileReachBytes));
  let overCap = false;
  let got = 0;
  let crc = 0;
  const take = (piece) => {
    const room = state.caps[member.packing] - state.spent[member.packing];
    const used = piece.subarray(0, Math.max(0, room));
    state.spent[member.packing] += used.length;
    overCap = used.length < piece.length;
    if (got < start.length) {
      start.set(used.subarray(0, start.length - got), got);
    }
    got += used.length;
    crc = crc32(used, crc);
    return overCap || got > member.size;
  };
  const whole = await feedInSlices(data, member.packing, take, state, options);
  if (whole === inflated.stopped) {
    return step.stop(noticeKind.stopped);
  }
  if (overCap) {
    return step.stop(noticeKind.cutOff);
  }
  return whole && got === member.size && crcMatches(member, crc)
    ? step.result(memberResult.bytes(start))
    : step.outcome(reasons.damagedMember);
}

// A member's bytes, checked, as a step: its result, or a pack inside the pack to read member by
// member (none deeper).
function ofBytes(bytes, member, trail) {
  if (!isZip(bytes)) {
    return step.result(memberResult.bytes(bytes));
  }
  if (trail.length > 0) {
    // Not damaged: only too deep to open here.
    return step.outcome(bundleExtension.test(member.name) ? reasons.bundleTooDeep : reasons.tooDeep);
  }
  // A pack inside the pack is read member by member, each inflated into `scratch` in its turn:
  // a small one's own bytes are copied out of it first.
  return step.pack(member.size <= limits.memberReadBytes ? bytes.slice() : bytes);
}

// The first `count` bytes deflated `data` inflates to, as many as it gives before any damage.
function firstBytes(data, count) {
  const head = [];
  inflateUntil(data, (piece) => {
    head.push(...piece.subarray(0, count - head.length));
    return head.length >= count;
  });
  return Uint8Array.from(head);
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
  return fine ? inflated.whole(concat(pieces)) : inflated.damaged;
}

export { isZip, hasZipEnd, readPack, noticeKind, limits, reasons, packStatus, resultKind };
