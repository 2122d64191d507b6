// The list as data: one entry per file (a level pack's members each an entry of their own),
// what became of it, the counts for the summary, which entries "Download all" holds, and
// clearing. The page only shows it; reading the files (files-in.mjs), telling a file listed
// before (identity.mjs), the levels that share a calculator name (clashes.mjs) and the
// summary's words (outcomes.mjs) stand apart.
import { isZip, hasZipEnd, noticeKind } from './pack-in.mjs';
import { rowsOfPack } from './list/packs.mjs';
import { readHead, sizeIsCheapFor, convertLarge } from './files-in.mjs';
import { createIdentities } from './identity.mjs';
import { roomFor, outputName } from './zip/plan.mjs';
import {
  category,
  noticeLabel,
  outcomesOf,
  calculatorsOf,
  plural,
  noticeText,
  stoppedText,
  summaryParts,
} from './outcomes.mjs';
import { sliceMs, yieldToBrowser } from './slices.mjs';
import { createCalculatorNames } from './clashes.mjs';

// Chosen files are read this many at a time, as a browser reads them fastest.
const groupFiles = 200;

// A file that is plainly no calculator file, and in a folder or a pack is only counted.
// Paths compared as a player sorts them: numbers by their value, letters without case.
// Made when first needed: a collator costs the page's first load several milliseconds.
let pathOrder = null;
const comparePaths = (a, b) =>
  (pathOrder ??= new Intl.Collator('en', { numeric: true, sensitivity: 'base' })).compare(a, b);

const calculatorExtension = /\.(8[0-9a-z][a-z0-9]|7[0-9][a-z]|9[0-9a-z][a-z0-9])$/i;

