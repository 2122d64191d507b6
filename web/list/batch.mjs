// A batch of chosen or dropped files into the list's entries (list/model.mjs): each file read
// as cheaply as the browser allows (files-in.mjs), told from one listed before (identity.mjs),
// converted (converter.mjs), or read as a pack, member by member (list/packs.mjs). A pack that
// a Stop cut short is read on when it is chosen again, each of its rows listed once.
import { isZip, hasZipEnd, noticeKind } from '../pack-in.mjs';
import { rowsOfPack } from './packs.mjs';
import { headRuns, convertLarge, unreadableStatus } from '../files-in.mjs';
import { roomFor } from '../zip/plan.mjs';
import { stoppedText } from '../outcomes.mjs';
import { sliceMs, yieldToBrowser, yieldBehindTasks } from '../slices.mjs';
import { comparePaths } from '../path-order.mjs';

const unreadable = Object.freeze({ status: unreadableStatus, inputKind: null, unusual: Object.freeze([]) });
const isUnreadable = (error) => error && (error.name === 'NotReadableError' || error.name === 'NotFoundError');

// What became of one file of a batch.
const fileOutcome = { added: 'added', already: 'already', stopped: 'stopped', unread: 'unread' };

/**
 * The work of one batch: the list and converter it adds to, the caller's `control`
 * ({ shouldStop, onProgress, onSlice }), where in the batch it is, and the pack a Stop landed
 * in, in words.
 * @typedef {{ list: import('./model.mjs').ListModel, converter: object, control: object,
 *   current: number, count: number, stoppedIn: string | null }} Batch
 */

/**
 * Adds the files `unordered` ([{ file, folder }]) in path order (path-order.mjs), numbers in their natural order
 * (level2 before level10): each file not yet listed becomes an entry, a pack its members'.
 * `control.shouldStop()` is asked between slices of work; `control.onProgress(done, total,
 * name, levels, packTotal)` (files done, a pack's part of one included, of the batch's files)
 * and `control.onSlice()` are told after each. Resolves to how many files were already listed,
 * whether it stopped early, the files it had not read then (`unread`, as listed) and the pack
 * it stopped in.
 */
async function addFiles(list, converter, unordered, control) {
  const items = [...unordered].sort((a, b) => comparePaths(a.folder + a.file.name, b.folder + b.file.name));
  /** @type {Batch} */
  const batch = { list, converter, control, current: 0, count: items.length, stoppedIn: null };
  const unreadFrom = (at) => items.slice(at).map((item) => item.folder + item.file.name);
  let already = 0;
  let sliceStart = Date.now();
  let i = 0;
  for await (const heads of headRuns(items.map((item) => item.file))) {
    for (let h = 0; h < heads.length; h++, i++) {
      const head = heads[h];
      // Let go as soon as it is used: the starts of a run can hold many MiB.
      heads[h] = null;
      batch.current = i;
      if (control.shouldStop()) {
        return { already, stopped: true, unread: unreadFrom(i), inPack: null };
      }
      let outcome = addOne(batch, items[i], head);
      if (outcome instanceof Promise) {
        outcome = await outcome;
      }
      if (outcome === fileOutcome.stopped || outcome === fileOutcome.unread) {
        const stoppedHere = outcome === fileOutcome.unread;
        return { already, stopped: true, unread: unreadFrom(stoppedHere ? i : i + 1), inPack: batch.stoppedIn };
      }
      already += outcome === fileOutcome.already ? 1 : 0;
      if (Date.now() - sliceStart > sliceMs) {
        control.onProgress(i + 1, items.length, items[i].folder + items[i].file.name);
        control.onSlice();
        // Behind the tasks that carry on the reads of the files to come.
        await yieldBehindTasks();
        sliceStart = Date.now();
      }
    }
  }
  return { already, stopped: false, unread: [], inPack: null };
}

// Adds one chosen or dropped file whose first bytes were read (`head`): its row, or its
// pack's. Gives a `fileOutcome`, or a Promise of one where the file must be read on, compared or
// read as a pack: `already` when it was listed before, `stopped` when asked to stop inside its
// pack, `unread` when stopped before its pack was opened. Most files need nothing awaited.
function addOne(batch, { file, folder }, head) {
  const unreadableRow = (error) => {
    if (!isUnreadable(error)) {
      throw error;
    }
    batch.list.add(folder + file.name, file.name, unreadable, false);
    return fileOutcome.added;
  };
  if (head.error) {
    if (!isUnreadable(head.error)) {
      console.warn(head.error);
    }
    batch.list.add(folder + file.name, file.name, unreadable, false);
    return fileOutcome.added;
  }
  try {
    const found = batch.list.identities.listingOf(file, folder, head);
    const outcome =
      found instanceof Promise
        ? found.then((known) => addListed(batch, file, folder, head, known))
        : addListed(batch, file, folder, head, found);
    return outcome instanceof Promise ? outcome.catch(unreadableRow) : outcome;
  } catch (error) {
    return unreadableRow(error);
  }
}

