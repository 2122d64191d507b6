// A batch of a pack's common members for a worker (convert-worker.mjs): their data side by side
// in one buffer, handed over rather than copied; five numbers for each in one array; and where
// each goes in "Download all" (its folder there and its own name). And what the worker makes of
// each member, handed back flat: the structured clone of an object for each member (its result,
// its texts, a view of its level) cost the page's thread more than listing it.

/** Where each of a member's numbers is, among its `count`. */
const slots = { offset: 0, length: 1, stored: 2, size: 3, crc: 4, count: 5 };

/** What a worker made of a member: its result converted, its bytes (a pack), or damaged. */
const madeKind = { converted: 'converted', pack: 'pack', damaged: 'damaged' };

// What a worker made of each member, as it hands it back: so many numbers for each, in one
// array, in these slots. A text is its index among the batch's texts (a status once for all,
// a level's program name most often its calculator name's); -1 where there is none. The ways a
// level is unusual are its index among the batch's lists of them. A converted level is where
// it lies in one of the batch's slabs. A member the slots do not fit (a pack inside the pack,
// a group) comes back as an object of its own, `rare`.
const madeSlots = {
  kind: 0,
  status: 1,
  inputKind: 2,
  outputKind: 3,
  unusual: 4,
  programName: 5,
  programLength: 6,
  typeName: 7,
  levels: 8,
  faultEntry: 9,
  faultName: 10,
  slab: 11,
  offset: 12,
  length: 13,
  headerRoom: 14,
  archivePath: 15,
  calculatorName: 16,
  count: 17,
};
// Its kind, as a number: converted (in the slots), damaged, or an object of its own.
const flatKind = { converted: 0, damaged: 1, rare: 2 };

/// The limits of one batch: so many members, or so many bytes of their data; and the size of a
/// buffer for its data, which serves a batch of ordinary members again and again (256 levels,
/// deflated, are about 110 KiB; a batch of larger members grows its buffer, which then serves
/// again). Each batch in flight holds one: a larger one costs its size over again in each.
const batchLimits = { members: 256, bytes: 512 * 1024, bufferBytes: 128 * 1024 };

/** A batch being gathered, in the page: each member's data copied in as it is added, since
 * the bytes a pack's reader gives are good only until its next read that has to wait. */
// Its own fields and methods, named with a leading "_", are its alone: not #private, since the
// page is built for browsers without those, where each use of one is a WeakMap's look-up, and
// it is used several times for each of 50,000 levels.
class BatchOut {
  _data;
  _numbers = [];
  _names = [];
  /** The bytes of the members' data gathered. */
  bytes = 0;
  /** The members gathered. */
  count = 0;

  /// A batch carried in `spare`, a buffer a worker gave back, or in one of its own, large
  /// enough for most batches.
  constructor(spare = null) {
    this._data = new Uint8Array(spare ?? new ArrayBuffer(batchLimits.bufferBytes));
  }

  /// Adds a member: its data as it lies in the pack, `stored` or deflated, its `size` once
  /// inflated and its CRC-32 (null where nothing states one), and its place in "Download all".
  add(data, stored, size, crc, zipFolder, name) {
    if (this.bytes + data.length > this._data.length) {
      const larger = new Uint8Array(Math.max(2 * this._data.length, this.bytes + data.length));
      larger.set(this._data.subarray(0, this.bytes));
      this._data = larger;
    }
    this._data.set(data, this.bytes);
    this._numbers.push(this.bytes, data.length, stored ? 1 : 0, size, crc ?? -1);
    this._names.push(zipFolder, name);
    this.bytes += data.length;
    this.count++;
  }

  /// Whether it is as large as a batch may be.
  full() {
    return this.count >= batchLimits.members || this.bytes >= batchLimits.bytes;
  }

  /// The batch as a message, and the buffer it hands over.
  message() {
    const data = this._data.buffer;
    return { message: { data, numbers: Float64Array.from(this._numbers), names: this._names }, transfer: [data] };
  }
}

/** What a worker made of a batch's members, gathered flat in the worker, for `message()`. */
// Its own fields and methods, named with a leading "_", are its alone (as BatchOut's).
class MadeOut {
  _numbers;
  _texts = [];
  _textAt = new Map();
  _unusual = [];
  _unusualAt = new Map();
  _rare = [];
  _transfer = [];
  _slabs;

  /// For `count` members, whose levels are kept in `store`'s slabs (converted-store.mjs).
  constructor(count, store) {
    this._numbers = new Int32Array(count * madeSlots.count).fill(-1);
    this._slabs = store;
  }

  /// The member `m` damaged.
  damaged(m) {
    this._numbers[m * madeSlots.count + madeSlots.kind] = flatKind.damaged;
  }

  /// The member `m` a pack: its bytes, of their own, handed over.
  pack(m, bytes) {
    this._numbers[m * madeSlots.count + madeSlots.kind] = flatKind.rare;
    this._rare.push(m, { kind: madeKind.pack, bytes });
    this._transfer.push(bytes.buffer);
  }

