// The names of a zip's members that extract on Windows, macOS and Linux, each given once.

// Names Windows keeps for devices, whatever follows a dot: "CON", "con.8xp", "COM1.txt".
const devices = 'con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³]';
const deviceName = new RegExp(`^(?:${devices})$`, 'i');
// Control characters (C0, DEL and C1), the bidi controls that can disguise an extension, and
// what Windows refuses in a name.
const unsafeCharacters = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069<>:"|?*\\]/g;
const maxPartBytes = 255;
const maxPathCharacters = 240;
const maxExtensionUnits = 16;

const encoder = new TextEncoder();
// (Patterns made once: a pattern written in a function is a new object each time it runs.)
const ascii = /^[\x00-\x7f]*$/;
const capital = /[A-Z]/;
const isAscii = (text) => ascii.test(text);
const utf8Bytes = (text) => (isAscii(text) ? text.length : encoder.encode(text).length);

// The characters of a text as a reader sees them: a letter with its accents, an emoji with its
// modifiers, never half of one.
// Made when first needed, as it costs the page's first load several milliseconds.
let segmenter;
const characters = (text) => {
  segmenter ??= typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter('en') : null;
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text);
};

// `text` cut to at most `bytes` bytes of UTF-8 and `units` UTF-16 units (what a JavaScript
// string's length counts), only between whole characters.
function cutTo(text, { bytes = Infinity, units = Infinity }) {
  if (text.length <= units && (text.length * 3 <= bytes || utf8Bytes(text) <= bytes)) {
    return text;
  }
  let out = '';
  let used = 0;
  for (const character of characters(text)) {
    const size = utf8Bytes(character);
    if (used + size > bytes || out.length + character.length > units) {
      break;
    }
    out += character;
    used += size;
  }
  return out;
}

// A part made safe to end where it ends: no dot or space at its end, no dot at its start, and
// no device name ("CON" becomes "CON_").
function tidyPart(part) {
  const name = part.replace(/[. ]+$/, '').replace(/^\.+/, '');
  const dot = name.indexOf('.');
  const stem = dot < 0 ? name : name.slice(0, dot);
  return deviceName.test(stem) ? stem + '_' + name.slice(stem.length) : name;
}

// `part` tidied and cut to fit its limits, tidied again after the cut (a cut can end in a space,
// or leave a device name: "CONTENT" cut to "CON").
function fitPart(part, limits) {
  const tidied = tidyPart(part);
  const cut = cutTo(tidied, limits);
  if (cut === tidied) {
    return tidied;
  }
  let fitted = tidyPart(cut);
  // (Nothing is shorter than nothing: a limit below zero ends with it.)
  for (
    let room = limits;
    fitted !== '' && (utf8Bytes(fitted) > (room.bytes ?? Infinity) || fitted.length > (room.units ?? Infinity));
  ) {
    room = { bytes: (room.bytes ?? Infinity) - 1, units: (room.units ?? Infinity) - 1 };
    fitted = tidyPart(cutTo(part, room));
  }
  return fitted;
}

// One folder or file name made portable; `keep` is an extension that must survive shortening.
function portablePart(part, keep = '') {
  return fitPart(part.replace(unsafeCharacters, '_'), { bytes: maxPartBytes - utf8Bytes(keep) });
}

// A folder's name made portable: thousands of files share a few folders, so each is made
// portable once.
const folderParts = new Map();
function portableFolder(step) {
  let part = folderParts.get(step);
  if (part === undefined) {
    if (folderParts.size > 10000) {
      folderParts.clear();
    }
    part = portablePart(step);
    folderParts.set(step, part);
  }
  return part;
}

// Where a file name's extension starts (its dot), or -1: what follows the last dot is an
// extension only where it is short; a long one is part of the name, and may be cut with it.
function extensionAt(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 && name.length - dot - 1 <= maxExtensionUnits ? dot : -1;
}

// A path that every system extracts as it is: parts of plain ASCII, none empty, none starting
// with a dot or ending in a dot or space, together short enough.
const plainCharacter = "A-Za-z0-9_\\-()+,'&!#$%@=;~\\[\\]{}";
const plainPart = `[${plainCharacter}](?:[${plainCharacter} .]*[${plainCharacter}])?`;
const plainPath = new RegExp(`^(?:${plainPart}/)*${plainPart}$`);
// In such a path, a part that is a device name before a dot or alone; an extension that is
// one; a name that ends in a dot or space before its extension. (Each is tidied on its own.)
const needsTidying = new RegExp(`(?:^|/)(?:${devices})(?:[./]|$)|\\.(?:${devices})$|[. ]\\.[^./]*$`, 'i');
const isPlain = (path) => path.length <= maxPathCharacters && plainPath.test(path) && !needsTidying.test(path);

// A path inside the archive that extracts where it should on every system: "/" between parts,
// no drive letter, no absolute path, no "." or ".." steps, every part portable (see above). The
// file name's extension survives every shortening; an empty name becomes "level". Most paths
// are portable already, and are kept as they are at once.
function portablePath(path) {
  const text = String(path);
  return isPlain(text) ? text : portablePathInFull(text);
}

