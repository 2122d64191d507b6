// What became of a file, in a player's words: for each status and trait the module names, the
// words, the label of its row and the count of the summary it adds to. Tables, and small
// functions beside them; every name in them comes from the module's contract (converter.mjs)
// or from the module that decides it, none is spelled here. And the words for what became of
// a level pack, by the codes of the pack reader.
import { noticeKind, reasons, packStatus } from './pack-in.mjs';
import { unreadableStatus } from './files-in.mjs';
import { damage } from './zip/members.mjs';

// Anything but a whole count, by one formatter, made when first needed (a number's
// toLocaleString makes one for each call).
let numberFormat = null;

/// A count in words, "12,345", as English groups its digits: a whole count written here, since
/// the first formatter the page makes costs it tens of milliseconds (its locale's data), in the
/// midst of the first batch it lists.
const countText = (x) =>
  Number.isSafeInteger(x)
    ? String(x).replace(/\B(?=(\d{3})+$)/g, ',')
    : (numberFormat ??= new Intl.NumberFormat('en')).format(x);

/// "1 level", "2,000 levels".
const plural = (count, one, many) => countText(count) + ' ' + (count === 1 ? one : many);

/// The counts of the summary, and the rows that count for none of them.
const category = {
  converted: 'converted',
  look: 'look',
  notLevel: 'not-level',
  problem: 'problem',
  notice: 'notice',
  group: 'group',
  others: 'others',
  // Levels that share a calculator name with another: a part of the summary, not a count of files.
  clash: 'clash',
  // Files of a pack packed in a way the page cannot unpack: neither damaged nor known not to be levels.
  unpack: 'unpack',
};

// What a player can do about a damaged file.
const getAgain = ' Get the file again from where you found it.';

/// The label of a row about a whole pack or a folder.
const noticeLabel = 'level pack';

// The words, label and summary count of each row's status, for the names of one converter
// (converter.mjs: its `names.status`, from a name in camel case to the module's own name),
// and the page's own statuses beside them.
function rowWordsOf(status) {
  return {
    [status.level]: { label: null, category: category.converted },
    [status.notALevel]: {
      words: 'This is not a TI-83 or TI-83 Plus program file.',
      label: 'not a level',
      category: category.notLevel,
    },
    [status.otherVariable]: {
      words: 'This is another calculator file, not a Frimlets level.',
      label: 'other calculator file',
      category: category.notLevel,
    },
    [status.unknownKindLetter]: {
      words: 'This file is for another calculator, not the TI-83 or the TI-83 Plus.',
      label: 'another calculator',
      category: category.notLevel,
    },
    [status.empty]: { words: 'This file is empty.', label: 'empty file', category: category.notLevel },
    [status.incomplete]: {
      words: 'This level is cut short: the file stops before the level ends.' + getAgain,
      label: 'cut short',
      category: category.problem,
    },
    [status.damaged]: {
      words: 'This file is damaged, so it cannot be converted.' + getAgain,
      label: 'damaged',
      category: category.problem,
    },
    [unreadableStatus]: {
      words: 'This file cannot be read: it was changed, moved or deleted after it was chosen. Choose it again.',
      label: 'cannot be read',
      category: category.problem,
    },
    [packStatus.unreadableMember]: { label: 'damaged', category: category.problem },
    [packStatus.archive]: { label: 'level pack', category: category.problem },
    [packStatus.nestedPack]: { label: 'level pack', category: category.notLevel },
  };
}

// What a group is, by its verdict, with the item at fault ("item 2 (ZTETRIS)") where the
// verdict names one.
function groupWordsOf(status) {
  return {
    [status.groupOfLevels]: (levels) =>
      'A group of ' + plural(levels, 'level', 'levels') + ', each listed below as a file of its own.',
    [status.groupWithOther]: (levels, at) =>
      'This group file holds something that is not a level: ' +
      at +
      '. ' +
      (levels > 0 ? 'Its levels are listed below.' : 'What it holds is listed below.'),
    [status.groupWithoutLevels]: () =>
      'This group file holds no level, only other calculator files. They are listed below.',
    [status.groupIncomplete]: (levels, at) =>
      'This group file is cut short: it stops in ' + at + '. What it holds whole is listed below.',
    [status.damaged]: (levels, at) => 'This group file is damaged at ' + at + '. What comes before it is listed below.',
  };
}

