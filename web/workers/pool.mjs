// A small pool of dedicated workers (convert-worker.mjs, bundled into the page and started from
// a blob: URL, so that the page requests nothing), each batch to the worker with the fewest
// batches waiting. Where no worker can be made (a browser without workers, a policy that
// forbids them, an error as one starts) there is no pool; where a worker fails, each batch it
// held comes to null, as does every batch once none is left, and the page does that work itself.
// Workers left without work for a tenth of a second are ended, so that what they hold goes with
// them, and started again with the next batch.
import { madeOf } from './batch.mjs';

/**
 * A pool: `size` workers; `run(batch)` a Promise of what the worker made of each member of the
 * batch (batch.mjs's BatchOut), or of null where it could not; `spare()` a buffer to carry the
 * next batch in, or null; `rest()` ends the workers where none has work.
 * @typedef {{ size: number, run: (batch: object) => Promise<object[] | null>,
 *   spare: () => ArrayBuffer | null, rest: () => void }} Pool
 */

let made = null;

/// The pool for the compiled module `compiled`, made at the first call: a Promise of a Pool, or
/// of null where none can be made.
function poolFor(compiled) {
  made ??= makePool(compiled);
  return made;
}

/// How many workers: one fewer than the machine's cores, as the page's own thread needs one, at
/// most four; but two on a machine of two, since the page's thread waits on the workers much of
/// the time, and one on a machine of one.
const poolSize = () => {
  const cores = globalThis.navigator?.hardwareConcurrency || 2;
  return cores < 2 ? 1 : Math.max(2, Math.min(cores - 1, 4));
};

// How long workers without work are kept, in ms: not long, since what they hold (their heaps,
// their instances of the module) counts as much as a tenth of the levels converted, but long
// enough to go on from one pack of a batch to the next.
const restMs = 100;

// How long a worker with batches waiting may stay silent, in ms, before it is taken for dead: a
// worker the browser ends (out of memory, say) need not say so, and its batches would never
// come back. A batch takes a worker a small part of this; one taken for dead is done here.
const silentMs = 10000;

// The buffers the workers gave back, each to carry another batch: a few, let go when the
// workers are.
const maxSpares = 4;

async function makePool(compiled) {
  if (typeof Worker !== 'function' || typeof Blob !== 'function' || !compiled) {
    return null;
  }
  let source;
  try {
    // Bundled by the page's build; nowhere else (under Node, say) is there one.
    ({ workerSource: source } = await import('vostrane:worker'));
  } catch (error) {
    return null;
  }
  try {
    // Its workers start with its first batch.
    return new WorkerPool(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })), compiled);
  } catch (error) {
    return null;
  }
}

// Its own fields and methods, named with a leading "_", are its alone: not #private, since the
// page is built for browsers without those, where each use of one is a WeakMap's look-up, and
// it is used several times for each of 50,000 levels.
class WorkerPool {
  size = poolSize();
  _url;
  _compiled;
  _workers = null;
  // Once a worker fails before it did anything, none is started again.
  _broken = false;
  _timer = null;
  _nextId = 0;
  _spares = [];

  constructor(url, compiled) {
    this._url = url;
    this._compiled = compiled;
  }

  /// Starts the workers; throws where one cannot be made.
  start() {
    const workers = [];
    try {
      for (let i = 0; i < this.size; i++) {
        workers.push(this._startOne());
      }
    } catch (error) {
      workers.forEach((one) => one.fail());
      throw error;
    }
    this._workers = workers;
  }

  /// Hands `batch` to the live worker with the fewest batches waiting: a Promise of what it made
  /// of each member, or of null.
  run(batch) {
    clearTimeout(this._timer);
    if (!this._workers && !this._broken) {
      try {
        this.start();
      } catch (error) {
        this._broken = true;
      }
    }
    let best = null;
    for (const one of this._workers ?? []) {
      if (!one.dead && (!best || one.waiting.size < best.waiting.size)) {
        best = one;
      }
    }
    return best ? best.run(batch, this._nextId++) : Promise.resolve(null);
  }

  /// Ends the workers now, where none has work: a pack read, they are not needed until the
  /// next.
  rest() {
    clearTimeout(this._timer);
    this._rest();
  }

  /// A buffer a worker gave back, to carry the next batch, or null.
  spare() {
    return this._spares.pop() ?? null;
  }

  // One worker, started with the module.
  _startOne() {
    const one = new OneWorker(new Worker(this._url), this._compiled);
    one.onAnswer = (data) => {
      if (data.data && this._spares.length < maxSpares) {
        this._spares.push(data.data);
      }
      if (this._workers?.every((other) => other.waiting.size === 0)) {
        this._timer = setTimeout(() => this._rest(), restMs);
      }
    };
    one.onFail = () => {
      this._broken = this._broken || !one.answered;
    };
    return one;
  }

  // Ends the workers, where none has work.
  _rest() {
    if (this._workers?.every((one) => one.waiting.size === 0)) {
      this._workers.forEach((one) => one.end());
      this._workers = null;
      this._spares = [];
    }
  }
}

// One worker: its batches waiting, by id; `fail()` ends it and lets each of them come to null.
class OneWorker {
  waiting = new Map();
  dead = false;
  answered = false;
  onAnswer = () => {};
  onFail = () => {};
  _worker;
  _watch = null;

  constructor(worker, compiled) {
    this._worker = worker;
    worker.onmessage = ({ data }) => this._answer(data);
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail();
    };
    worker.onmessageerror = () => this.fail();
    worker.postMessage({ compiled });
  }

  /// Hands it the batch, as `id`.
  run(batch, id) {
    const { message, transfer } = batch.message();
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this._watchAgain();
      try {
        this._worker.postMessage({ ...message, id }, transfer);
      } catch (error) {
        this.fail();
      }
    });
  }

  fail() {
    if (!this.dead) {
      this.end();
      this.onFail();
    }
  }

  end() {
    this.dead = true;
    clearTimeout(this._watch);
    this._worker.terminate();
    for (const resolve of this.waiting.values()) {
      resolve(null);
    }
    this.waiting.clear();
  }

  _answer(data) {
    const resolve = this.waiting.get(data.id);
    this.waiting.delete(data.id);
    this._watchAgain();
    if (data.failed) {
      this.fail();
    } else {
      this.answered = true;
    }
    resolve?.(data.failed ? null : madeOf(data));
    this.onAnswer(data);
  }

  // Waits `silentMs` for its next answer, where it has batches waiting.
  _watchAgain() {
    clearTimeout(this._watch);
    this._watch = this.waiting.size > 0 ? setTimeout(() => this.fail(), silentMs) : null;
  }
}

export { poolFor, poolSize };