// A list over a converter (converter.mjs). A factory, long for that alone: its short functions
// share the list's state, which nothing outside it touches.
function create(converter) {
  const kinds = converter.kinds;
  const { status } = converter.names;
  const outcomes = outcomesOf(converter);
  // Each kind's words made once, not once for each of 50,000 entries.
  const kindWords = kinds.map((kind) => ({
    level: kind.name + ' level',
    program: kind.name + ' program',
    calculators: calculatorsOf(kind),
  }));
  let entries = [];
  // The plain other files of folders and packs, left out of the list but kept by name.
  let leftOut = [];
  // The files listed, to tell a file listed before.
  let identities = createIdentities();
  let counts;
  let nextId = 1;
  // Converted levels by the name the calculator knows them by.
  let calculatorNames = createCalculatorNames();
  // The pack a Stop landed in, in words, for the batch's outcome.
  let stoppedIn = null;
  // Bumped when a row already listed changes (it gains a clash), so that the page draws it again.
  let revision = 0;
  const zero = () => ({
    [category.converted]: 0,
    [category.look]: 0,
    [category.notLevel]: 0,
    [category.problem]: 0,
    others: 0,
    [category.unpack]: 0,
    macMetadata: 0,
    lost: 0,
    lostUncertain: false,
    damagedPacks: 0,
    notes: 0,
    clashes: 0,
    // The files that need a look that are levels all the same (a checksum wrong, say), not
    // other programs: "Download all" counts them as levels.
    lookLevels: 0,
    groupEntries: {},
  });
  counts = zero();

  // Adds one entry: `display` as listed, `name` the file's own name, `zipFolder` where its
  // converted file goes in "Download all". Plain other files in a folder or pack are only
  // counted; a group file lists its variables, each `inGroup`.
  function add(display, name, zipFolder, result, inFolderOrPack, inGroup = false) {
    if (result.group) {
      addGroup(display, name, zipFolder, result);
      return;
    }
    const counted = outcomes.categoryOf(result);
    if (
      inFolderOrPack &&
      (result.status === status.notALevel || result.status === status.empty) &&
      !calculatorExtension.test(name)
    ) {
      counts.others++;
      leftOut.push({
        id: nextId++,
        display,
        category: category.others,
        kind: 'left out',
        reason: 'This is no calculator file, so it is left out.',
      });
      return;
    }
    counts[counted]++;
    if (inGroup) {
      // An entry of a group file is counted as an entry, not as a file of its own.
      counts.groupEntries[counted] = (counts.groupEntries[counted] || 0) + 1;
    }
    const entry = { id: nextId++, display, category: counted, result };
    if (result.status === status.level) {
      // A level whose checksum is wrong is still a level; one named otherwise is another program.
      const isLevel = !outcomes.namesAnotherProgram(result);
      entry.kind = kindWords[result.inputKind][isLevel ? 'level' : 'program'];
      entry.convertedAt = Date.now();
      // Shown as the calculator will list it.
      entry.program = result.calculatorName;
      entry.outputName = outputName(name, kinds[result.outputKind].extension);
      entry.outputKindName = kinds[result.outputKind].name;
      entry.forCalculators = kindWords[result.outputKind].calculators;
      entry.zipPath = zipFolder + entry.outputName;
      entry.linkWhat = 'level';
      if (counted === category.look) {
        counts.lookLevels += isLevel ? 1 : 0;
        entry.warning = outcomes.unusualText(result);
        entry.linkWhat = 'file, which needs a look';
      }
    } else {
      entry.kind = outcomes.labelOf(result);
      entry.reason = outcomes.refusalText(result);
    }
    entries.push(entry);
    if (result.status === status.level) {
      const more = calculatorNames.note(entry);
      if (more > 0) {
        counts.clashes += more;
        revision++;
      }
    }
  }

  // Each kind's extension, for the room the converter leaves before a level (zip/plan.mjs).
  const extensions = kinds.map((kind) => kind.extension);

  // A group file: a row of its own, with the whole group converted when it holds only levels,
  // then a row for each of its variables, the levels each converted as a file of its own (in
  // "Download all", in a folder named after the group).
  function addGroup(display, name, zipFolder, result) {
    const levels = result.levels;
    const entry = {
      id: nextId++,
      display,
      category: category.group,
      result,
      kind: kinds[result.inputKind].name + ' group',
      reason: outcomes.groupText(result, levels),
    };
    if (result.output) {
      entry.program = plural(levels, 'level', 'levels');
      entry.outputName = outputName(name, kinds[result.outputKind].groupExtension);
      entry.outputKindName = kinds[result.outputKind].name;
      entry.linkWhat = 'group file';
      entry.note = entry.reason;
      delete entry.reason;
    }
    entries.push(entry);
    const folder = zipFolder + outputName(name, '') + '/';
    result.variables.forEach((variable, i) => {
      const shown = display + ' › ' + (variable.programName || 'entry ' + (i + 1));
      if (!variable.output) {
        add(shown, '', folder, outcomes.variableResult(variable, result.inputKind), false, true);
        return;
      }
      // A level of a group is named by its program name, as the calculator lists it.
      add(shown, variable.programName, folder, outcomes.levelResult(variable, result), false, true);
    });
  }

  // A note about a whole pack (damaged, too large, stopped) or a folder that cannot be read: a
  // row, but no file.
  function addNotice(display, text, kind = noticeLabel) {
    counts.notes++;
    entries.push({ id: nextId++, display, category: category.notice, kind, reason: text });
  }

  // Reads the pack `data` (bytes or the file) named `name` in `folder`: a row for each of its
  // members, the browser drawing between slices.
  async function addPack(data, name, folder, control) {
    const display = folder + name;
    const rows = rowsOfPack(data, name, folder, converter, control.shouldStop);
    let sliceStart = Date.now();
    let levels = 0;
    let next = await rows.next();
    for (; !next.done; next = await rows.next()) {
      const { shown, name: own, zipFolder, result: rowResult, total } = next.value;
      add(shown, own, zipFolder, rowResult, true);
      levels += rowResult.status === status.level ? 1 : 0;
      if (Date.now() - sliceStart > sliceMs) {
        control.onPack(levels, total, display);
        control.onSlice();
        await yieldToBrowser();
        sliceStart = Date.now();
      }
    }
    const result = next.value;
    if (result.notice?.kind === noticeKind.stopped && result.levels === 0) {
      // Stopped before it was opened: nothing to say of it, and it may be chosen again.
      return false;
    }
    if (result.notice?.kind === noticeKind.stopped) {
      // What the summary says of it after the Stop, on the list's first page.
      stoppedIn = display + ': ' + stoppedText(result.rows, result.total) + '.';
    }
    notePack(display, name, folder, result);
    return true;
  }

  // What became of a pack read, where it is not all a row for each member: a row of its own
  // when it cannot be read, else a note of what was lost, cut off or repeated.
  function notePack(display, name, folder, result) {
    counts.macMetadata += result.metadata;
    if (result.reason) {
      add(
        display,
        name,
        folder,
        { status: status.archive, inputKind: null, unusual: [], reason: result.reason },
        false,
      );
    } else if (result.notice || result.repeats > 0) {
      counts.lost += result.lost;
      counts.lostUncertain =
        counts.lostUncertain || (result.notice?.kind === noticeKind.damaged && result.lostUncertain);
      counts.damagedPacks += result.notice?.kind === noticeKind.damaged ? 1 : 0;
      addNotice(display, noticeText(result));
    }
  }

  const unreadable = { status: status.unreadable, inputKind: null, unusual: [] };
  const isUnreadable = (error) => error && (error.name === 'NotReadableError' || error.name === 'NotFoundError');

  // Adds one chosen or dropped file whose first bytes were read (`head`): its row, or its
  // pack's. Resolves to 'already' when it was listed before, 'stopped' when asked to stop inside
  // its pack, else 'added'.
  async function addOne({ file, folder }, head, control) {
    const display = folder + file.name;
    if (head.error) {
      if (!isUnreadable(head.error)) {
        console.warn(head.error);
      }
      add(display, file.name, folder, unreadable, false);
      return 'added';
    }
    try {
      if (await identities.alreadyListed(file, folder, head)) {
        return 'already';
      }
      const data = head.whole ? head.bytes : file;
      if (isZip(head.bytes)) {
        if (!(await addPack(data, file.name, folder, control))) {
          identities.forget(file, head);
          return 'unread';
        }
        return control.shouldStop() ? 'stopped' : 'added';
      }
      const room = roomFor(extensions, folder, file.name);
      const result = head.whole
        ? converter.convertBytes(head.bytes, room)
        : await convertLarge(converter, file, head.bytes, room);
      if (result.status === status.notALevel && (await hasZipEnd(data))) {
        await addPack(data, file.name, folder, control);
      } else {
        add(display, file.name, folder, result, folder !== '');
      }
    } catch (error) {
      if (!isUnreadable(error)) {
        throw error;
      }
      add(display, file.name, folder, unreadable, false);
    }
    return 'added';
  }

  // Adds the files `items` ([{ file, folder }]) in path order, numbers in their natural order
  // (level2 before level10): each file not yet listed becomes an entry, a pack its members'.
  // `control.shouldStop()` is asked between slices of work; `control.onProgress(done, total,
  // name)` (files done, a pack's part of one included, of the batch's files) and
  // `control.onSlice()` are told after each.
  // Resolves to how many files were already listed, whether it stopped early, and the files
  // it had not read then (`unread`, as listed).
  async function addFiles(unordered, control) {
    const items = [...unordered].sort((a, b) => comparePaths(a.folder + a.file.name, b.folder + b.file.name));
    let already = 0;
    let current = 0;
    stoppedIn = null;
    control = {
      ...control,
      onPack: (levels, total, display) =>
        control.onProgress(current + (total ? levels / total : 0), items.length, display, levels, total),
    };
    const sizeIsCheap = sizeIsCheapFor(items.map((item) => item.file));
    let sliceStart = Date.now();
    // The next group is read while this one is converted.
    const readGroup = (g) =>
      Promise.all(items.slice(g, g + groupFiles).map((item) => readHead(item.file, sizeIsCheap)));
    let reading = items.length > 0 ? readGroup(0) : null;
    for (let g = 0; g < items.length; g += groupFiles) {
      const group = items.slice(g, g + groupFiles);
      const heads = await reading;
      reading = g + groupFiles < items.length ? readGroup(g + groupFiles) : null;
      for (let i = 0; i < group.length; i++) {
        current = g + i;
        const unreadFrom = (at) => items.slice(at).map((item) => item.folder + item.file.name);
        if (control.shouldStop()) {
          return { already, stopped: true, unread: unreadFrom(current), inPack: null };
        }
        const head = heads[i];
        heads[i] = null;
        const outcome = await addOne(group[i], head, control);
        if (outcome === 'stopped' || outcome === 'unread') {
          const inPack = outcome === 'stopped' ? stoppedIn : null;
          return { already, stopped: true, unread: unreadFrom(outcome === 'unread' ? current : current + 1), inPack };
        }
        already += outcome === 'already' ? 1 : 0;
        if (Date.now() - sliceStart > sliceMs) {
          control.onProgress(g + i + 1, items.length, group[i].folder + group[i].file.name);
          control.onSlice();
          await yieldToBrowser();
          sliceStart = Date.now();
        }
      }
    }
    return { already, stopped: false, unread: [], inPack: null };
  }

  // The summary in one text.
  function summary() {
    const parts = summaryParts(counts);
    return parts.length ? parts.map((p) => p.text).join(', ') + '.' : 'None yet.';
  }

  // What "Download all" holds: every converted file, the unusual ones if asked for.
  const inDownload = (includeUnusual) => (e) =>
    e.category === category.converted || (includeUnusual && e.category === category.look);
  function forDownload(includeUnusual) {
    return entries.filter(inDownload(includeUnusual)).map((e) => ({
      path: e.zipPath,
      bytes: e.result.output,
      time: e.convertedAt,
      headerRoom: e.result.headerRoom,
    }));
  }

  // Empties the list: the page is then as freshly opened.
  function clear() {
    entries = [];
    leftOut = [];
    identities = createIdentities();
    calculatorNames = createCalculatorNames();
    revision++;
    counts = zero();
  }

  return {
    addFiles,
    addNotice,
    summary,
    summaryParts: () => summaryParts(counts),
    forDownload,
    // How many files "Download all" holds, and how many more it would with the unusual ones.
    downloadCount: (includeUnusual) => counts[category.converted] + (includeUnusual ? counts[category.look] : 0),
    // How many of those are levels; the rest are other programs.
    downloadLevels: (includeUnusual) => counts[category.converted] + (includeUnusual ? counts.lookLevels : 0),
    clear,
    counts: () => ({ ...counts }),
    entries: () => entries,
    // The rows of one part of the summary (`category.others` for the files left out); all
    // rows but those for none.
    rowsOf: (rows) =>
      rows === category.others
        ? leftOut
        : rows === category.clash
          ? entries.filter(calculatorNames.clashes)
          : rows
            ? entries.filter((e) => e.category === rows)
            : entries,
    clashes: (entry) => calculatorNames.clashes(entry),
    clashingWith: (entry, max) => calculatorNames.clashingWith(entry, max),
    // Changes whenever a row already listed changes.
    revision: () => revision,
  };
}

export { create, outputName };