/**
 * The tables of words for one converter: `rows` by status, `groups` by a group's verdict, and
 * `words`, the words a refusal shows by status (for the tests and the README).
 * @typedef {{ status: object, trait: object, rows: object, groups: object, words: object }} Outcomes
 */

/** @returns {Outcomes} */
function outcomesOf({ names: { status, trait } }) {
  const rows = rowWordsOf(status);
  const words = Object.fromEntries(
    Object.entries(rows)
      .filter(([, w]) => w.words)
      .map(([name, w]) => [name, w.words]),
  );
  return { status, trait, rows, groups: groupWordsOf(status), words };
}

// Members of a pack the pack reader refuses for no damage: their own label and count.
const refusalKinds = {
  [reasons.unknownMethod]: { label: 'packed another way', category: category.unpack },
  // Locked is not damaged: the player's own tool, given the password, unpacks it.
  [reasons.encryptedMember]: { label: 'locked', category: category.unpack },
  [reasons.tooLarge]: { label: 'too large', category: category.problem },
};

// A row's words by its refusal or its status; one the table does not know is worded as no
// level.
const rowOf = (outcomes, result) =>
  (result.reason && refusalKinds[result.reason]) ||
  outcomes.rows[result.status] ||
  outcomes.rows[outcomes.status.notALevel];

/// Whether a level names another program than a level.
const namesAnotherProgram = (outcomes, result) => result.unusual.includes(outcomes.trait.foreignName);

/// What is unusual about a file that converts, most telling first.
function unusualText({ trait }, result) {
  const has = (name) => result.unusual.includes(name);
  const text = [];
  if (has(trait.foreignName) || has(trait.notAProgram)) {
    const size = result.programLength > 0 ? ' (' + plural(result.programLength, 'byte', 'bytes') + ')' : '';
    text.push(
      has(trait.foreignName)
        ? 'This is the program ' + result.programName + size + ', not a Frimlets level.'
        : 'This is another kind of calculator file, not a Frimlets level.',
    );
  } else if (has(trait.otherLengths) || has(trait.otherBody)) {
    text.push("Its program is not laid out as a level's: it may not be a Frimlets level.");
  }
  if (has(trait.wrongChecksum)) {
    text.push('Its built-in check (the checksum) does not match the rest of it: the file may be damaged.');
  }
  if (has(trait.noChecksum)) {
    text.push('It ends without its built-in check (the checksum): the file may be cut short.');
  }
  if (has(trait.wrongChecksum) || has(trait.noChecksum)) {
    text.push('Try the level; if it looks wrong, get the file again from where you found it.');
  }
  return text.join(' ');
}

/// Which count of the summary a file adds to.
function categoryOf(outcomes, result) {
  if (result.status === outcomes.status.level) {
    return result.unusual.length > 0 ? category.look : category.converted;
  }
  return rowOf(outcomes, result).category;
}

/// The label of a refused file's row.
const labelOf = (outcomes, result) => (result.bundle ? 'TI Connect bundle' : rowOf(outcomes, result).label);

/// The reason shown for a refused file.
function refusalText(outcomes, result) {
  if (result.status === outcomes.status.otherVariable && result.typeName) {
    return (
      'This is ' + result.typeName + (result.programName ? ', ' + result.programName : '') + ', not a Frimlets level.'
    );
  }
  if (result.reason) {
    return reasonWords[result.reason] ?? result.reason;
  }
  return rowOf(outcomes, result).words;
}

// The item at fault, "item 2 (ZTETRIS)", or "one item".
const entryAt = (fault) => (fault ? 'item ' + fault.entry + (fault.name ? ' (' + fault.name + ')' : '') : 'one item');

