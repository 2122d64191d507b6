// A small pool of dedicated workers (convert-worker.mjs, bundled into the page and started from
// a blob: URL, so that the page requests nothing), each batch to the worker with the fewest
// batches waiting. Where no worker can be made (a browser without workers, a policy that
// forbids them, an error as one starts) there is no pool; where a worker fails, each batch it
// held comes to null, as does every batch once none is left, and the page does that work itself.

/**
 * A pool: `size` workers; `run(batch)` a Promise of what the worker made of each member of the
 * batch (batch.mjs's BatchOut), or of null where it could not.
 * @typedef {{ size: number, run: (batch: object) => Promise<object[] | null> }} Pool
 */

let made = null;

/// The pool for the compiled module `compiled`, made at the first call: a Promise of a Pool, or
/// of null where none can be made.
function poolFor(compiled) {
  made ??= makePool(compiled);
  return made;
}

/// How many workers: one fewer than the machine's cores, as the page's own thread needs one, at
/// most four, at least one.
const poolSize = () => Math.max(1, Math.min((globalThis.navigator?.hardwareConcurrency || 2) - 1, 4));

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
  const workers = [];
  try {
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    for (let i = poolSize(); i > 0; i--) {
      workers.push(startWorker(url, compiled));
    }
  } catch (error) {
    workers.forEach((worker) => worker.fail());
    return null;
  }
  return { size: workers.length, run: (batch) => runOn(workers, batch) };
}

// One worker, started with the module: its batches waiting, by id, and `fail()` to end it and
// let each of them come to null.
function startWorker(url, compiled) {
  const worker = new Worker(url);
  const one = { waiting: new Map(), dead: false, worker };
  one.fail = () => {
    one.dead = true;
    worker.terminate();
    for (const resolve of one.waiting.values()) {
      resolve(null);
    }
    one.waiting.clear();
  };
  worker.onmessage = ({ data }) => {
    const resolve = one.waiting.get(data.id);
    one.waiting.delete(data.id);
    if (data.failed) {
      one.fail();
    }
    resolve?.(data.failed ? null : data.results);
  };
  worker.onerror = (event) => {
    event.preventDefault?.();
    one.fail();
  };
  worker.onmessageerror = () => one.fail();
  worker.postMessage({ compiled });
  return one;
}

let nextId = 0;

// Hands `batch` to the live worker with the fewest batches waiting.
function runOn(workers, batch) {
  let best = null;
  for (const one of workers) {
    if (!one.dead && (!best || one.waiting.size < best.waiting.size)) {
      best = one;
    }
  }
  if (!best) {
    return Promise.resolve(null);
  }
  const id = nextId++;
  const { message, transfer } = batch.message();
  return new Promise((resolve) => {
    best.waiting.set(id, resolve);
    try {
      best.worker.postMessage({ ...message, id }, transfer);
    } catch (error) {
      best.fail();
    }
  });
}

export { poolFor, poolSize };
