// The walk over an archive's members (zip/members.mjs), read ahead of the pack reader for the
// workers (workers/pool.mjs): each common member's data (deflated or stored, its size known and
// at most a level with room to spare) gathered into batches as the walk goes, so that the
// workers inflate, check and convert them while the page lists the members before them. The
// steps come in the walk's own order, each as the walk gave it; a common member's carries
// `made()`: what a worker made of it, at once or a Promise, or null where the worker could not
// (the reader then reads that member itself). Nothing here is counted or admitted: the reader
// does that as it takes each step, so that a Stop or a cap falls where it falls without the
// workers, and what a worker made past it is let go.
import { stepKind, packings } from './zip/members.mjs';
import { andThen } from './zip/source.mjs';
import { BatchOut, batchLimits } from './workers/batch.mjs';

// How many steps are read ahead, in batches for each worker: so many batches' members, and no
// more than so many batches' bytes of data, whatever the size of the members.
const batchesAhead = 2;

// Whether a member is one the workers take: deflated or stored, its size known and at most
// `maxSize`.
const isCommon = (m, maxSize) =>
  !m.encrypted &&
  m.sizeKnown &&
  m.size <= maxSize &&
  (m.packing === packings.stored || m.packing === packings.deflated);

/**
 * Steps over `walk` of the archive `source`, read ahead: `next()` as the walk's, `close()` once
 * the reader reads no further. `place(path, trail)` (zip/plan.mjs's `placesIn`) says where a
 * member of the pack inside the pack named by `trail` goes; `maxSize` is the largest common
 * member.
 */
// Its own fields and methods, named with a leading "_", are its alone: not #private, since the
// page is built for browsers without those, where each use of one is a WeakMap's look-up, and
// it is used several times for each of 50,000 levels.
class Ahead {
  _queue = [];
  _ended = false;
  _closed = false;
  _waiting = null;
  // The batch being gathered, made with its first member.
  _open = null;
  _jobs = [];
  // The bytes of the common members' data in the queue, and the most there may be.
  _bytes = 0;
  _mostBytes;
  // The walk's count of a Mac's metadata as of the last step given: the walk's own runs ahead.
  _metadata = 0;
  _walk;
  _source;
  _how;
  _most;

  constructor(walk, source, how) {
    this._walk = walk;
    this._source = source;
    this._how = how;
    this._most = how.pool.size * batchesAhead * batchLimits.members;
    this._mostBytes = how.pool.size * batchesAhead * batchLimits.bytes;
  }

  /// The next step, as the walk's `next()` gives it; at once, or a Promise.
  next() {
    if (this._queue.length === 0) {
      if (!this._waiting) {
        this._fill();
      }
      if (this._queue.length === 0) {
        return this._waiting.then(() => this.next());
      }
    }
    const entry = this._queue.shift();
    this._bytes -= entry.bytes ?? 0;
    this._metadata = entry.metadata ?? this._metadata;
    if (entry.error) {
      throw entry.error;
    }
    if (entry.job && !entry.job.batch) {
      // Wanted now: the batch it is in goes as it is.
      this._send();
    }
    if (!this._waiting) {
      this._fill();
    }
    // Made field by field: a spread costs several times as much, for each of 50,000 members.
    const step = entry.step;
    return entry.job
      ? { kind: step.kind, member: step.member, mismatch: step.mismatch, made: madeOf(entry.job) }
      : step;
  }

  /// How many members a Mac's metadata were, of those the walk passed before the last step given.
  metadata() {
    return this._metadata;
  }

  /// Reads no further ahead.
  close() {
    this._closed = true;
  }

  // Reads ahead until enough steps wait in the queue, or the walk or its bytes must be waited
  // for.
  _fill() {
    while (!this._ended && !this._closed && this._queue.length < this._most && this._bytes < this._mostBytes) {
      const next = this._walk.next();
      const took = next instanceof Promise ? next.then((found) => this._take(found)) : this._take(next);
      if (took instanceof Promise) {
        this._waiting = took.then(
          () => this._afterWait(),
          (error) => {
            this._queue.push({ error });
            this._ended = true;
            this._afterWait();
          },
        );
        return;
      }
    }
    if (this._ended) {
      this._send();
    }
  }

  _afterWait() {
    this._waiting = null;
    this._fill();
  }

  // One step of the walk into the queue; a common member's data into the batch being gathered
  // (at once, or a Promise where its bytes must be waited for).
  _take(next) {
    if (next.kind === stepKind.end || next.kind === stepKind.damage) {
      this._ended = true;
    }
    const metadata = this._walk.metadata();
    if (next.kind !== stepKind.member || !isCommon(next.member, this._how.maxSize)) {
      this._queue.push({ step: next, metadata });
      return undefined;
    }
    const m = next.member;
    return andThen(this._source.read(m.dataStart, m.compressedSize), (data) => {
      const { name, zipFolder } = this._how.place(m.name, this._how.trail);
      this._open ??= new BatchOut(this._how.pool.spare());
      const job = { batch: null, index: this._open.count };
      this._open.add(data, m.packing === packings.stored, m.size, m.crc, zipFolder, name);
      this._jobs.push(job);
      this._queue.push({ step: next, job, bytes: data.length, metadata });
      this._bytes += data.length;
      if (this._open.full()) {
        this._send();
      }
    });
  }

  // Hands the batch being gathered to the pool, and starts the next.
  _send() {
    if (!this._open) {
      return;
    }
    const batch = { results: undefined, promise: null };
    batch.promise = this._how.pool.run(this._open).then((results) => (batch.results = results));
    for (const job of this._jobs) {
      job.batch = batch;
    }
    this._open = null;
    this._jobs = [];
  }
}

/// The steps of `walk` read ahead (Ahead's), for `how`: { pool, place, trail, maxSize }.
const readAhead = (walk, source, how) => new Ahead(walk, source, how);

// What a worker made of the member of `job`, at once where its batch is back, else a Promise:
// null where the worker could not.
const madeOf = (job) => () => {
  const batch = job.batch;
  const mine = () => batch.results?.[job.index] ?? null;
  return batch.results !== undefined ? mine() : batch.promise.then(mine);
};

export { readAhead };