/// What a group file is, by its verdict, and how many levels it holds whole.
const groupText = (outcomes, result, levels) => outcomes.groups[result.status](levels, entryAt(result.fault));

// Why a pack is damaged, in a player's words, by the code of the walk of its members
// (zip/members.mjs).
const damageWords = {
  [damage.cut]: 'it stops in the middle of a file',
  [damage.mismatch]: 'its list of the files it holds does not match the files',
  [damage.tableMissing]: 'its list of the files it holds is missing',
  [damage.tableDamaged]: 'its list of the files it holds is damaged, but every file in it was read',
};

const deeper =
  ' inside a level pack inside the one chosen: the page opens one level pack inside another, but none ' +
  'deeper. Take it out and choose it on its own to convert its levels.';

const unpackYourself =
  " Unpack the level pack with your system's own tool (or 7-Zip), then choose the folder it makes.";
const unpackLocked =
  " Unpack the level pack with its password in your system's own tool (or 7-Zip), then choose the folder it makes.";

// The words for why a pack, or a member of it, is refused, by the pack reader's code.
const reasonWords = {
  [reasons.damagedArchive]:
    'This level pack cannot be read: it is damaged, or not really a zip file. Get it again from where you found it.',
  [reasons.emptyArchive]: 'This level pack holds no files.',
  [reasons.damagedMember]:
    'This file in the level pack is damaged: it cannot be unpacked. Get the level pack again from where you found it.',
  [reasons.encryptedMember]:
    'This file in the level pack is locked with a password: the page cannot unpack it.' + unpackLocked,
  [reasons.unknownMethod]:
    'This file in the level pack is packed in a way this page cannot open (such as BZip2 or LZMA).' + unpackYourself,
  [reasons.tooLarge]:
    'This file in the level pack is larger than the page can check (256 MiB once unpacked), so it is left out.',
  [reasons.tooDeep]: 'This is a level pack' + deeper,
  [reasons.bundleTooDeep]: 'This is a TI Connect bundle' + deeper,
};

// What a Stop left of a pack of `total` files (null where its table does not tell) once
// `listed` had rows: "1,000 of 3,000 files of this level pack are listed; the other 2,000 were
// not read".
function stoppedText(listed, total) {
  const first =
    (total
      ? countText(listed) + ' of ' + plural(total, 'file', 'files')
      : 'the first ' + plural(listed, 'file', 'files')) +
    ' of this level pack ' +
    (listed === 1 ? 'is' : 'are') +
    ' listed';
  return total && total > listed ? first + '; the other ' + countText(total - listed) + ' were not read' : first;
}

// What became of a pack that was not read whole, in a player's words.
function noticeText(result) {
  const { notice: n, levels, lost, lostUncertain, repeats } = result;
  const words = [];
  const recovered = n && n.levels !== undefined ? n.levels : levels;
  const listed = n && n.rows !== undefined ? n.rows : result.rows;
  if (n && n.kind === noticeKind.damaged) {
    const which =
      n.trail.length > 0 ? 'The level pack ' + n.trail.join(' › ') + ' inside this one is' : 'This level pack is';
    let text =
      which + ' damaged (' + damageWords[n.why] + '): ' + plural(recovered, 'level was', 'levels were') + ' recovered';
    if (lostUncertain) {
      text += '. The end of this level pack is missing, so no one can tell how many files it held.';
    } else {
      text += lost > 0 ? ', and ' + plural(lost, 'file is', 'files are') + ' lost.' : '.';
    }
    words.push(text + ' Get the level pack again from where you found it.');
  } else if (n && n.kind === noticeKind.cutOff) {
    words.push(
      'This level pack is larger than the page can open: the first ' +
        plural(listed, 'file is', 'files are') +
        ' listed.' +
        unpackYourself,
    );
  } else if (n) {
    words.push('Stopped: ' + stoppedText(listed, result.total) + '.');
  }
  if (repeats > 0) {
    words.push(
      'Its list of the files it holds names ' +
        plural(repeats, 'file', 'files') +
        ' more than once: each is listed once.',
    );
  }
  return words.join(' ');
}