// Adds a file not listed before, or a pack a Stop cut short, as `addOne`.
function addListed(batch, file, folder, head, { listing, before }) {
  if (before && !listing.unfinished) {
    return fileOutcome.already;
  }
  const data = head.whole ? head.bytes : file;
  if (isZip(head.bytes)) {
    return addPack(batch, data, file.name, folder, listing);
  }
  const { converter } = batch;
  const room = roomFor(
    converter.kinds.map((kind) => kind.extension),
    folder,
    file.name,
  );
  return head.whole
    ? addConverted(batch, data, file, folder, listing, converter.convertBytes(head.bytes, room))
    : convertLarge(converter, file, head.bytes, room).then((result) =>
        addConverted(batch, data, file, folder, listing, result),
      );
}

// A file that is no zip archive by its start, converted (`result`): its row, or read as a pack
// where its end says it is one after all.
function addConverted(batch, data, file, folder, listing, result) {
  const { list } = batch;
  const add = () => {
    list.add(folder + file.name, file.name, result, folder !== '');
    return fileOutcome.added;
  };
  if (result.status !== list.status.notALevel) {
    return add();
  }
  return Promise.resolve(hasZipEnd(data)).then((zip) =>
    zip ? addPack(batch, data, file.name, folder, listing) : add(),
  );
}

// Reads the pack `data` (bytes or the file) named `name` in `folder`: a row for each of its
// members, the browser drawing between slices. The rows a Stop left listed before (`listing`)
// are passed over, and the note of that Stop taken back: the pack ends as if never stopped.
async function addPack(batch, data, name, folder, listing) {
  const { list, control } = batch;
  const display = folder + name;
  // Bytes of its own, not a view into the starts of a run of files read together: what keeps
  // them or hands them on holds no other file.
  if (data instanceof Uint8Array && data.byteLength !== data.buffer.byteLength) {
    data = data.slice();
  }
  const listed = listing.unfinished?.rows ?? 0;
  if (listing.unfinished?.notice) {
    list.removeNotice(listing.unfinished.notice);
  }
  const rows = rowsOfPack(data, name, folder, batch.converter, control.shouldStop);
  let sliceStart = Date.now();
  let levels = 0;
  // Each row waited for only where it must be: most are at hand.
  let next = rows.next();
  for (let row = 0; ; row++) {
    if (next instanceof Promise) {
      next = await next;
    }
    if (next.done) {
      break;
    }
    const { shown, name: own, result, total } = next.value;
    if (row >= listed) {
      list.add(shown, own, result, true);
    }
    levels += result.status === list.status.level ? 1 : 0;
    if (Date.now() - sliceStart > sliceMs) {
      control.onProgress(batch.current + (total ? levels / total : 0), batch.count, display, levels, total);
      control.onSlice();
      await yieldToBrowser();
      sliceStart = Date.now();
    }
    next = rows.next();
  }
  return endPack(batch, display, name, next.value, listing);
}

// What a pack read comes to: its note, and whether a Stop cut it short, so that it is read on
// when chosen again.
function endPack(batch, display, name, read, listing) {
  // The Mac metadata the pack's table names is counted once, by whichever reading counted it.
  const counted = listing.unfinished?.metadata ?? 0;
  const metadata = Math.max(0, read.metadata - counted);
  if (read.notice?.kind !== noticeKind.stopped) {
    listing.unfinished = null;
    batch.list.notePack(display, name, { ...read, metadata });
    return fileOutcome.added;
  }
  // Stopped again before the rows listed the last time: those stay listed all the same.
  const rows = Math.max(read.rows, listing.unfinished?.rows ?? 0);
  if (rows === 0) {
    // Stopped before it was opened: nothing to say of it yet.
    listing.unfinished = { rows: 0, notice: null, metadata: counted };
    return fileOutcome.unread;
  }
  const notice = rows === read.rows ? read.notice : { ...read.notice, rows };
  const sofar = { ...read, rows, notice, metadata };
  // What the summary says of it after the Stop, on the list's first page.
  batch.stoppedIn = display + ': ' + stoppedText(rows, read.total) + '.';
  const note = batch.list.notePack(display, name, sofar);
  listing.unfinished = { rows, notice: note, metadata: counted + metadata };
  return fileOutcome.stopped;
}

export { addFiles };
