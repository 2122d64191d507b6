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
class Ahead {
  #queue = [];
  #ended = false;
  #closed = false;
  #waiting = null;
  // The batch being gathered, made with its first member.
  #open = null;
  #jobs = [];
  // The bytes of the common members' data in the queue, and the most there may be.
  #bytes = 0;
  #mostBytes;
  // The walk's count of a Mac's metadata as of the last step given: the walk's own runs ahead.
  #metadata = 0;
  #walk;
  #source;
  #how;
  #most;

  constructor(walk, source, how) {
    this.#walk = walk;
    this.#source = source;
    this.#how = how;
    this.#most = how.pool.size * batchesAhead * batchLimits.members;
    this.#mostBytes = how.pool.size * batchesAhead * batchLimits.bytes;
  }

  /// The next step, as the walk's `next()` gives it; at once, or a Promise.
  next() {
    if (this.#queue.length === 0) {
      if (!this.#waiting) {
        this.#fill();
      }
      if (this.#queue.length === 0) {
        return this.#waiting.then(() => this.next());
      }
    }
    const entry = this.#queue.shift();
    this.#bytes -= entry.bytes ?? 0;
    this.#metadata = entry.metadata ?? this.#metadata;
    if (entry.error) {
      throw entry.error;
    }
    if (entry.job && !entry.job.batch) {
      // Wanted now: the batch it is in goes as it is.
      this.#send();
    }
    if (!this.#waiting) {
      this.#fill();
    }
    return entry.job ? { ...entry.step, made: madeOf(entry.job) } : entry.step;
  }

  /// How many members a Mac's metadata were, of those the walk passed before the last step given.
  metadata() {
    return this.#metadata;
  }

  /// Reads no further ahead.
  close() {
    this.#closed = true;
  }

  // Reads ahead until enough steps wait in the queue, or the walk or its bytes must be waited
  // for.
  #fill() {
    while (!this.#ended && !this.#closed && this.#queue.length < this.#most && this.#bytes < this.#mostBytes) {
      const next = this.#walk.next();
      const took = next instanceof Promise ? next.then((found) => this.#take(found)) : this.#take(next);
      if (took instanceof Promise) {
        this.#waiting = took.then(
          () => this.#afterWait(),
          (error) => {
            this.#queue.push({ error });
            this.#ended = true;
            this.#afterWait();
          },
        );
        return;
      }
    }
    if (this.#ended) {
      this.#send();
    }
  }

  #afterWait() {
    this.#waiting = null;
    this.#fill();
  }

  // One step of the walk into the queue; a common member's data into the batch being gathered
  // (at once, or a Promise where its bytes must be waited for).
  #take(next) {
    if (next.kind === stepKind.end || next.kind === stepKind.damage) {
      this.#ended = true;
    }
    const metadata = this.#walk.metadata();
    if (next.kind !== stepKind.member || !isCommon(next.member, this.#how.maxSize)) {
      this.#queue.push({ step: next, metadata });
      return undefined;
    }
    const m = next.member;
    return andThen(this.#source.read(m.dataStart, m.compressedSize), (data) => {
      const { name, zipFolder } = this.#how.place(m.name, this.#how.trail);
      this.#open ??= new BatchOut(this.#how.pool.spare());
      const job = { batch: null, index: this.#open.count };
      this.#open.add(data, m.packing === packings.stored, m.size, m.crc, zipFolder, name);
      this.#jobs.push(job);
      this.#queue.push({ step: next, job, bytes: data.length, metadata });
      this.#bytes += data.length;
      if (this.#open.full()) {
        this.#send();
      }
    });
  }

  // Hands the batch being gathered to the pool, and starts the next.
  #send() {
    if (!this.#open) {
      return;
    }
    const batch = { results: undefined, promise: null };
    batch.promise = this.#how.pool.run(this.#open).then((results) => (batch.results = results));
    for (const job of this.#jobs) {
      job.batch = batch;
    }
    this.#open = null;
    this.#jobs = [];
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
