// Levels as players hold them, made for the page's benchmark: every one different, a TI-83
// (.83p, 1724 bytes) or a TI-83 Plus (.8xp, 1731 bytes) level in turn, built by the test fixture
// from the layout tables; and packs of them, deflated, in folders, written by Python's zipfile.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const fx = require(path.join(__dirname, '..', 'web', 'tests', 'fixture'));

// The characters of a name suffix: 62 of them, so that three give 238,328 names.
const suffixCharacters = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

// The three-character name suffix of name number `n`.
function suffixOf(n) {
  const c = suffixCharacters;
  const base = c.length;
  return fx.ascii(c[Math.floor(n / (base * base)) % base] + c[Math.floor(n / base) % base] + c[n % base]);
}

// Level data number `n`: a map of runs of a few tiles, as a level is drawn, seeded by `n` (a
// xorshift generator), so that every level differs and deflates as a level does.
function levelData(n) {
  const data = new Uint8Array(fx.levelSize);
  let state = (n + 1) * 2654435761;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
  const tiles = [0, 0, 0, 1, 2, 3, 4, 8, 9, 16];
  for (let i = 0; i < data.length;) {
    const r = next();
    const run = 1 + (r & 7);
    data.fill(tiles[(r >>> 3) % tiles.length], i, Math.min(data.length, i + run));
    i += run;
  }
  return data;
}

// Level number `i` under name number `name`: a TI-83 level when `i` is even, else a TI-83 Plus
// one. Returns { bytes, extension }.
function level(i, name) {
  const content = { suffix: suffixOf(name), data: levelData(i) };
  return i % 2 ? { bytes: fx.plusFile(content), extension: '8xp' } : { bytes: fx.ti83File(content), extension: '83p' };
}

// The members of a pack of `count` levels in folders of 1000: with `sharedNames`, the levels of
// each folder take the same 1,000 names (as packs from several sources do), so that each name is
// shared by count/1000 levels; else every calculator name differs.
function packMembers(count, sharedNames) {
  const members = [];
  for (let i = 0; i < count; i++) {
    const { bytes, extension } = level(i, sharedNames ? i % 1000 : i);
    const folder = `${sharedNames ? 'source' : 'world'} ${Math.floor(i / 1000) + 1}`;
    members.push({ name: `${folder}/level ${i % 1000}.${extension}`, bytes });
  }
  return members;
}

// Writes the members ([{ name, bytes }]) to `file` as a zip archive, each member deflated (zip64
// records where there are more than 65,535), by Python's zipfile: a writer independent of the
// page's. The members go to it framed: a name's length and a level's, 4 bytes each, then both.
function writePack(file, members) {
  const parts = [];
  for (const { name, bytes } of members) {
    const encoded = Buffer.from(name, 'utf8');
    const head = Buffer.alloc(8);
    head.writeUInt32LE(encoded.length, 0);
    head.writeUInt32LE(bytes.length, 4);
    parts.push(head, encoded, bytes);
  }
  const script = `
import struct, sys, zipfile
data = sys.stdin.buffer.read()
at = 0
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    while at < len(data):
        names, size = struct.unpack_from("<II", data, at)
        at += 8
        name = data[at:at + names].decode("utf-8")
        at += names
        z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data[at:at + size], zipfile.ZIP_DEFLATED)
        at += size
`;
  execFileSync(process.env.PYTHON || 'python3', ['-c', script, file], {
    input: Buffer.concat(parts),
    maxBuffer: 1 << 20,
  });
}

// Writes level files numbered `first` to `first + count - 1` into `dir`, every name different;
// returns their paths.
function writeFiles(dir, count, first = 0) {
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  for (let i = first; i < first + count; i++) {
    const { bytes, extension } = level(i, i);
    const file = path.join(dir, `level${String(i).padStart(6, '0')}.${extension}`);
    fs.writeFileSync(file, bytes);
    paths.push(file);
  }
  return paths;
}

module.exports = { level, packMembers, writePack, writeFiles };
