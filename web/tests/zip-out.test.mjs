// "Download all" under Node: names any system can extract, never two members under one name,
// and the archive read back by Python's zipfile with every CRC checked, and extracted by
// Info-ZIP's unzip and by bsdtar.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { portablePath, portablePathInFull, portableFileName, UniqueNames } from '../zip/names.mjs';
import { makeZip } from '../zip/writer.mjs';
import { crc32 } from '../zip/crc32.mjs';
import zlib from 'node:zlib';

const require = createRequire(import.meta.url);
const zipTool = require('./zip-tool');

test("the CRC-32 is zlib's, for every length around its eight-byte steps and for a large file", () => {
  // The check value every CRC-32 table gives for "123456789".
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  const bytes = new Uint8Array(70000);
  for (let i = 0, x = 1; i < bytes.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  for (let length = 0; length <= 33; length++) {
    assert.equal(crc32(bytes.subarray(3, 3 + length)), zlib.crc32(bytes.subarray(3, 3 + length)), `${length} bytes`);
  }
  assert.equal(crc32(bytes), zlib.crc32(bytes));
  assert.equal(crc32(new Uint8Array(1000).fill(0xff)), zlib.crc32(new Uint8Array(1000).fill(0xff)));
});

test('paths are made portable', () => {
  const long = 'x'.repeat(300) + '.8xp';
  const paths = [
    // [member path, path in the archive]
    ['a.8xp', 'a.8xp'],
    ['levels/a.8xp', 'levels/a.8xp'],
    ['/etc/passwd', 'etc/passwd'],
    ['../../a.8xp', 'a.8xp'],
    ['levels/./../x/a.8xp', 'levels/x/a.8xp'],
    ['C:\\Users\\me\\a.8xp', 'Users/me/a.8xp'],
    ['c:a.8xp', 'a.8xp'],
    ['a\\b.8xp', 'a/b.8xp'],
    ['what?.8xp', 'what_.8xp'],
    ['<a>:"b|c*.8xp', '_a___b_c_.8xp'],
    ['tab\there\u0001.8xp', 'tab_here_.8xp'],
    ['del\u007f.8xp', 'del_.8xp'],
    // C1 controls, as a name read in another code page may hold them.
    ['W\u0094rld/\u0090b.8xp', 'W_rld/_b.8xp'],
    ['\u0080\u009f\u00a0.8xp', '__\u00a0.8xp'],
    // Names Windows keeps for devices, in any case, with any extension.
    ['CON.8xp', 'CON_.8xp'],
    ['con', 'con_'],
    ['aux/lvl.8xp', 'aux_/lvl.8xp'],
    ['COM1.txt/z.8xp', 'COM1_.txt/z.8xp'],
    ['lpt9.83p', 'lpt9_.83p'],
    ['nul.tar.8xp', 'nul_.tar.8xp'],
    ['COM0.8xp', 'COM0_.8xp'],
    ['console.8xp', 'console.8xp'],
    ['prn-list/a.8xp', 'prn-list/a.8xp'],
    // A part never ends in a dot or a space, nor starts with a dot.
    ['trail. /dot .8xp', 'trail/dot.8xp'],
    ['name. . .8xp', 'name.8xp'],
    ['.hidden/.8xp', 'hidden/8xp'],
    ['..hidden.8xp', 'hidden.8xp'],
    // Bidi controls that would show a name reversed, and the marks that steer them.
    ['\u202eq.8xp', '_q.8xp'],
    ['a\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069.8xp', 'a__________.8xp'],
    ['', 'level'],
    ['..', 'level'],
    ['d/', 'd/level'],
    ['ü/é.8xp', 'ü/é.8xp'],
  ];
  for (const [input, safe] of paths) {
    assert.equal(portablePath(input), safe, JSON.stringify(input));
  }
  // Long names: at most 255 bytes a part and 240 characters in all, the extension kept.
  const shortened = portablePath(long);
  assert.ok(shortened.length <= 240, `${shortened.length} characters`);
  assert.match(shortened, /^x+\.8xp$/);
  const deep = portablePath('ä'.repeat(200) + '/' + 'b'.repeat(150) + '/' + 'é'.repeat(200) + '.83p');
  assert.ok(deep.length <= 240, `${deep.length} characters`);
  assert.ok(deep.endsWith('.83p'));
  for (const part of deep.split('/')) {
    assert.ok(Buffer.byteLength(part) <= 255, `${Buffer.byteLength(part)} bytes`);
  }
});

test('a path kept as it is at once is the one the whole way makes of it', () => {
  // Paths of pieces that each take a step of their own: dots and spaces at either end, device
  // names before and after a dot, empty and "." parts, a drive, backslashes, other letters,
  // and lengths on either side of the limits.
  const pieces = [
    'a',
    'level1',
    '.',
    ' ',
    '..',
    '/',
    '//',
    'con',
    'CON',
    'nul',
    'com1',
    'x.con',
    '.8xp',
    '.83p',
    '(2)',
    '[A]',
    "o'k",
    '~',
    'é',
    '\\',
    'C:',
    '?',
    'x'.repeat(120),
  ];
  let seed = 7;
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  let kept = 0;
  for (let i = 0; i < 20000; i++) {
    let path = '';
    for (let n = 1 + next(6); n > 0; n--) {
      path += pieces[next(pieces.length)];
    }
    const made = portablePath(path);
    assert.equal(made, portablePathInFull(path), JSON.stringify(path));
    // A path made portable is kept as it is: the writer may be handed one planned already.
    assert.equal(portablePath(made), made, JSON.stringify(path));
    kept += made === path ? 1 : 0;
  }
  // Both kinds are tried: many paths are kept, many are not.
  assert.ok(kept > 2000 && kept < 18000, `${kept} kept`);
});

test('names are unique, whatever their letter case, Unicode form or kind', () => {
  const names = new UniqueNames();
  const given = [
    'a.8xp',
    'a.8xp',
    'A.8XP',
    'd/a.8xp',
    'd/a.8xp',
    'noext',
    'noext',
    'CON.8xp',
    'con_.8xp',
    'caf\u00e9.8xp',
    'cafe\u0301.8xp',
    'd',
    'x',
    'x/y.8xp',
    'trail./z.8xp',
    'trail/z.8xp',
    // Files of one folder after another, of folders given another name or letter case.
    'x/w.8xp',
    'e/b.8xp',
    'D/c.8xp',
    'd/A.8XP',
  ].map((name) => names.add(name));
  assert.deepEqual(given, [
    'a.8xp',
    'a (2).8xp',
    'A (3).8XP',
    'd/a.8xp',
    'd/a (2).8xp',
    'noext',
    'noext (2)',
    'CON_.8xp',
    'con_ (2).8xp',
    'caf\u00e9.8xp',
    'cafe\u0301 (2).8xp',
    'd (2)',
    'x',
    'x (2)/y.8xp',
    'trail/z.8xp',
    'trail/z (2).8xp',
    'x (2)/w.8xp',
    'e/b.8xp',
    'd/c.8xp',
    'd/A (3).8XP',
  ]);
  assert.equal(new Set(given.map((n) => n.normalize('NFC').toLowerCase())).size, given.length);
});

test('names hold after every step: shortened, numbered, between whole characters, never a device', () => {
  const device = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\.|$)/i;
  const check = (path, what) => {
    assert.ok(path.length <= 240, `${what}: ${path.length} characters`);
    for (const part of path.split('/')) {
      assert.ok(Buffer.byteLength(part) <= 255, `${what}: a part of ${Buffer.byteLength(part)} bytes`);
      assert.doesNotMatch(part, device, what);
      assert.doesNotMatch(part, /\uFFFD|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/, what);
    }
  };
  const cases = [
    ['é'.repeat(200) + '.8xp', 'two names of 200 "é"'],
    ['y'.repeat(300) + '.8xp', 'two names of 300 characters'],
    ['CONTENT/' + 'x'.repeat(236) + '.8xp', 'a folder cut to a device name'],
    ['AUXILIARY/' + 'x'.repeat(236) + '.8xp', 'another'],
    ['😀'.repeat(100) + '.8xp', 'emoji'],
    ['👨‍👩‍👧'.repeat(30) + '/a.8xp', 'emoji of several code points'],
    ['d/' + 'é'.repeat(130) + '/' + 'ü'.repeat(130) + '.83p', 'deep'],
  ];
  for (const [path, what] of cases) {
    const names = new UniqueNames();
    const given = [names.add(path), names.add(path), names.add(path)];
    given.forEach((name) => check(name, what));
    assert.equal(new Set(given).size, 3, what);
    assert.ok(
      given.every((name) => name.endsWith(path.slice(-4))),
      what,
    );
  }
  // What follows the last dot is long: a part of the name, not an extension to keep (it once
  // left the name no room at all, and the page looped for ever).
  for (const path of ['é.8xp' + 'x'.repeat(480) + 'C:', 'a.' + 'b'.repeat(300), 'levels/.' + 'é'.repeat(200)]) {
    const names = new UniqueNames();
    const given = [names.add(path), names.add(path), names.add(path)];
    given.forEach((name) => check(name, path.slice(0, 12)));
    assert.equal(new Set(given).size, 3, path.slice(0, 12));
  }
  // An emoji of several code points is kept whole or left out.
  const family = portablePath('👨‍👩‍👧'.repeat(30) + '.8xp');
  assert.equal(family.replace(/(👨‍👩‍👧)/g, ''), '.8xp');
  // A row's own download name.
  assert.equal(portableFileName('a\u0000b.8xp'), 'a_b.8xp');
  assert.equal(portableFileName('../CON.8xp'), '.._CON.8xp'.replace(/^\.+/, ''));
});

