// Where converted files are kept: side by side in slabs of a megabyte (50,000 buffers of their
// own would cost the browser more than converting the levels), each after the bytes asked to be
// left free before it for its header in "Download all", which then takes them as they lie.
// A worker keeps each batch's levels in slabs of their own, each twice the last until they hold
// about what the batch may need, and hands them to the page whole: a batch whose members are
// mostly no level keeps little more than its levels need alive.

const slabBytes = 1024 * 1024;

// Its own fields and methods, named with a leading "_", are its alone: not #private, since the
// page is built for browsers without those, where each use of one is a WeakMap's look-up, and
// it is used several times for each of 50,000 levels.
class ConvertedStore {
  _slab = new Uint8Array(0);
  _used = 0;
  _next;
  _slabs = null;
  _later;
  _growTo;
  _made = 0;

  /// `firstSlabBytes`: the size of the first slab; later ones are each twice the last until the
  /// slabs hold `growTo` bytes in all, then `slabBytes`; `tracked`: the slabs are remembered,
  /// for `slabs()`.
  constructor({ firstSlabBytes = slabBytes, slabBytes: later = slabBytes, growTo = 0, tracked = false } = {}) {
    this._next = firstSlabBytes;
    this._slabs = tracked ? [] : null;
    this._later = later;
    this._growTo = growTo;
  }

  /// A copy of `bytes` with `room` bytes free before it in the same buffer.
  keep(bytes, room) {
    if (this._used + room + bytes.length > this._slab.length) {
      this._slab = new Uint8Array(Math.max(this._next, room + bytes.length));
      this._made += this._slab.length;
      this._next = Math.max(this._later, Math.min(2 * this._slab.length, this._growTo - this._made));
      this._used = 0;
      this._slabs?.push(this._slab.buffer);
    }
    const kept = this._slab.subarray(this._used + room, this._used + room + bytes.length);
    kept.set(bytes);
    this._used += room + bytes.length;
    return kept;
  }

  /// The buffers of every slab made, where the store is `tracked`.
  slabs() {
    return this._slabs ?? [];
  }
}

export { ConvertedStore };
