// A small pool of dedicated workers (convert-worker.mjs, bundled into the page and started from
// a blob: URL, so that the page requests nothing), each batch to the worker with the fewest
// batches waiting. Where no worker can be made (a browser without workers, a policy that
// forbids them, an error as one starts) there is no pool; where a worker fails, each batch it
// held comes to null, as does every batch once none is left, and the page does that work itself.
// Workers left without work for a tenth of a second are ended, so that what they hold goes with
// them, and started again with the next batch.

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

class WorkerPool {
  size = poolSize();
  #url;
  #compiled;
  #workers = null;
  // Once a worker fails before it did anything, none is started again.
  #broken = false;
  #timer = null;
  #nextId = 0;
  #spares = [];

  constructor(url, compiled) {
    this.#url = url;
    this.#compiled = compiled;
  }

  /// Starts the workers; throws where one cannot be made.
  start() {
    const workers = [];
    try {
      for (let i = 0; i < this.size; i++) {
        workers.push(this.#startOne());
      }
    } catch (error) {
      workers.forEach((one) => one.fail());
      throw error;
    }
    this.#workers = workers;
  }

  /// Hands `batch` to the live worker with the fewest batches waiting: a Promise of what it made
  /// of each member, or of null.
  run(batch) {
    clearTimeout(this.#timer);
    if (!this.#workers && !this.#broken) {
      try {
        this.start();
      } catch (error) {
        this.#broken = true;
      }
    }
    let best = null;
    for (const one of this.#workers ?? []) {
      if (!one.dead && (!best || one.waiting.size < best.waiting.size)) {
        best = one;
      }
    }
    return best ? best.run(batch, this.#nextId++) : Promise.resolve(null);
  }

  /// Ends the workers now, where none has work: a pack read, they are not needed until the
  /// next.
  rest() {
    clearTimeout(this.#timer);
    this.#rest();
  }

  /// A buffer a worker gave back, to carry the next batch, or null.
  spare() {
    return this.#spares.pop() ?? null;
  }

  // One worker, started with the module.
  #startOne() {
    const one = new OneWorker(new Worker(this.#url), this.#compiled);
    one.onAnswer = (data) => {
      if (data.data && this.#spares.length < maxSpares) {
        this.#spares.push(data.data);
      }
      if (this.#workers?.every((other) => other.waiting.size === 0)) {
        this.#timer = setTimeout(() => this.#rest(), restMs);
      }
    };
    one.onFail = () => {
      this.#broken = this.#broken || !one.answered;
    };
    return one;
  }

  // Ends the workers, where none has work.
  #rest() {
    if (this.#workers?.every((one) => one.waiting.size === 0)) {
      this.#workers.forEach((one) => one.end());
      this.#workers = null;
      this.#spares = [];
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
  #worker;
  #watch = null;

  constructor(worker, compiled) {
    this.#worker = worker;
    worker.onmessage = ({ data }) => this.#answer(data);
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
      this.#watchAgain();
      try {
        this.#worker.postMessage({ ...message, id }, transfer);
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
    clearTimeout(this.#watch);
    this.#worker.terminate();
    for (const resolve of this.waiting.values()) {
      resolve(null);
    }
    this.waiting.clear();
  }

  #answer(data) {
    const resolve = this.waiting.get(data.id);
    this.waiting.delete(data.id);
    this.#watchAgain();
    if (data.failed) {
      this.fail();
    } else {
      this.answered = true;
    }
    resolve?.(data.failed ? null : data.results);
    this.onAnswer(data);
  }

  // Waits `silentMs` for its next answer, where it has batches waiting.
  #watchAgain() {
    clearTimeout(this.#watch);
    this.#watch = this.waiting.size > 0 ? setTimeout(() => this.fail(), silentMs) : null;
  }
}

export { poolFor, poolSize };