test('the archive holds every file under its name, every CRC right, and extracts whole', async () => {
  const files = [
    { path: 'a.8xp', bytes: new Uint8Array([1, 2, 3]) },
    { path: 'levels/CON.83p', bytes: new Uint8Array(1724).fill(7) },
    { path: 'a.8xp', bytes: new Uint8Array([4]), time: new Date(2026, 11, 24, 15, 30, 10).getTime() },
    // Names beyond ASCII, which an unzip that takes them for MS-DOS names garbles.
    { path: 'café.8xp', bytes: new Uint8Array([5]) },
    { path: 'Wörld/Ébène.83p', bytes: new Uint8Array([6, 6]) },
  ];
  const progress = [];
  const zip = await makeZip(files, { onProgress: (n) => progress.push(n) });
  assert.ok(zip instanceof Blob);
  const bytes = new Uint8Array(await zip.arrayBuffer());
  // Read by zipfile, and extracted by unzip and bsdtar (zip-tool.js).
  const entries = zipTool.readZip(bytes);
  assert.deepEqual(
    entries.map((e) => e.name),
    ['a.8xp', 'levels/CON_.83p', 'a (2).8xp', 'café.8xp', 'Wörld/Ébène.83p'],
  );
  assert.deepEqual(
    entries.map((e) => e.bytes),
    files.map((f) => f.bytes),
  );
  // Each entry dated when it was converted (zip times have two-second steps).
  assert.deepEqual(entries[2].time, [2026, 12, 24, 15, 30, 10]);
  assert.equal(progress[progress.length - 1], 5);
  assert.equal(await makeZip(files, { shouldStop: () => true }).then((z) => z instanceof Blob), true);
});

