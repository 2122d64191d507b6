// The bytes of an archive, in memory or in a Blob read a window at a time, and the one way a
// step that may have to wait for them goes on: at once where they are at hand.

// A pack in a Blob is read a window of this size at a time: larger windows, left for the
// collector, raise the page's peak memory more than they save in reads.
const windowBytes = 1024 * 1024;

/// `value`, or what it resolves to, handed to `then`: at once where it is at hand. Reading a pack
/// goes through a few steps for each member, and a wait at each, for 50,000 members, costs some
/// browsers more than the reading.
const andThen = (value, then) => (value instanceof Promise ? value.then(then) : then(value));

/**
 * The bytes of an archive: `read(at, length)` gives them at once where they are in memory, else
 * a Promise of them. Bytes read from a Blob are good until the next read that has to wait: the
 * window they lie in is then let go (see `sourceOf`).
 * @typedef {{ size: number, read: (at: number, length: number) => Uint8Array | Promise<Uint8Array> }} Source
 */

// Frees the bytes of `buffer` now, leaving it empty. A window read over lives long enough for
// the collector to keep it until its next full collection, and a pack of 30 MB left as many as
// 20 windows for it at once.
function letGo(buffer) {
  if (buffer.transfer) {
    buffer.transfer(0);
  } else {
    structuredClone(buffer, { transfer: [buffer] });
  }
}

/// The bytes of a pack, in memory or in a Blob read a window at a time, so that the members of
/// a large pack cost one read per megabyte; each window is let go when the next is read.
/** @returns {Source} */
function sourceOf(data) {
  if (data instanceof Uint8Array) {
    return { size: data.length, read: (at, length) => data.subarray(at, at + length) };
  }
  let window = new Uint8Array(0);
  let windowStart = 0;
  const load = async (at, length) => {
    const size = Math.max(length, windowBytes);
    const next = new Uint8Array(await data.slice(at, at + size).arrayBuffer());
    letGo(window.buffer);
    window = next;
    windowStart = at;
    return window.subarray(0, length);
  };
  return {
    size: data.size,
    read(at, length) {
      if (at < windowStart || at + length > windowStart + window.length) {
        return load(at, length);
      }
      return window.subarray(at - windowStart, at - windowStart + length);
    },
  };
}

export { andThen, sourceOf };
