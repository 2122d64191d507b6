// Where converted files are kept: side by side in slabs of a megabyte (50,000 buffers of their
// own would cost the browser more than converting the levels), each after the bytes asked to be
// left free before it for its header in "Download all", which then takes them as they lie.
// A worker keeps each batch's levels in slabs of their own, each twice the last until they hold
// about what the batch may need, and hands them to the page whole: a batch whose members are
// mostly no level keeps little more than its levels need alive.

const slabBytes = 1024 * 1024;

class ConvertedStore {
  #slab = new Uint8Array(0);
  #used = 0;
  #next;
  #slabs = null;
  #later;
  #growTo;
  #made = 0;

  /// `firstSlabBytes`: the size of the first slab; later ones are each twice the last until the
  /// slabs hold `growTo` bytes in all, then `slabBytes`; `tracked`: the slabs are remembered,
  /// for `slabs()`.
  constructor({ firstSlabBytes = slabBytes, slabBytes: later = slabBytes, growTo = 0, tracked = false } = {}) {
    this.#next = firstSlabBytes;
    this.#slabs = tracked ? [] : null;
    this.#later = later;
    this.#growTo = growTo;
  }

  /// A copy of `bytes` with `room` bytes free before it in the same buffer.
  keep(bytes, room) {
    if (this.#used + room + bytes.length > this.#slab.length) {
      this.#slab = new Uint8Array(Math.max(this.#next, room + bytes.length));
      this.#made += this.#slab.length;
      this.#next = Math.max(this.#later, Math.min(2 * this.#slab.length, this.#growTo - this.#made));
      this.#used = 0;
      this.#slabs?.push(this.#slab.buffer);
    }
    const kept = this.#slab.subarray(this.#used + room, this.#used + room + bytes.length);
    kept.set(bytes);
    this.#used += room + bytes.length;
    return kept;
  }

  /// The buffers of every slab made, where the store is `tracked`.
  slabs() {
    return this.#slabs ?? [];
  }
}

export { ConvertedStore };