  /// The member `m` converted: `result` as converter.mjs's `finish` gives it.
  converted(m, result) {
    const n = this._numbers;
    const at = m * madeSlots.count;
    const slab = result.output ? this._slabs.slabs().lastIndexOf(result.output.buffer) : -1;
    if (result.group || (result.output && slab < 0)) {
      n[at + madeSlots.kind] = flatKind.rare;
      this._rare.push(m, { kind: madeKind.converted, result });
      return;
    }
    n[at + madeSlots.kind] = flatKind.converted;
    n[at + madeSlots.status] = this._name(result.status);
    n[at + madeSlots.inputKind] = result.inputKind ?? -1;
    n[at + madeSlots.outputKind] = result.outputKind ?? -1;
    n[at + madeSlots.unusual] = this._unusualOf(result.unusual);
    n[at + madeSlots.levels] = result.levels ?? -1;
    if (result.fault) {
      n[at + madeSlots.faultEntry] = result.fault.entry;
      n[at + madeSlots.faultName] = this._text(result.fault.name);
    }
    if (result.output) {
      const output = result.output;
      n[at + madeSlots.slab] = slab;
      n[at + madeSlots.offset] = output.byteOffset;
      n[at + madeSlots.length] = output.length;
      n[at + madeSlots.headerRoom] = result.headerRoom;
      n[at + madeSlots.archivePath] = result.archivePath === null ? -1 : this._text(result.archivePath);
      n[at + madeSlots.calculatorName] = this._text(result.calculatorName);
    }
    if (result.programName !== undefined) {
      // Most often the name the calculator lists: that text again.
      const listed = n[at + madeSlots.calculatorName];
      n[at + madeSlots.programName] =
        listed >= 0 && this._texts[listed] === result.programName ? listed : this._text(result.programName);
      n[at + madeSlots.programLength] = result.programLength;
      n[at + madeSlots.typeName] = this._name(result.typeName);
    }
  }

  /// The message for the page, and what it hands over: with the batch's own buffer `data`.
  message(id, data) {
    const slabs = this._slabs.slabs();
    const message = {
      id,
      data,
      numbers: this._numbers,
      texts: this._texts,
      unusual: this._unusual,
      slabs,
      rare: this._rare,
    };
    return { message, transfer: [...this._transfer, ...slabs, this._numbers.buffer, data] };
  }

  // A text of the member's own (a name, a path): one more text.
  _text(text) {
    this._texts.push(text);
    return this._texts.length - 1;
  }

  // One of the contract's names (a status, a type's): the same text for every member.
  _name(name) {
    let i = this._textAt.get(name);
    if (i === undefined) {
      i = this._text(name);
      this._textAt.set(name, i);
    }
    return i;
  }

  _unusualOf(names) {
    const key = names.join(' ');
    let i = this._unusualAt.get(key);
    if (i === undefined) {
      i = this._unusual.length;
      this._unusual.push(names);
      this._unusualAt.set(key, i);
    }
    return i;
  }
}

const none = Object.freeze([]);

/// What a worker made of each member of a batch, from its message (MadeOut's): for each, in
/// order, { kind, result } (converted), { kind, bytes } (a pack) or { kind } (damaged), the
/// result as converter.mjs's `finish` gives it.
function madeOf({ numbers, texts, unusual, slabs, rare }) {
  const count = numbers.length / madeSlots.count;
  const made = new Array(count);
  const lists = unusual.map((names) => (names.length === 0 ? none : names));
  for (let i = 0; i < rare.length; i += 2) {
    made[rare[i]] = rare[i + 1];
  }
  const damaged = { kind: madeKind.damaged };
  for (let m = 0, at = 0; m < count; m++, at += madeSlots.count) {
    const kind = numbers[at + madeSlots.kind];
    if (kind === flatKind.damaged) {
      made[m] = damaged;
    }
    if (kind !== flatKind.converted) {
      continue;
    }
    const input = numbers[at + madeSlots.inputKind];
    const result = { status: texts[numbers[at + madeSlots.status]], inputKind: input < 0 ? null : input };
    result.unusual = lists[numbers[at + madeSlots.unusual]];
    if (numbers[at + madeSlots.outputKind] >= 0) {
      result.outputKind = numbers[at + madeSlots.outputKind];
    }
    if (numbers[at + madeSlots.programName] >= 0) {
      result.programName = texts[numbers[at + madeSlots.programName]];
      result.programLength = numbers[at + madeSlots.programLength];
      result.typeName = texts[numbers[at + madeSlots.typeName]];
    }
    if (numbers[at + madeSlots.levels] >= 0) {
      result.levels = numbers[at + madeSlots.levels];
    }
    if (numbers[at + madeSlots.faultEntry] > 0) {
      result.fault = { entry: numbers[at + madeSlots.faultEntry], name: texts[numbers[at + madeSlots.faultName]] };
    }
    const slab = numbers[at + madeSlots.slab];
    if (slab >= 0) {
      result.headerRoom = numbers[at + madeSlots.headerRoom];
      const path = numbers[at + madeSlots.archivePath];
      result.archivePath = path < 0 ? null : texts[path];
      result.output = new Uint8Array(slabs[slab], numbers[at + madeSlots.offset], numbers[at + madeSlots.length]);
      result.calculatorName = texts[numbers[at + madeSlots.calculatorName]];
    }
    made[m] = { kind: madeKind.converted, result };
  }
  return made;
}

export { slots, madeKind, batchLimits, BatchOut, MadeOut, madeOf };
