// Where converted files are kept: side by side in slabs of a megabyte (50,000 buffers of their
// own would cost the browser more than converting the levels), each after the bytes asked to be
// left free before it for its header in "Download all", which then takes them as they lie.

const slabBytes = 1024 * 1024;

class ConvertedStore {
  #slab = new Uint8Array(0);
  #used = 0;

  /// A copy of `bytes` with `room` bytes free before it in the same buffer.
  keep(bytes, room) {
    if (this.#used + room + bytes.length > this.#slab.length) {
      this.#slab = new Uint8Array(Math.max(slabBytes, room + bytes.length));
      this.#used = 0;
    }
    const kept = this.#slab.subarray(this.#used + room, this.#used + room + bytes.length);
    kept.set(bytes);
    this.#used += room + bytes.length;
    return kept;
  }
}

export { ConvertedStore };