// Levels kept as the list keeps them: side by side in one buffer, each after the room its
// header takes ([path, bytes, room]: room true for the header's length, or a number).
function keptSideBySide(rows) {
  const encoder = new TextEncoder();
  const rooms = rows.map(([path, , room]) => (room === true ? 30 + encoder.encode(portablePath(path)).length : room));
  const buffer = new Uint8Array(rows.reduce((n, [, bytes], i) => n + rooms[i] + bytes.length, 0)).fill(0xee);
  let at = 0;
  return rows.map(([path, bytes], i) => {
    at += rooms[i];
    const kept = buffer.subarray(at, at + bytes.length);
    kept.set(bytes);
    at += bytes.length;
    return { path, bytes: kept, headerRoom: rooms[i] };
  });
}

test('members whose headers go where the list left room, and those that do not fit it', async () => {
  const bytes = (n, fill) => new Uint8Array(n).fill(fill);
  const cases = [
    // [what, files]
    [
      'every header in its room',
      keptSideBySide([
        ['a.8xp', bytes(20, 1), true],
        ['w/b.8xp', bytes(1724, 2), true],
        ['é/ü.83p', bytes(3, 3), true],
      ]),
    ],
    [
      'no room kept',
      keptSideBySide([
        ['a.8xp', bytes(5, 1), 0],
        ['b.8xp', bytes(6, 2), 0],
      ]),
    ],
    [
      'a repeat, numbered, longer than its room',
      keptSideBySide([
        ['a.8xp', bytes(5, 1), true],
        ['a.8xp', bytes(7, 2), true],
        ['c.8xp', bytes(9, 3), true],
      ]),
    ],
    [
      'a room too large',
      keptSideBySide([
        ['a.8xp', bytes(5, 1), true],
        ['b.8xp', bytes(6, 2), 40],
        ['c.8xp', bytes(9, 3), true],
      ]),
    ],
    [
      'a name made portable',
      keptSideBySide([
        ['CON.8xp', bytes(4, 1), true],
        ['x?.8xp', bytes(4, 2), true],
      ]),
    ],
  ];
  // Members from two buffers, the second's out of order.
  const [p, q] = [
    keptSideBySide([
      ['p1.8xp', bytes(8, 4), true],
      ['p2.8xp', bytes(8, 5), true],
    ]),
    keptSideBySide([['q1.8xp', bytes(8, 6), true]]),
  ];
  cases.push(['from two buffers, out of order', [p[1], q[0], p[0]]]);
  const x = keptSideBySide([
    ['x1.8xp', bytes(8, 7), true],
    ['x2.8xp', bytes(8, 8), true],
    ['x3.8xp', bytes(8, 9), true],
  ]);
  cases.push(['one of a buffer left out', [x[0], x[2]]], ['out of order in one buffer', [x[2], x[1]]]);
  for (const [what, files] of cases) {
    const kept = files.map((f) => f.bytes.slice());
    const bytes = new Uint8Array(await (await makeZip(files)).arrayBuffer());
    const entries = zipTool.readZip(bytes);
    const names = new UniqueNames();
    assert.deepEqual(
      entries.map((e) => e.name),
      files.map((f) => names.add(f.path)),
      what,
    );
    assert.deepEqual(
      entries.map((e) => e.bytes),
      kept,
      what,
    );
    // The levels themselves are left as they were.
    assert.deepEqual(
      files.map((f) => f.bytes),
      kept,
      what,
    );
  }
});

test('an archive of more members than a classic record counts is a zip64 archive', async () => {
  const count = 70000;
  const files = Array.from({ length: count }, (_, i) => ({ path: `l${i}.8xp`, bytes: new Uint8Array([i & 0xff]) }));
  const bytes = new Uint8Array(await (await makeZip(files)).arrayBuffer());
  // Info-ZIP trusts the count where Python does not, and bsdtar finds the zip64 end record
  // through its locator: readZip has each extract every member.
  const entries = zipTool.readZip(bytes);
  assert.equal(entries.length, count);
  assert.equal(entries[count - 1].name, `l${count - 1}.8xp`);
  assert.deepEqual(entries[count - 1].bytes, new Uint8Array([(count - 1) & 0xff]));
});