// The same, step by step, for any path.
function portablePathInFull(path) {
  const steps = path
    .replace(/\\/g, '/')
    .replace(/^[A-Za-z]:/, '')
    .split('/');
  const file = steps.pop();
  const folders = steps
    .filter((step) => step !== '.' && step !== '..')
    .map(portableFolder)
    .filter((step) => step !== '');
  // Its extension is what follows its last dot once the dots and spaces it ends in are gone.
  const cleanFile = file === '.' || file === '..' ? '' : file.replace(/[. ]+$/, '');
  const split = extensionAt(cleanFile);
  const extension = split > 0 ? portablePart(cleanFile.slice(split)) : '';
  const ending = extension ? '.' + extension : '';
  let stem = portablePart(split > 0 ? cleanFile.slice(0, split) : cleanFile, ending);
  if (stem === '') {
    stem = 'level';
  }
  // The file name is shortened first, as far as it must to leave its folders room but never
  // below a third of the whole; then the folders, from their end.
  const foldersLength = folders.reduce((n, folder) => n + folder.length + 1, 0);
  const nameRoom = Math.max(Math.floor(maxPathCharacters / 3), maxPathCharacters - foldersLength);
  stem = fitPart(stem, { units: Math.min(nameRoom, maxPathCharacters) - ending.length }) || 'level';
  const name = stem + ending;
  const kept = [];
  let room = maxPathCharacters - name.length;
  for (const folder of folders) {
    if (room < 2) {
      break;
    }
    const fitted = fitPart(folder, { units: room - 1 });
    if (fitted === '') {
      break;
    }
    kept.push(fitted);
    room -= fitted.length + 1;
    if (fitted !== folder) {
      break;
    }
  }
  return [...kept, name].join('/');
}

// How two names compare where they are extracted: letter case aside (Windows, macOS), and in
// one Unicode form (macOS stores names decomposed).
// A name of ASCII without capitals is its own key: lowering it would copy it.
const key = (name) =>
  isAscii(name) ? (capital.test(name) ? name.toLowerCase() : name) : name.normalize('NFC').toLowerCase();

// Paths made portable and unique within one archive: "a.8xp", then "a (2).8xp"; a file never
// takes a folder's name, nor a folder a file's.
class UniqueNames {
  constructor() {
    this.files = new Set();
    this.folders = new Map(); // key of a folder as asked for -> the folder given
    this.given = new Set(); // keys of the folders given
    // The folder asked for last and the one given for it: files come a folder at a time, and a
    // file whose folder and name are kept then costs no new text (50,000 of them are saved).
    this.lastAsked = '';
    this.lastGiven = '';
  }

  // The folder given for the folder path `folder` ("" for the top).
  folder(folder) {
    if (folder === '') {
      return '';
    }
    const asked = key(folder);
    if (this.folders.has(asked)) {
      return this.folders.get(asked);
    }
    const slash = folder.lastIndexOf('/');
    const parent = this.folder(slash < 0 ? '' : folder.slice(0, slash));
    const given = this.free(parent, folder.slice(slash + 1), false);
    this.folders.set(asked, given);
    this.given.add(key(given));
    return given;
  }

  // Whether a file or folder has taken the key `k`.
  taken(k) {
    return this.files.has(k) || this.given.has(k);
  }

  // `name` in the folder given as `folder`, or "name (2)", "name (3)"... (before the extension,
  // for a file), whichever no file or folder has taken; shortened where the number would make
  // its part or the whole path too long.
  free(folder, name, isFile) {
    const prefix = folder ? folder + '/' : '';
    const dot = isFile ? extensionAt(name) : -1;
    const split = dot > 0 ? dot : name.length;
    const stem = name.slice(0, split);
    const ending = name.slice(split);
    let candidate = prefix + name;
    for (let n = 2, k = key(candidate); this.taken(k); n++) {
      const number = ' (' + n + ')';
      const fitted = fitPart(stem, {
        bytes: maxPartBytes - utf8Bytes(number + ending),
        units: Math.max(1, maxPathCharacters - prefix.length - number.length - ending.length),
      });
      candidate = prefix + fitted + number + ending;
      k = key(candidate);
    }
    return candidate;
  }

  add(path) {
    const safe = portablePath(path);
    const slash = safe.lastIndexOf('/');
    if (slash < 0) {
      this.lastAsked = this.lastGiven = '';
    } else if (slash !== this.lastAsked.length || !safe.startsWith(this.lastAsked)) {
      this.lastAsked = safe.slice(0, slash);
      this.lastGiven = this.folder(this.lastAsked);
    }
    // A file whose folder is kept as asked, and whose name no other has, is the path itself.
    if (this.lastGiven === this.lastAsked) {
      const k = key(safe);
      if (!this.taken(k)) {
        this.files.add(k);
        return safe;
      }
    }
    const given = this.free(this.lastGiven, safe.slice(slash + 1), true);
    this.files.add(key(given));
    return given;
  }
}

const portableFileName = (name) => portablePath(String(name).replace(/[\\/]/g, '_'));

export { portablePath, portablePathInFull, portableFileName, UniqueNames, utf8Bytes };