// The calculators a file of a kind (converter.mjs's `kinds`) is for, as the module names them:
// "the TI-83", "the TI-83 Plus and the TI-84 Plus".
const calculatorsOf = (kind) => kind.calculators.map((name) => 'the ' + name).join(' and ');

// The words of "Download all" for `levels` levels and `others` other files in it: "Download
// all (2 levels and 1 other file, .zip)".
function downloadLabel(levels, others) {
  const held = [
    levels > 0 && plural(levels, 'level', 'levels'),
    others > 0 && plural(others, 'other file', 'other files'),
  ];
  return 'Download all (' + held.filter(Boolean).join(' and ') + ', .zip)';
}

// Files and a group's items of the category `counted`, each counted as what it is: "2 files
// and 1 item of a group file", and whether that is one thing.
function filesAndItems(counts, counted) {
  const entries = counts.groupEntries[counted] || 0;
  const files = counts[counted] - entries;
  const words = [
    files > 0 && plural(files, 'file', 'files'),
    entries > 0 && plural(entries, 'item of a group file', 'items of group files'),
  ];
  return { text: words.filter(Boolean).join(' and '), one: files + entries === 1 };
}

// The files left out, not calculator files: the metadata a Mac adds to a pack has no rows, and
// is counted with them.
function leftOutText(counts) {
  const leftOut = counts.others + counts.macMetadata;
  if (counts.others === 0) {
    return plural(leftOut, 'hidden Mac file', 'hidden Mac files') + ' left out';
  }
  const mac = counts.macMetadata;
  const ofMac =
    mac === 0 ? '' : mac === 1 ? ' (1 of them a hidden Mac file)' : ` (${countText(mac)} of them hidden Mac files)`;
  return (
    plural(leftOut, 'file', 'files') +
    ' left out: ' +
    (leftOut === 1 ? 'not a calculator file' : 'not calculator files') +
    ofMac
  );
}

// Where a pack's table of contents is gone, no one can tell how many of its files are lost:
// "at least" the files the bytes show lost, or none claimed where they show none.
function lostText(counts) {
  const packs = counts.damagedPacks === 1 ? 'a damaged level pack' : 'damaged level packs';
  if (counts.lost > 0) {
    return (counts.lostUncertain ? 'at least ' : '') + plural(counts.lost, 'file', 'files') + ' lost in ' + packs;
  }
  return 'some files may be lost in ' + packs;
}

// The parts of the summary of a whole list whose counts are `counts` (list.mjs), in a player's
// words, each with the rows it names: [{ text, category }].
function summaryParts(counts) {
  const parts = [];
  const part = (count, text, rows) => {
    if (count) {
      parts.push({ text, category: rows });
    }
  };
  part(counts.converted, plural(counts.converted, 'level', 'levels') + ' converted', category.converted);
  part(counts.look, plural(counts.look, 'file needs', 'files need') + ' a look', category.look);
  const notLevel = filesAndItems(counts, category.notLevel);
  part(
    counts[category.notLevel],
    notLevel.text + (notLevel.one ? ' is not a level' : ' are not levels'),
    category.notLevel,
  );
  const problem = filesAndItems(counts, category.problem);
  part(counts.problem, problem.text + (problem.one ? ' is' : ' are') + ' damaged or cannot be read', category.problem);
  part(
    counts[category.unpack],
    plural(counts[category.unpack], 'file needs', 'files need') + ' another unzip tool',
    category.unpack,
  );
  part(counts.others + counts.macMetadata, leftOutText(counts), category.others);
  part(
    counts.clashes,
    plural(counts.clashes, 'level shares', 'levels share') +
      ' a calculator name: on the calculator, one replaces the other',
    category.clash,
  );
  part(counts.lost > 0 || counts.lostUncertain, lostText(counts), category.notice);
  return parts;
}

export {
  category,
  countText,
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
  stoppedText,
  reasonWords,
  summaryParts,
  downloadLabel,
};
