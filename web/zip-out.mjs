// "Download all": names that extract on Windows, macOS and Linux, each given once, and the
// archive itself, written by fflate's streaming writer as a Blob of parts (never one copied
// buffer), a slice at a time so the page keeps drawing.
import { Zip, ZipPassThrough } from 'fflate';
import { yieldToBrowser } from './yield.mjs';

// Names Windows keeps for devices, whatever follows a dot: "CON", "con.8xp", "COM1.txt".
const deviceName = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])$/i;
// Control characters, the bidi controls that can disguise an extension, and what Windows
// refuses in a name.
const unsafeCharacters = /[\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069<>:"|?*\\]/g;
const maxPartBytes = 255;
const maxPathCharacters = 240;

const encoder = new TextEncoder();

// `text` cut to at most `bytes` bytes of UTF-8, never inside a character.
function cutToBytes(text, bytes) {
  // No UTF-16 unit is more than 3 bytes of UTF-8: most names need no counting.
  if (text.length * 3 <= bytes || encoder.encode(text).length <= bytes) {
    return text;
  }
  let out = '';
  let used = 0;
  for (const character of text) {
    const size = encoder.encode(character).length;
    if (used + size > bytes) {
      break;
    }
    out += character;
    used += size;
  }
  return out;
}

// One folder or file name made portable; `keep` is an extension that must survive shortening.
function portablePart(part, keep = '') {
  let name = part.replace(unsafeCharacters, '_').replace(/[. ]+$/, '').replace(/^\.+/, '');
  const dot = name.indexOf('.');
  const stem = dot < 0 ? name : name.slice(0, dot);
  if (deviceName.test(stem)) {
    name = stem + '_' + name.slice(stem.length);
  }
  const keepBytes = /^[\x00-\x7f]*$/.test(keep) ? keep.length : encoder.encode(keep).length;
  return cutToBytes(name, maxPartBytes - keepBytes);
}

// A path inside the archive that extracts where it should on every system: "/" between parts,
// no drive letter, no absolute path, no "." or ".." steps, every part portable (see above). The
// file name's extension survives every shortening; an empty name becomes "level".
function portablePath(path) {
  const steps = String(path).replace(/\\/g, '/').replace(/^[A-Za-z]:/, '').split('/');
  const file = steps.pop();
  const folders = steps
    .filter((step) => step !== '.' && step !== '..')
    .map((step) => portablePart(step))
    .filter((step) => step !== '');
  const cleanFile = file === '.' || file === '..' ? '' : file;
  const dot = cleanFile.lastIndexOf('.');
  const extension = dot > 0 ? portablePart(cleanFile.slice(dot)) : '';
  let stem = portablePart(dot > 0 ? cleanFile.slice(0, dot) : cleanFile, extension ? '.' + extension : '');
  if (stem === '') {
    stem = 'level';
  }
  const name = stem + (extension ? '.' + extension : '');
  let whole = [...folders, name].join('/');
  if (whole.length > maxPathCharacters) {
    // Shortened from the front of the name, the folders first: the end says what it is.
    const room = maxPathCharacters - name.length - 1;
    const folderText = room > 0 ? folders.join('/').slice(0, room).replace(/[/. ]+$/, '') : '';
    const shortName = name.length > maxPathCharacters
      ? stem.slice(0, maxPathCharacters - name.length + stem.length) + name.slice(stem.length)
      : name;
    whole = folderText ? folderText + '/' + shortName : shortName;
  }
  return whole;
}

// How two names compare where they are extracted: letter case aside (Windows, macOS), and in
// one Unicode form (macOS stores names decomposed).
const key = (name) => name.normalize('NFC').toLowerCase();

// Paths made portable and unique within one archive: "a.8xp", then "a (2).8xp"; a file never
// takes a folder's name, nor a folder a file's.
class UniqueNames {
  constructor() {
    this.files = new Set();
    this.folders = new Map(); // key of a folder as asked for -> the folder given
    this.given = new Set(); // keys of the folders given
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

  // `name` in the folder given as `folder`, or "name (2)", "name (3)"... (before the extension,
  // for a file), whichever no file or folder has taken.
  free(folder, name, isFile) {
    const prefix = folder ? folder + '/' : '';
    const dot = isFile ? name.lastIndexOf('.') : -1;
    const split = dot > 0 ? dot : name.length;
    let candidate = prefix + name;
    for (let n = 2; this.files.has(key(candidate)) || this.given.has(key(candidate)); n++) {
      candidate = prefix + name.slice(0, split) + ' (' + n + ')' + name.slice(split);
    }
    return candidate;
  }

  add(path) {
    const safe = portablePath(path);
    const slash = safe.lastIndexOf('/');
    const folder = this.folder(slash < 0 ? '' : safe.slice(0, slash));
    const given = this.free(folder, safe.slice(slash + 1), true);
    this.files.add(key(given));
    return given;
  }
}

// The archive of `files` ([{ path, bytes }]) as a Blob, stored (a level does not compress to
// speak of), under unique, portable paths. Works in slices of about 10 ms and stops, resolving
// to null, once `shouldStop()` says so; `onProgress(done)` follows it.
async function makeZip(files, { shouldStop = () => false, onProgress = () => {} } = {}) {
  const names = new UniqueNames();
  // The writer's many small pieces gathered into parts of about a megabyte: a Blob of a
  // hundred thousand parts takes the browser far longer to make than one of a hundred.
  const parts = [];
  const partBytes = 1024 * 1024;
  let part = new Uint8Array(partBytes);
  let used = 0;
  let failure = null;
  const zip = new Zip((error, chunk) => {
    if (error) {
      failure = error;
      return;
    }
    if (used + chunk.length > partBytes) {
      parts.push(part.subarray(0, used));
      part = new Uint8Array(Math.max(partBytes, chunk.length));
      used = 0;
    }
    part.set(chunk, used);
    used += chunk.length;
  });
  const mtime = new Date(2000, 0, 1);
  let sliceStart = Date.now();
  for (let i = 0; i < files.length; i++) {
    const entry = new ZipPassThrough(names.add(files[i].path));
    entry.mtime = mtime;
    zip.add(entry);
    entry.push(files[i].bytes, true);
    if (Date.now() - sliceStart > 10) {
      onProgress(i + 1);
      await yieldToBrowser();
      if (shouldStop()) {
        return null;
      }
      sliceStart = Date.now();
    }
  }
  zip.end();
  if (failure) {
    throw failure;
  }
  parts.push(part.subarray(0, used));
  onProgress(files.length);
  return new Blob(parts, { type: 'application/zip' });
}

export { portablePath, UniqueNames, makeZip };
