// A batch of a pack's common members for a worker (convert-worker.mjs): their data side by side
// in one buffer, handed over rather than copied; five numbers for each in one array; and where
// each goes in "Download all" (its folder there and its own name). And what the worker makes of
// each member.

/** Where each of a member's numbers is, among its `count`. */
const slots = { offset: 0, length: 1, stored: 2, size: 3, crc: 4, count: 5 };

/** What a worker made of a member: its result converted, its bytes (a pack), or damaged. */
const madeKind = { converted: 'converted', pack: 'pack', damaged: 'damaged' };

/// The limits of one batch: so many members, or so many bytes of their data; and the size of a
/// buffer for its data, which serves a batch of ordinary members again and again.
const batchLimits = { members: 256, bytes: 512 * 1024, bufferBytes: 640 * 1024 };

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

export { slots, madeKind, batchLimits, BatchOut };
