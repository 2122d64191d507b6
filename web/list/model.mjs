// The list as data: one entry per file (a level pack's members each an entry of their own),
// what became of it, the counts for the summary, which entries "Download all" holds, and
// clearing. Each entry keeps what its row and "Download all" need, and no more. Reading the
// files is list/batch.mjs's; the words are outcomes.mjs's, the levels that share a calculator
// name clashes.mjs's, the files listed before identity.mjs's.
import { createIdentities } from '../identity.mjs';
import { createCalculatorNames, clashes, clashingWith } from '../clashes.mjs';
import { outputName } from '../zip/plan.mjs';
import {
  category,
  noticeLabel,
  outcomesOf,
  namesAnotherProgram,
  unusualText,
  categoryOf,
  labelOf,
  refusalText,
  groupText,
  calculatorsOf,
  plural,
  noticeText,
  summaryParts,
} from '../outcomes.mjs';
import { noticeKind, packStatus } from '../pack-in.mjs';

// A file that is plainly no calculator file, and in a folder or a pack is only counted.
const calculatorExtension = /\.(8[0-9a-z][a-z0-9]|7[0-9][a-z]|9[0-9a-z][a-z0-9])$/i;

const none = Object.freeze([]);

// The counts of a list with nothing in it.
const zeroCounts = () => ({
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

/**
 * A row of the list. Every row has `id`, `display`, `category` and `kind`; a refused file a
 * `reason`; a converted file `program` (the name the calculator lists), `outputName`,
 * `outputKindName`, `forCalculators`, `output` (its bytes, after `headerRoom` free
 * bytes), `zipPath` and `convertedAt`, and a `warning` where it needs a look; a group its `note`.
 * @typedef {object} Entry
 */

// The list over a converter (converter.mjs). Its own fields and methods are named with a
// leading "_" and are the model's alone; they are not #private because the page is built for
// browsers without those, where each use of one is a WeakMap's look-up, and the model is used
// several times for each of 50,000 levels.
class ListModel {
  /** @type {Entry[]} */
  _entries = [];
  // The plain other files of folders and packs, left out of the list but kept by name.
  _leftOut = [];
  _counts = zeroCounts();
  _nextId = 1;
  // Converted levels by the name the calculator knows them by.
  _calculatorNames = createCalculatorNames();
  // Bumped when a row already listed changes (it gains a clash), so that the page draws it again.
  _revision = 0;

  constructor(converter) {
    this.kinds = converter.kinds;
    this.status = converter.names.status;
    this.outcomes = outcomesOf(converter);
    // Each kind's words made once, not once for each of 50,000 entries.
    this.kindWords = converter.kinds.map((kind) => ({
      level: kind.name + ' level',
      program: kind.name + ' program',
      group: kind.name + ' group',
      calculators: calculatorsOf(kind),
    }));
    /** The files listed, to tell a file listed before (identity.mjs). */
    this.identities = createIdentities();
  }

  /// Adds one entry: `display` as listed, `name` the file's own name, `result` the converter's
  /// (which carries where a converted file goes in "Download all"). Plain other files in a
  /// folder or pack are only counted; a group file lists its variables, each `inGroup`.
  add(display, name, result, inFolderOrPack, inGroup = false) {
    if (result.group) {
      this._addGroup(display, name, result);
    } else if (inFolderOrPack && this._isPlainOther(name, result)) {
      this._leaveOut(display);
    } else {
      this._addRow(display, name, result, inGroup);
    }
  }

  /// A note about a whole pack (damaged, too large, stopped) or a folder that cannot be read: a
  /// row, but no file. Returns its entry.
  addNotice(display, text, kind = noticeLabel) {
    this._counts.notes++;
    const entry = { id: this._nextId++, display, category: category.notice, kind, reason: text };
    this._entries.push(entry);
    return entry;
  }

  /// Takes back a note added before (a Stop's, once the pack is read on).
  removeNotice(entry) {
    const at = this._entries.lastIndexOf(entry);
    if (at >= 0) {
      this._entries.splice(at, 1);
      this._counts.notes--;
      this._revision++;
    }
  }

  /// What became of a pack read, where it is not all a row for each member: a row of its own
  /// when it cannot be read, else a note of what was lost, cut off, stopped or repeated (its
  /// entry, or null where there is none).
  notePack(display, name, read) {
    this._counts.macMetadata += read.metadata;
    if (read.reason) {
      const refused = { status: packStatus.archive, inputKind: null, unusual: none, reason: read.reason };
      this.add(display, name, refused, false);
      return null;
    }
    if (!read.notice && !(read.repeats > 0)) {
      return null;
    }
    const damaged = read.notice?.kind === noticeKind.damaged;
    this._counts.lost += read.lost;
    this._counts.lostUncertain = this._counts.lostUncertain || (damaged && read.lostUncertain);
    this._counts.damagedPacks += damaged ? 1 : 0;
    return this.addNotice(display, noticeText(read));
  }

  // Whether a member of a folder or a pack is plainly no calculator file, and only counted.
  _isPlainOther(name, result) {
    return (
      (result.status === this.status.notALevel || result.status === this.status.empty) &&
      !calculatorExtension.test(name)
    );
  }

  _leaveOut(display) {
    this._counts.others++;
    this._leftOut.push({
      id: this._nextId++,
      display,
      category: category.others,
      kind: 'left out',
      reason: 'This is not a calculator file, so it is left out.',
    });
  }

  _addRow(display, name, result, inGroup) {
    const counted = categoryOf(this.outcomes, result);
    this._counts[counted]++;
    if (inGroup) {
      // An entry of a group file is counted as an entry, not as a file of its own.
      this._counts.groupEntries[counted] = (this._counts.groupEntries[counted] || 0) + 1;
    }
    const id = this._nextId++;
    if (result.status !== this.status.level) {
      const kind = labelOf(this.outcomes, result);
      this._entries.push({ id, display, category: counted, kind, reason: refusalText(this.outcomes, result) });
      return;
    }
    const entry = this._levelEntry(id, display, counted, name, result);
    this._entries.push(entry);
    this._noteName(entry);
  }

  // A converted level's row, made whole at once (one object of one shape, not one grown field
  // by field, for each of 50,000 levels): a level whose checksum is wrong is still a level; one
  // named otherwise is another program.
  _levelEntry(id, display, counted, name, result) {
    const isLevel = !namesAnotherProgram(this.outcomes, result);
    const to = this.kinds[result.outputKind];
    if (counted === category.look) {
      this._counts.lookLevels += isLevel ? 1 : 0;
    }
    return {
      id,
      display,
      category: counted,
      kind: this.kindWords[result.inputKind][isLevel ? 'level' : 'program'],
      convertedAt: Date.now(),
      // Shown as the calculator will list it.
      program: result.calculatorName,
      outputName: outputName(name, to.extension),
      outputKindName: to.name,
      forCalculators: this.kindWords[result.outputKind].calculators,
      // Its path as its place was planned where it was converted (zip/plan.mjs), and nowhere else.
      zipPath: result.archivePath,
      output: result.output,
      headerRoom: result.headerRoom,
      warning: counted === category.look ? unusualText(this.outcomes, result) : undefined,
      // The levels of its calculator name, where others share it (clashes.mjs).
      sameName: undefined,
    };
  }

  // Notes a converted level under its calculator name; a clash changes rows already drawn.
  _noteName(entry) {
    const more = this._calculatorNames.note(entry);
    if (more > 0) {
      this._counts.clashes += more;
      this._revision++;
    }
  }

  // A group file: a row of its own, with the whole group converted when it holds only levels,
  // then a row for each of its variables, the levels each converted as a file of its own (in
  // "Download all", in a folder named after the group).
  _addGroup(display, name, result) {
    this._entries.push(this._groupEntry(display, name, result));
    result.variables.forEach((variable, i) => {
      const shown = display + ' › ' + (variable.programName || 'item ' + (i + 1));
      // A level of a group is named by its program name, as the calculator lists it.
      const own = variable.output ? variable.programName : '';
      this.add(shown, own, this._variableResult(variable, result), false, true);
    });
  }

  _groupEntry(display, name, result) {
    const entry = {
      id: this._nextId++,
      display,
      category: category.group,
      kind: this.kindWords[result.inputKind].group,
    };
    const words = groupText(this.outcomes, result, result.levels);
    if (!result.output) {
      entry.reason = words;
      return entry;
    }
    entry.program = plural(result.levels, 'level', 'levels');
    entry.outputName = outputName(name, this.kinds[result.outputKind].groupExtension);
    entry.outputKindName = this.kinds[result.outputKind].name;
    entry.forCalculators = this.kindWords[result.outputKind].calculators;
    entry.output = result.output;
    entry.note = words;
    return entry;
  }

  // A group's entry as a result of its own: a whole level with the traits the module found in
  // it, or what else it is.
  _variableResult(variable, group) {
    if (variable.output) {
      return {
        status: this.status.level,
        inputKind: group.inputKind,
        outputKind: group.outputKind,
        unusual: variable.unusual,
        output: variable.output,
        headerRoom: variable.headerRoom,
        archivePath: variable.archivePath,
        programName: variable.programName,
        calculatorName: variable.calculatorName,
      };
    }
    const result = { status: variable.status, inputKind: group.inputKind, unusual: none };
    if (variable.status === this.status.otherVariable) {
      result.typeName = variable.typeName;
      result.programName = variable.programName;
    }
    return result;
  }

  /// The parts of the summary, each with the rows it names (outcomes.mjs).
  summaryParts() {
    return summaryParts(this._counts);
  }

  /// The summary in one text.
  summary() {
    const parts = this.summaryParts();
    return parts.length ? parts.map((p) => p.text).join(', ') + '.' : 'None yet.';
  }

  /// What "Download all" holds: every converted file, the ones that need a look if asked for.
  forDownload(includeUnusual) {
    const held = (e) => e.category === category.converted || (includeUnusual && e.category === category.look);
    return this._entries.filter(held).map((e) => ({
      path: e.zipPath,
      bytes: e.output,
      time: e.convertedAt,
      headerRoom: e.headerRoom,
    }));
  }

  /// How many files "Download all" holds, with the ones that need a look if asked for.
  downloadCount(includeUnusual) {
    return this._counts[category.converted] + (includeUnusual ? this._counts[category.look] : 0);
  }

  /// How many of those are levels; the rest are other programs.
  downloadLevels(includeUnusual) {
    return this._counts[category.converted] + (includeUnusual ? this._counts.lookLevels : 0);
  }

  /// Empties the list: the page is then as freshly opened.
  clear() {
    this._entries = [];
    this._leftOut = [];
    this.identities = createIdentities();
    this._calculatorNames = createCalculatorNames();
    this._revision++;
    this._counts = zeroCounts();
  }

  /// The counts, a copy.
  counts() {
    return { ...this._counts };
  }

  /// Every row, in order.
  entries() {
    return this._entries;
  }

  /// The rows of one part of the summary (`category.others` for the files left out); all rows
  /// but those for none.
  rowsOf(part) {
    if (part === category.others) {
      return this._leftOut;
    }
    if (part === category.clash) {
      return this._entries.filter(clashes);
    }
    return part ? this._entries.filter((e) => e.category === part) : this._entries;
  }

  /// Whether a converted level shares its calculator name with a different level.
  clashes(entry) {
    return clashes(entry);
  }

  /// The other levels of an entry's calculator name, at most `max` of them, and how many.
  clashingWith(entry, max) {
    return clashingWith(entry, max);
  }

  /// Gives a converted level another calculator name: `renamed`, its conversion under it
  /// ({ output, calculatorName }, with the entry's header room before it). Its row and "Download
  /// all" then hold that, and what it shares a name with is told again.
  rename(entry, renamed) {
    this._counts.clashes -= this._calculatorNames.forget(entry);
    entry.output = renamed.output;
    entry.program = renamed.calculatorName;
    this._counts.clashes += this._calculatorNames.note(entry);
    this._revision++;
  }

  /// Every calculator name a converted level on the list has.
  calculatorNames() {
    return this._calculatorNames.names();
  }

  /// Changes whenever a row already listed changes.
  revision() {
    return this._revision;
  }
}

export { ListModel };
