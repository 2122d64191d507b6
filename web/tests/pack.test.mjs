// Level packs in, under Node: zip archives made by Python's zipfile (and, for what no zip tool
// makes on purpose, by hand with Node's zlib) read member by member through the module; damaged
// packs, packs inside packs, a prefix before the archive, the caps that bound a zip bomb, and a
// pack of 50,000 levels read whole.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { isZip, hasZipEnd, limits, reasons } from '../pack-in.mjs';
import { rowsOfPack } from '../list/packs.mjs';
import { noticeText } from '../outcomes.mjs';

const require = createRequire(import.meta.url);
const fx = require('./fixture');
const zipTool = require('./zip-tool');
const { moduleDir } = require('./site');
import { load } from '../converter.mjs';

let converter;
test.before(async () => {
  converter = await load(fs.readFileSync(path.join(moduleDir, 'vostrane.wasm')));
});

const level = { suffix: fx.ascii('PAK'), data: fx.levelPattern(13, 9) };
const ti83 = fx.ti83File(level);
const plus = fx.plusFile(level);

// Reads `bytes` (or a Blob) as the pack "p.zip", as the list reads it; returns what the reading
// came to, each member's path (with the packs it is in), status and output, and how many bytes
// of members the converter was handed.
async function read(data, options = {}) {
  const members = [];
  let fed = 0;
  const counting = {
    ...converter,
    convertBytes(bytes, roomFor) {
      fed += bytes.length;
      return converter.convertBytes(bytes, roomFor);
    },
  };
  const rows = rowsOfPack(data, 'p.zip', '', counting, options.shouldStop);
  let next = await rows.next();
  for (; !next.done; next = await rows.next()) {
    const { shown, result, total } = next.value;
    options.onProgress?.(members.length + 1, total);
    members.push({
      name: shown.slice('p.zip › '.length),
      status: result.status,
      output: result.output,
      reason: result.reason,
    });
  }
  return { ...next.value, members, fed, text: noticeText(next.value) };
}

const crcOf = (bytes) => (zlib.crc32 ? zlib.crc32(bytes) : crcSlow(bytes));
function crcSlow(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) {
      c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    }
  }
  return ~c >>> 0;
}

// A zip archive written by hand, field by field: each member { name, bytes, stored, size (as
// stated), data (compressed, as stored), extra (its extra fields) }; `directory(entries)` may
// change the table.
// The records written as the zip format lays them out, a line for each.
// prettier-ignore
function handZip(members, { directory = (entries) => entries, withTable = true } = {}) {
  const parts = [];
  const entries = [];
  let offset = 0;
  const le = (n, size) => Array.from({ length: size }, (_, i) => (n / 2 ** (8 * i)) & 0xff);
  for (const m of members) {
    const raw = Uint8Array.from(m.bytes);
    const data = m.data || (m.stored ? raw : new Uint8Array(zlib.deflateRawSync(raw)));
    const name = Buffer.from(m.name);
    const extra = m.extra || [];
    const entry = { name, method: m.stored ? 0 : 8, crc: m.crc ?? crcOf(raw), csize: data.length,
      size: m.size ?? raw.length, offset, flags: m.flags || 0, extra };
    const header = Uint8Array.from([0x50, 0x4b, 3, 4, 20, 0, ...le(entry.flags, 2), ...le(entry.method, 2), 0, 0, 0x21, 0,
      ...le(entry.crc, 4), ...le(entry.csize, 4), ...le(entry.size, 4), ...le(name.length, 2), ...le(extra.length, 2),
      ...name, ...extra]);
    parts.push(header, data);
    offset += header.length + data.length;
    entries.push(entry);
  }
  if (withTable) {
    const table = [];
    for (const e of directory(entries)) {
      table.push(Uint8Array.from([0x50, 0x4b, 1, 2, 20, 0, 20, 0, ...le(e.flags, 2), ...le(e.method, 2), 0, 0, 0x21, 0,
        ...le(e.crc, 4), ...le(e.csize, 4), ...le(e.size, 4), ...le(e.name.length, 2), ...le(e.extra.length, 2), 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, ...le(e.offset, 4), ...e.name, ...e.extra]));
    }
    const tableSize = table.reduce((n, t) => n + t.length, 0);
    parts.push(...table, Uint8Array.from([0x50, 0x4b, 5, 6, 0, 0, 0, 0, ...le(table.length, 2), ...le(table.length, 2),
      ...le(tableSize, 4), ...le(offset, 4), 0, 0]));
  }
  return Uint8Array.from(Buffer.concat(parts));
}

// Where the `n`th local file header of an archive starts (0 is the first).
function header(zip, n) {
  for (let i = 0, seen = -1; i < zip.length - 4; i++) {
    if (zip[i] === 0x50 && zip[i + 1] === 0x4b && zip[i + 2] === 3 && zip[i + 3] === 4 && ++seen === n) {
      return i;
    }
  }
  throw new Error(`no member ${n}`);
}
// Where the table of contents starts.
const tableStart = (zip) => Buffer.from(zip).indexOf(Buffer.from([0x50, 0x4b, 1, 2]));

const three = zipTool.makeZip([
  { name: 'levels/' },
  { name: 'levels/a.83p', bytes: ti83 },
  { name: 'levels/b.8xp', bytes: plus, stored: true },
  { name: 'c.83p', bytes: ti83 },
]);

test('reads each file of a pack as a level, in order, and skips folders', async () => {
  const zip = zipTool.makeZip([
    { name: 'levels/' },
    { name: 'levels/a.83p', bytes: ti83 },
    { name: 'levels/b.8xp', bytes: plus, stored: true },
    { name: 'windows\\' }, // a folder as some Windows tools write one
    { name: 'notes.txt', bytes: fx.ascii('not a level') },
    { name: 'empty.83p', bytes: [] },
    { name: 'cut.8xp', bytes: plus.subarray(0, 900) },
  ]);
  assert.ok(isZip(zip));
  const { reason, notice, members, levels } = await read(zip);
  assert.equal(reason, null);
  assert.equal(notice, null);
  assert.equal(levels, 2);
  assert.deepEqual(
    members.map((m) => [m.name, m.status]),
    [
      ['levels/a.83p', 'level'],
      ['levels/b.8xp', 'level'],
      ['notes.txt', 'not-a-level'],
      ['empty.83p', 'empty'],
      ['cut.8xp', 'incomplete'],
    ],
  );
  assert.deepEqual(members[0].output, plus);
  assert.deepEqual(members[1].output, ti83);
  // The same from a Blob, read a window at a time.
  assert.deepEqual((await read(new Blob([zip]))).members, members);
});

const unknowable =
  'The end of this level pack is missing, so no one can tell how many files it held. Get the level pack again from where you found it.';

test('a damaged pack says so, with what was recovered and what is lost', async () => {
  const good = three;
  const renamed = handZip(
    [
      { name: 'a.83p', bytes: ti83 },
      { name: 'b.8xp', bytes: plus },
    ],
    { directory: (entries) => entries.map((e, i) => (i === 1 ? { ...e, name: Buffer.from('x.8xp') } : e)) },
  );
  const pointsPastTheEnd = handZip(
    [
      { name: 'a.83p', bytes: ti83 },
      { name: 'b.8xp', bytes: plus },
    ],
    { directory: (entries) => [...entries, { ...entries[1], name: Buffer.from('c.8xp'), offset: 1 << 20 }] },
  );
  const cases = [
    // [name, bytes, notice text, statuses of the members listed, lost]
    // Its table gone with its end, the pack cannot tell how many files it held.
    [
      "cut inside its third member's header",
      good.subarray(0, header(good, 3) + 12),
      'This level pack is damaged (it stops in the middle of a file): 2 levels were recovered. ' + unknowable,
      ['level', 'level'],
      1,
    ],
    [
      "cut inside its second member's data",
      good.subarray(0, header(good, 2) + 30 + 12 + 100),
      'This level pack is damaged (it stops in the middle of a file): 1 level was recovered. ' + unknowable,
      ['level'],
      1,
    ],
    [
      'its table of contents missing',
      good.subarray(0, tableStart(good)),
      'This level pack is damaged (its list of the files it holds is missing): 3 levels were recovered. ' + unknowable,
      ['level', 'level', 'level'],
      0,
    ],
    [
      'its table naming a member by another name',
      renamed,
      'This level pack is damaged (its list of the files it holds does not match the files): 2 levels were recovered. Get the level pack again from where you found it.',
      ['level', 'level'],
      0,
    ],
    // One bad record is one bad member.
    ['its table naming a member it does not hold', pointsPastTheEnd, '', ['level', 'level', 'unreadable-member'], 0],
  ];
  for (const [name, bytes, text, statuses, lost] of cases) {
    const result = await read(bytes);
    assert.equal(result.reason, null, name);
    assert.equal(result.text, text, name);
    assert.deepEqual(
      result.members.map((m) => m.status),
      statuses,
      name,
    );
    assert.equal(result.lost, lost, name);
  }
});

test('an archive that cannot be read at all gets its reason', async () => {
  const cases = [
    ['not really a zip', fx.concat([0x50, 0x4b, 3, 4], new Uint8Array(40).fill(0x33)), reasons.damagedArchive],
    ['no files', zipTool.makeZip([]), reasons.emptyArchive],
    ['only a folder', zipTool.makeZip([{ name: 'd/' }]), reasons.emptyArchive],
  ];
  for (const [name, bytes, reason] of cases) {
    const result = await read(bytes);
    assert.equal(result.reason, reason, name);
    assert.deepEqual(result.members, [], name);
  }
  // An empty archive is known by its end record alone.
  assert.ok(isZip(zipTool.makeZip([])));
  assert.ok(!isZip(fx.ascii('PK\x07\x08')));
});

test("a damaged, locked or oddly packed member is that member's reason; the rest convert", async () => {
  const flipped = Uint8Array.from(three);
  flipped[header(three, 2) + 30 + 12 + 500] ^= 0xff; // inside b.8xp, stored: its checksum fails
  const scrambled = Uint8Array.from(three);
  for (let i = header(three, 1) + 30 + 12; i < header(three, 1) + 30 + 22; i++) {
    scrambled[i] = 0xff; // a.83p's deflated data
  }
  const locked = handZip([
    { name: 'a.83p', bytes: ti83, flags: 1 },
    { name: 'b.8xp', bytes: plus },
  ]);
  const bzip2 = handZip([
    { name: 'a.83p', bytes: ti83 },
    { name: 'b.8xp', bytes: plus },
  ]);
  bzip2[8] = 12; // the first member's method in its header and in the table
  bzip2[tableStart(bzip2) + 10] = 12;
  const cases = [
    ['a stored member damaged', flipped, ['level', reasons.damagedMember, 'level']],
    ['a deflated member damaged', scrambled, [reasons.damagedMember, 'level', 'level']],
    ['a member with a password', locked, [reasons.encryptedMember, 'level']],
    ['a member packed with bzip2', bzip2, [reasons.unknownMethod, 'level']],
  ];
  for (const [name, bytes, expected] of cases) {
    const { members } = await read(bytes);
    assert.deepEqual(
      members.map((m) => (m.status === 'unreadable-member' ? m.reason : m.status)),
      expected,
      name,
    );
  }
});

test('a pack inside a pack is opened, one level deep', async () => {
  const deeper = zipTool.makeZip([{ name: 'x.83p', bytes: ti83 }]);
  const inner = zipTool.makeZip([
    { name: 'a.83p', bytes: ti83 },
    { name: 'deeper.zip', bytes: deeper },
    { name: 'saves.tig', bytes: deeper },
  ]);
  const big = zipTool.makeZip([
    { name: 'filler.txt', bytes: new Uint8Array(100 * 1024).fill(0x41) },
    { name: 'b.8xp', bytes: plus },
  ]);
  const outer = zipTool.makeZip([
    { name: 'inner.zip', bytes: inner },
    { name: 'sub/big.zip', bytes: big, stored: true },
    { name: 'c.8xp', bytes: plus },
  ]);
  const { members, levels, notice } = await read(outer);
  assert.equal(notice, null);
  // Too deep to open, and not damaged: a pack, or a bundle, named for what it is.
  assert.deepEqual(
    members.map((m) => [m.name, m.status === 'nested-pack' ? m.reason : m.status]),
    [
      ['inner.zip › a.83p', 'level'],
      ['inner.zip › deeper.zip', reasons.tooDeep],
      ['inner.zip › saves.tig', reasons.bundleTooDeep],
      ['sub/big.zip › filler.txt', 'not-a-level'],
      ['sub/big.zip › b.8xp', 'level'],
      ['c.8xp', 'level'],
    ],
  );
  assert.equal(levels, 3);
});

test('an archive after a prefix is read as unzip reads it; a level is always a level', async () => {
  const prefix = fx.concat(fx.ascii('MZ'), new Uint8Array(3000).fill(0x90));
  const selfExtracting = fx.concat(prefix, three);
  assert.equal(isZip(selfExtracting), false);
  assert.equal(await hasZipEnd(selfExtracting), true);
  assert.equal(await hasZipEnd(new Blob([selfExtracting])), true);
  const { members, notice } = await read(selfExtracting);
  assert.equal(notice, null); // read by its table, shifted by the prefix, not pieced together
  assert.deepEqual(
    members.map((m) => [m.name, m.status]),
    [
      ['levels/a.83p', 'level'],
      ['levels/b.8xp', 'level'],
      ['c.83p', 'level'],
    ],
  );
  assert.equal(await hasZipEnd(ti83), false);
  assert.equal(await hasZipEnd(fx.concat(ti83, three)), true); // the page asks only of what is not a level
});

test('a member too large to check is named and not converted', async () => {
  // A level followed by 1 GiB of zeros: more than the page inflates, so its CRC-32 cannot be
  // checked, and none of it is inflated.
  const bomb = zipTool.makeBomb('bomb.83p', ti83, 0, 1 << 30);
  const after = await read(bomb);
  assert.deepEqual(
    after.members.map((m) => [m.name, m.reason]),
    [['bomb.83p', reasons.tooLarge]],
  );
  assert.equal(after.text, '');
  assert.equal(after.fed, 0);
});

test('a member larger than a level is checked against its size and CRC-32, stored or deflated', async () => {
  // A level and 100,000 zero bytes, one level byte changed after the CRC-32 was taken, and the
  // level's own checksum made to match again: only the CRC-32 tells.
  const big = fx.concat(ti83, new Uint8Array(100000));
  const changed = fx.concat(fx.withField(ti83, 500, [ti83[500] ^ 0x10]), new Uint8Array(100000));
  const rows = [
    ['stored, whole', handZip([{ name: 'big.83p', bytes: big, stored: true }]), 'level'],
    ['deflated, whole', handZip([{ name: 'big.83p', bytes: big }]), 'level'],
    [
      'stored, a byte changed',
      handZip([{ name: 'big.83p', bytes: big, data: changed, stored: true }]),
      reasons.damagedMember,
    ],
    [
      'deflated, a byte changed',
      handZip([{ name: 'big.83p', bytes: big, data: new Uint8Array(zlib.deflateRawSync(changed)) }]),
      reasons.damagedMember,
    ],
    // It says it holds 70,000 bytes and holds a level.
    ['deflated, a size too large', handZip([{ name: 'big.83p', bytes: ti83, size: 70000 }]), reasons.damagedMember],
  ];
  for (const [name, zip, expected] of rows) {
    const result = await read(zip);
    assert.deepEqual(
      result.members.map((m) => m.reason || m.status),
      [expected],
      name,
    );
  }
});

test('a pack is inflated no further than the cap, and its cut-off rows say why', async () => {
  // 300 MiB of spaces before a level: read up to the cap, and no further.
  assert.equal(limits.maxInflatedBytes, 256 * 1024 * 1024);
  const spaces = zipTool.makeBomb('spaces.83p', [], 0x20, 300 << 20);
  const before = await read(spaces);
  assert.deepEqual(
    before.members.map((m) => m.reason),
    [reasons.tooLarge],
  );
  assert.equal(before.fed, 0);

  // One member named by 6,000 entries of the table is one member.
  const body = fx.concat(new Uint8Array(60000).fill(0x20), ti83);
  const repeated = handZip([{ name: 'l.83p', bytes: body }], { directory: ([entry]) => Array(6000).fill(entry) });
  const once = await read(repeated);
  assert.equal(once.levels, 1);
  assert.equal(once.notice, null);
  assert.equal(once.text, 'Its list of the files it holds names 5,999 files more than once: each is listed once.');
});

test('a member that holds more than it says is damaged, and the rest is read', async () => {
  const data = new Uint8Array(zlib.deflateRawSync(fx.concat(ti83, new Uint8Array(5000))));
  const lying = handZip([
    { name: 'a.83p', bytes: ti83, data, size: ti83.length },
    { name: 'b.8xp', bytes: plus },
  ]);
  const result = await read(lying);
  assert.deepEqual(
    result.members.map((m) => m.reason || m.status),
    [reasons.damagedMember, 'level'],
  );
  assert.equal(result.text, '');
});

test('stops between slices when asked, keeping what it read', async () => {
  const members = Array.from({ length: 3000 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83, stored: true }));
  const zip = zipTool.makeZip(members);
  let asked = 0;
  const result = await read(zip, { shouldStop: () => ++asked > 1000 });
  assert.equal(result.levels, 1000);
  assert.equal(
    result.text,
    'Stopped: 1,000 of 3,000 files of this level pack are listed; the other 2,000 were not read.',
  );
});

// A pack in a Blob is read a window of a megabyte at a time, and each window is let go when
// the next is read: what the walk reads of one member must not outlive that. Packs of a few
// megabytes, stored levels each different, read from a Blob as they read in memory.
test('a pack read from a Blob a window at a time reads as it does in memory', async () => {
  const levels = Array.from({ length: 2000 }, (_, i) => {
    const l = { suffix: fx.ascii(String(i % 1000).padStart(3, '0')), data: fx.levelPattern(1 + (i % 7), i % 251) };
    return i % 2 ? fx.plusFile(l) : fx.ti83File(l);
  });
  const files = levels.map((bytes, i) => ({
    name: `w${i % 3}/l${i}.${i % 2 ? '8xp' : '83p'}`,
    bytes,
    stored: i % 5 !== 0,
  }));
  const plain = zipTool.makeZip(files);
  const streamed = zipTool.makeStreamedZip(files);
  const inner = zipTool.makeZip(files.slice(0, 1000).map((f) => ({ ...f, stored: true })));
  const cases = [
    // [what, pack, levels]
    ['by its table', plain, 2000],
    ['written as a stream, its table cut off', streamed.subarray(0, tableStart(streamed)), 2000],
    [
      'a pack of over a window inside it, stored',
      zipTool.makeZip([{ name: 'inner.zip', bytes: inner, stored: true }, ...files.slice(1000)]),
      2000,
    ],
  ];
  for (const [what, zip, count] of cases) {
    assert.ok(zip.length > 2 * 1024 * 1024, `${what}: ${zip.length} bytes`);
    const whole = await read(zip);
    assert.equal(whole.levels, count, what);
    const windowed = await read(new Blob([zip]));
    assert.equal(windowed.levels, count, what);
    assert.deepEqual(windowed.members, whole.members, what);
  }
});

test('a pack of 50,000 levels converts whole', async () => {
  const members = [];
  for (let i = 0; i < 50000; i++) {
    const l = { suffix: fx.ascii(String(i % 1000).padStart(3, '0')), data: level.data };
    members.push({
      name: `world ${Math.floor(i / 1000)}/level${i}.${i % 2 ? '8xp' : '83p'}`,
      bytes: i % 2 ? fx.plusFile(l) : fx.ti83File(l),
    });
  }
  const zip = zipTool.makeZip(members);
  let progressed = 0;
  const result = await read(new Blob([zip]), {
    onProgress: (n) => {
      progressed = n;
    },
  });
  assert.equal(result.notice, null);
  assert.equal(result.levels, 50000);
  assert.equal(result.members.filter((m) => m.status === 'level').length, 50000);
  assert.ok(progressed > 0);
});

test('a pack with zip64 records, as Info-ZIP, Python and streaming writers make them, reads whole', async () => {
  const files = [
    { name: 'levels/a.83p', bytes: ti83 },
    { name: 'b.8xp', bytes: plus },
  ];
  const packs = [
    ['Python, streamed', zipTool.makeStreamedZip(files)],
    ['Python, streamed with zip64', zipTool.makeStreamedZip(files, { zip64: true })],
    ['Info-ZIP with -fz', zipTool.makeInfoZip(files, { options: ['-fz'] })],
    ['Info-ZIP from standard input', zipTool.makeInfoZip([{ name: '-', bytes: ti83 }], { stdin: true })],
    ['by hand, every size in zip64 fields', handZip64(files)],
  ];
  for (const [name, zip] of packs) {
    assert.ok(zip, `${name}: no archive (is zip installed?)`);
    const result = await read(zip);
    assert.equal(result.reason, null, name);
    assert.equal(result.notice, null, name);
    assert.equal(result.text, '', name);
    const expected = name.includes('standard input') ? [plus] : [plus, ti83];
    assert.deepEqual(
      result.members.map((m) => m.output),
      expected,
      name,
    );
    // And without its table, header by header.
    const headersOnly = await read(zip.subarray(0, tableStart(zip)));
    assert.deepEqual(
      headersOnly.members.map((m) => m.output),
      expected,
      name + ', without its table',
    );
  }
});

// Members whose sizes and offsets all stand in zip64 extra fields, under a zip64 end record
// and its locator, as a writer that always writes zip64 makes them; `central(i, values)` may
// change the values the table's `i`th entry states ({ size, compressedSize, offset }).
// The records written as the zip format lays them out, a line for each.
// prettier-ignore
function handZip64(files, { central = (i, values) => values } = {}) {
  const le = (n, size) => Array.from({ length: size }, (_, i) => Math.floor(n / 2 ** (8 * i)) & 0xff);
  const marker = [0xff, 0xff, 0xff, 0xff];
  const parts = [];
  const table = [];
  let offset = 0;
  for (const f of files) {
    const raw = Uint8Array.from(f.bytes);
    const data = new Uint8Array(zlib.deflateRawSync(raw));
    const name = Buffer.from(f.name);
    const localExtra = [0x01, 0x00, 16, 0, ...le(raw.length, 8), ...le(data.length, 8)];
    parts.push(Uint8Array.from([0x50, 0x4b, 3, 4, 45, 0, 0, 0, 8, 0, 0, 0, 0x21, 0, ...le(crcOf(raw), 4), ...marker, ...marker,
      ...le(name.length, 2), ...le(localExtra.length, 2), ...name, ...localExtra]), data);
    const stated = central(table.length, { size: raw.length, compressedSize: data.length, offset });
    const centralExtra = [0x01, 0x00, 24, 0, ...le(stated.size, 8), ...le(stated.compressedSize, 8), ...le(stated.offset, 8)];
    table.push(Uint8Array.from([0x50, 0x4b, 1, 2, 45, 0, 45, 0, 0, 0, 8, 0, 0, 0, 0x21, 0, ...le(crcOf(raw), 4), ...marker,
      ...marker, ...le(name.length, 2), ...le(centralExtra.length, 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ...marker, ...name,
      ...centralExtra]));
    offset += parts[parts.length - 2].length + data.length;
  }
  const tableSize = table.reduce((n, t) => n + t.length, 0);
  const zip64End = offset + tableSize;
  parts.push(...table,
    Uint8Array.from([0x50, 0x4b, 6, 6, ...le(44, 8), 45, 0, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0, ...le(files.length, 8),
      ...le(files.length, 8), ...le(tableSize, 8), ...le(offset, 8)]),
    Uint8Array.from([0x50, 0x4b, 6, 7, 0, 0, 0, 0, ...le(zip64End, 8), 1, 0, 0, 0]),
    Uint8Array.from([0x50, 0x4b, 5, 6, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, ...marker, ...marker, 0, 0]));
  return Uint8Array.from(Buffer.concat(parts));
}

test('a pack cut anywhere never tells of fewer lost files than it lost', async () => {
  const files = Array.from({ length: 30 }, (_, i) => ({ name: `w/l${i}.83p`, bytes: ti83 }));
  const zip = zipTool.makeZip(files);
  for (let cut = 97; cut < zip.length; cut += 97) {
    const result = await read(zip.subarray(0, cut));
    if (result.reason) {
      continue;
    }
    const lost = files.length - result.levels;
    if (result.lostUncertain) {
      assert.match(result.text, /no one can tell/, `cut at ${cut}`);
      assert.ok(result.lost <= lost, `cut at ${cut}`);
    } else {
      assert.equal(result.lost, lost, `cut at ${cut}: ${result.text}`);
    }
  }
});

test('a notice about a pack inside the pack names it', async () => {
  const inner = zipTool.makeZip([
    { name: 'a.83p', bytes: ti83 },
    { name: 'b.8xp', bytes: plus },
  ]);
  const outer = zipTool.makeZip([
    { name: 'inner.zip', bytes: inner.subarray(0, tableStart(inner)) },
    { name: 'c.8xp', bytes: plus },
  ]);
  const result = await read(outer);
  assert.match(
    result.text,
    /^The level pack inner\.zip inside this one is damaged \(its list of the files it holds is missing\)/,
  );
  assert.deepEqual(
    result.members.map((m) => m.name),
    ['inner.zip › a.83p', 'inner.zip › b.8xp', 'c.8xp'],
  );
});

test('a large pack inside a pack is inflated in slices, and stops when asked', async () => {
  // An inner pack of about 250 MiB of one deflated file, itself deflated.
  const inner = zipTool.makeBomb('spaces.txt', [], 0x20, 250 << 20);
  const outer = handZip([{ name: 'inner.zip', bytes: inner, stored: false }]);
  let last = Date.now();
  let longest = 0;
  let asked = 0;
  const started = Date.now();
  let stopAt = null;
  const result = await read(outer, {
    shouldStop: () => {
      const now = Date.now();
      longest = Math.max(longest, now - last);
      last = now;
      asked++;
      if (stopAt === null && now - started > 300) {
        stopAt = now;
      }
      return stopAt !== null;
    },
  });
  assert.ok(asked > 3, `asked ${asked} times`);
  assert.ok(longest < 200, `${longest} ms without asking`);
  assert.ok(Date.now() - stopAt < 200, `stopped ${Date.now() - stopAt} ms after being asked`);
  assert.match(result.text, /^Stopped/);
});

test('a pack inside a pack larger than one step inflates whole, a slice at a time', async () => {
  // 900 stored levels, about 1.6 MB: more than is inflated in one step.
  const inner = zipTool.makeZip(
    Array.from({ length: 900 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83, stored: true })),
  );
  assert.ok(inner.length > limits.inflateInSlicesBytes);
  const result = await read(
    zipTool.makeZip([
      { name: 'inner.zip', bytes: inner },
      { name: 'c.8xp', bytes: plus },
    ]),
  );
  assert.equal(result.notice, null);
  assert.equal(result.levels, 901);
  assert.deepEqual(result.members[899].output, plus);
  // Stopped on the way, it says so.
  let asked = 0;
  const stopped = await read(zipTool.makeZip([{ name: 'inner.zip', bytes: inner }]), { shouldStop: () => ++asked > 1 });
  assert.match(stopped.text, /^Stopped/);
});

test('a loss is told only where the bytes show one, and a count only for what it counts', async () => {
  const levels30 = zipTool.makeZip(Array.from({ length: 30 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83 })));
  const table = tableStart(levels30);
  // Cut anywhere inside its table, after its first signature: every member was read, so none is
  // lost.
  for (const cut of [table + 4, table + 47, Math.floor((table + levels30.length) / 2), levels30.length - 23]) {
    const result = await read(levels30.subarray(0, cut));
    assert.equal(result.levels, 30, `cut at ${cut}`);
    assert.equal(result.lostUncertain, false, `cut at ${cut}`);
    assert.equal(
      result.text,
      'This level pack is damaged (its list of the files it holds is damaged, but every file in ' +
        'it was read): 30 levels were recovered. Get the level pack again from where you found it.',
      `cut at ${cut}`,
    );
  }

  // An end record that marks its offset for zip64, with no zip64 record: the table ends where
  // the end record starts.
  const marked = Uint8Array.from(levels30);
  marked.set([0xff, 0xff, 0xff, 0xff], marked.length - 22 + 16);
  const unmarked = await read(marked);
  assert.equal(unmarked.levels, 30);
  assert.equal(unmarked.notice, null);

  // 70,000 members, the count in the end record modulo 65,536 as writers without zip64 state it.
  const many = handZip(Array.from({ length: 70000 }, (_, i) => ({ name: `n${i}.txt`, bytes: [0x41], stored: true })));
  const wrapped = await read(many);
  assert.equal(wrapped.notice, null);
  assert.equal(wrapped.members.length, 70000);

  // A notice about a pack inside the pack counts that pack's levels alone.
  const inner = zipTool.makeZip([
    { name: 'a.83p', bytes: ti83 },
    { name: 'b.8xp', bytes: plus },
    { name: 'c.83p', bytes: ti83 },
  ]);
  const nested = zipTool.makeZip([
    { name: 'top.83p', bytes: ti83 },
    { name: 'inner.zip', bytes: inner.subarray(0, header(inner, 1) + 40) },
  ]);
  const nestedResult = await read(nested);
  assert.deepEqual(
    nestedResult.members.map((m) => m.name),
    ['top.83p', 'inner.zip › a.83p'],
  );
  assert.match(
    nestedResult.text,
    /^The level pack inner\.zip inside this one is damaged \(it stops in the middle of a file\): 1 level was recovered/,
  );
});

test('a zip64 field too short for the sizes it must hold makes its member damaged', async () => {
  const zip = handZip([
    { name: 'a.83p', bytes: ti83, stored: true },
    { name: 'b.8xp', bytes: plus },
  ]);
  // The first member's sizes marked for zip64, in its header and in the table, with a zip64
  // field of 8 bytes where two sizes need 16.
  const at = tableStart(zip);
  const patched = [];
  const localExtra = [0x01, 0x00, 8, 0, ...new Array(8).fill(0)];
  const bytes = Array.from(zip);
  const local = bytes.slice(0, 30 + 5);
  local.splice(18, 8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff);
  local[28] = localExtra.length;
  patched.push(...local, ...localExtra, ...bytes.slice(35, at));
  const shift = localExtra.length;
  const central = bytes.slice(at, at + 46 + 5);
  central.splice(20, 8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff);
  central[30] = localExtra.length;
  const rest = bytes.slice(at + 51, bytes.length - 22);
  // The second member's header moved by the extra field.
  const offsetAt = 42;
  const second = rest.slice();
  const secondOffset = second[offsetAt] | (second[offsetAt + 1] << 8) | (second[offsetAt + 2] << 16);
  second.splice(offsetAt, 4, ...[0, 8, 16, 24].map((s) => ((secondOffset + shift) >> s) & 0xff));
  const end = bytes.slice(bytes.length - 22);
  const tableSize = central.length + localExtra.length + second.length;
  end.splice(
    12,
    8,
    ...[0, 8, 16, 24].map((s) => (tableSize >> s) & 0xff),
    ...[0, 8, 16, 24].map((s) => ((at + shift) >> s) & 0xff),
  );
  const short = Uint8Array.from([...patched, ...central, ...localExtra, ...second, ...end]);
  const result = await read(short);
  assert.deepEqual(
    result.members.map((m) => m.reason || m.status),
    [reasons.damagedMember, 'level'],
  );
});

test('the caps on members and on inflated bytes hold exactly, and the cut-off counts what it lists', async () => {
  const { maxMembers, maxInflatedBytes } = limits;
  try {
    limits.maxMembers = 3;
    const five = zipTool.makeZip(Array.from({ length: 5 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83 })));
    const capped = await read(five);
    assert.equal(capped.members.length, 3);
    assert.equal(
      capped.text,
      "This level pack is larger than the page can open: the first 3 files are listed. Unpack the level pack with your system's own tool (or 7-Zip), then choose the folder it makes.",
    );
    limits.maxMembers = maxMembers;

    // Members of 60 KiB of zeros, each inflated whole: as many as the cap holds, and no more.
    limits.maxInflatedBytes = 10 * 60 * 1024;
    const zeros = zipTool.makeZip(
      Array.from({ length: 20 }, (_, i) => ({ name: `z${i}.bin`, bytes: new Uint8Array(60 * 1024) })),
    );
    const full = await read(zeros);
    assert.equal(full.members.length, 10);
    assert.equal(
      full.text,
      'This level pack is larger than the page can open: the first 10 files are listed.' +
        " Unpack the level pack with your system's own tool (or 7-Zip), then choose the folder it makes.",
    );

    // The same stored: nothing is inflated, and a pack's stored members are read as far as the
    // pack holds them, each level after them too.
    const stored = zipTool.makeZip([
      ...Array.from({ length: 20 }, (_, i) => ({ name: `z${i}.bin`, bytes: new Uint8Array(60 * 1024), stored: true })),
      { name: 'a.83p', bytes: ti83 },
    ]);
    const passed = await read(stored);
    assert.equal(passed.members.length, 21);
    assert.equal(passed.members[20].status, 'level');
    assert.equal(passed.notice, null);
  } finally {
    limits.maxMembers = maxMembers;
    limits.maxInflatedBytes = maxInflatedBytes;
  }
});

// `count` levels, each its own: [{ name, bytes, level }], `level` its layout's fields.
function distinctLevels(count) {
  return Array.from({ length: count }, (_, i) => {
    const own = { suffix: fx.ascii(String(i).padStart(3, '0')), data: fx.levelPattern(3 + (i % 7), i) };
    return { name: `w/l${i}.83p`, bytes: fx.ti83File(own), level: own };
  });
}

test('a pack cut anywhere tells what its bytes show: no loss hidden, none claimed', async () => {
  const files = distinctLevels(30);
  const packs = [
    ['from zipfile', zipTool.makeZip(files)],
    ['streamed', zipTool.makeStreamedZip(files)],
  ];
  for (const [kind, zip] of packs) {
    const table = tableStart(zip);
    // Each member's records (its header, data and any descriptor) end where the next starts.
    const ends = files.map((_, i) => (i + 1 < files.length ? header(zip, i + 1) : table));
    // [cut, members whole before it, files the bytes show lost, whether more may be lost]
    const cuts = [];
    ends.forEach((end, i) => {
      const last = i + 1 === files.length;
      // What is left of the next record: "P" and "PK" begin a header or a table; "PK\3" only a
      // header, whose member is then lost.
      for (let k = 0; k <= 3; k++) {
        cuts.push([end + k, i + 1, !last && k === 3 ? 1 : 0, true]);
      }
    });
    // Inside the table, from its first whole signature on, and inside the end record: every
    // member was read.
    for (const cut of [table + 4, table + 50, Math.floor((table + zip.length) / 2), zip.length - 21, zip.length - 1]) {
      cuts.push([cut, files.length, 0, false]);
    }
    for (const [cut, whole, lost, uncertain] of cuts) {
      const what = `${kind}, cut at ${cut} of ${zip.length}`;
      const result = await read(zip.subarray(0, cut));
      assert.deepEqual(
        result.members.map((m) => m.output),
        files.slice(0, whole).map((f) => Uint8Array.from(fx.plusFile(f.level))),
        what,
      );
      assert.equal(result.lost, lost, what);
      assert.equal(result.lostUncertain, uncertain, what);
      assert.match(result.text, uncertain ? /no one can tell/ : /every file in it was read/, what);
      // Never more claimed lost than was, and never fewer without saying so.
      assert.ok(lost <= files.length - whole && (uncertain || lost === files.length - whole), what);
    }
  }
});

// Where the table's `n`th entry starts.
function tableEntry(zip, n) {
  let at = tableStart(zip);
  for (let i = 0; i < n; i++) {
    at +=
      46 + zip[at + 28] + (zip[at + 29] << 8) + zip[at + 30] + (zip[at + 31] << 8) + zip[at + 32] + (zip[at + 33] << 8);
  }
  return at;
}

test('one bad record is one bad member, and the rest read as zipfile reads them', async () => {
  const files = distinctLevels(4);
  const marked = zipTool.makeZip(files);
  // The second entry's sizes marked for zip64, with no zip64 field to hold them.
  marked.fill(0xff, tableEntry(marked, 1) + 20, tableEntry(marked, 1) + 28);
  const zip64 = (change) => handZip64(files, { central: (i, values) => (i === 1 ? change(values) : values) });
  const cases = [
    ['central sizes marked for zip64, no zip64 field', marked],
    ['a zip64 compressed size of 2^40', zip64((v) => ({ ...v, compressedSize: 2 ** 40 }))],
    ['a zip64 size of 2^40', zip64((v) => ({ ...v, size: 2 ** 40 }))],
    ['a zip64 size of 2^32 more', zip64((v) => ({ ...v, size: 2 ** 32 + v.size }))],
    ['a wrong zip64 header offset', zip64((v) => ({ ...v, offset: v.offset + 7 }))],
  ];
  for (const [what, zip] of cases) {
    const oracle = zipTool.readEach(zip);
    const result = await read(zip);
    assert.deepEqual(
      result.members.map((m) => m.name),
      oracle.map((e) => e.name),
      what,
    );
    result.members.forEach((m, i) => {
      // What zipfile reads whole (its CRC-32 checked) is the level; what it cannot read is damaged.
      if (oracle[i].error) {
        assert.equal(m.reason, reasons.damagedMember, `${what}: ${m.name}`);
      } else {
        assert.deepEqual(oracle[i].bytes, Uint8Array.from(files[i].bytes), `${what}: ${m.name}, zipfile`);
        assert.deepEqual(m.output, Uint8Array.from(fx.plusFile(files[i].level)), `${what}: ${m.name}`);
      }
    });
    assert.ok(oracle.some((e) => e.error) === what.includes('offset'), what);
    assert.equal(result.notice, null, what);
    assert.equal(result.lost, 0, what);
  }
});

// A pack of members written as a stream by hand, its sizes and CRC-32 in a signed data
// descriptor after its data ([{ name, bytes, data }]: stored, or `data` deflated); no table.
// prettier-ignore
function handStreamed(members) {
  const le = (n, size) => Array.from({ length: size }, (_, i) => (n / 2 ** (8 * i)) & 0xff);
  const parts = [];
  for (const m of members) {
    const raw = Uint8Array.from(m.bytes);
    const data = m.data || raw;
    const name = Buffer.from(m.name);
    parts.push(Uint8Array.from([0x50, 0x4b, 3, 4, 10, 0, 8, 0, m.data ? 8 : 0, 0, 0, 0, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, ...le(name.length, 2), 0, 0, ...name]), data,
      Uint8Array.from([0x50, 0x4b, 7, 8, ...le(crcOf(raw), 4), ...le(data.length, 4), ...le(raw.length, 4)]));
  }
  return Uint8Array.from(Buffer.concat(parts));
}

test('every member is found where its records put it, across pieces, prefixes and counts', async () => {
  const files = distinctLevels(5);
  const outputs = files.map((f) => Uint8Array.from(fx.plusFile(f.level)));
  const cases = [];
  // A level whose data holds a descriptor's signature, streamed and stored: the signature is
  // data, as its sizes and CRC-32 do not agree with it. (It has no table: what followed its
  // last member cannot be told.)
  const holding = { suffix: fx.ascii('PK8'), data: fx.levelPattern(5, 1) };
  holding.data.set([0x50, 0x4b, 7, 8, 0x10, 0, 0, 0], 100);
  const streamed = handStreamed([
    { name: 'pk.83p', bytes: fx.ti83File(holding) },
    { name: files[1].name, bytes: files[1].bytes },
  ]);
  cases.push(['a descriptor signature in stored data', streamed, [fx.plusFile(holding), outputs[1]], true, true]);
  // The same deflated in stored blocks, which hold its bytes as they are: its size tells.
  const raw = fx.ti83File(holding);
  const inBlocks = handStreamed([{ name: 'pk.83p', bytes: raw, data: zlib.deflateRawSync(raw, { level: 0 }) }]);
  cases.push(['a descriptor signature in deflated data', inBlocks, [fx.plusFile(holding)], true, true]);
  // The first header right across two pieces of the search for it, behind a prefix, the table
  // gone but for its first signature.
  const three = zipTool.makeZip(files.slice(0, 3));
  const across = fx.concat(new Uint8Array(64 * 1024 - 2).fill(0x90), three.subarray(0, tableStart(three) + 4));
  cases.push(['a header across two pieces', across, outputs.slice(0, 3), true, false]);
  // Bytes between two members, the table gone: the walk goes on at the next header.
  const two = zipTool.makeZip(files.slice(0, 2));
  const gap = fx.concat(two.subarray(0, header(two, 1)), new Uint8Array(100).fill(0x33), two.subarray(header(two, 1)));
  cases.push(['bytes between members', gap.subarray(0, tableStart(gap) + 4), outputs.slice(0, 2), true, false]);
  // A zip64 pack behind a prefix: its zip64 end record found right before its locator.
  const behind = fx.concat(new Uint8Array(1007).fill(0x90), handZip64(files.slice(0, 2)));
  cases.push(['zip64 behind a prefix', behind, outputs.slice(0, 2), false, false]);
  // A table that holds 4 entries where its end says 5: not trusted, the members found by their
  // headers.
  const short = handZip(files, { directory: (entries) => entries.filter((e, i) => i !== 2) });
  short.set([5, 0, 5, 0], short.length - 22 + 8);
  cases.push(['a table one entry short of its count', short, outputs, true, false]);
  for (const [what, zip, expected, damaged, uncertain] of cases) {
    const result = await read(zip);
    assert.deepEqual(
      result.members.map((m) => m.output),
      expected.map((bytes) => Uint8Array.from(bytes)),
      what,
    );
    assert.equal(result.notice?.kind ?? null, damaged ? 'damaged' : null, what);
    assert.equal(result.lostUncertain, uncertain, what);
  }
});

test('a member that inflates short of its size is damaged, though its CRC-32 is right', async () => {
  const zip = handZip([
    { name: 'short.83p', bytes: ti83, size: ti83.length + 10 },
    { name: 'b.8xp', bytes: plus },
  ]);
  assert.deepEqual(
    (await read(zip)).members.map((m) => m.reason || m.status),
    [reasons.damagedMember, 'level'],
  );
});

test('a member over the cap is named and passed over, and the levels after it are read', async () => {
  // 300 MiB of zeros, deflated to 300 KB, then three levels.
  const zeros = new Uint8Array(300 << 20);
  const zip = handZip([
    { name: 'zeros.bin', bytes: [], size: zeros.length, crc: crcOf(zeros), data: zlib.deflateRawSync(zeros) },
    ...distinctLevels(3),
  ]);
  const result = await read(zip);
  assert.deepEqual(
    result.members.map((m) => m.reason || m.status),
    [reasons.tooLarge, 'level', 'level', 'level'],
  );
  assert.equal(result.notice, null);
  assert.ok(result.fed < 10000, `fed ${result.fed} bytes`);
});

test("names as their writers meant them, and a Mac's metadata left out", async () => {
  const cp437 = Buffer.from([0x57, 0x94, 0x72, 0x6c, 0x64, 0x2f, 0x90, 0x62, 0x8a, 0x6e, 0x65, 0x2e, 0x38, 0x33, 0x70]);
  // A name in Windows' own code page, and beside it the same in UTF-8 (Info-ZIP's Unicode Path
  // field, valid while the CRC-32 it states is that of the name beside it).
  const ansi = Buffer.from('Ébène.83p', 'latin1');
  const utf8Name = Buffer.from('Ébène.83p');
  const unicodePath = (crc) => [
    0x75,
    0x70,
    ...[5 + utf8Name.length, 0],
    1,
    ...Buffer.from(Uint32Array.of(crc).buffer),
    ...utf8Name,
  ];
  const named = handZip([
    { name: cp437, bytes: ti83 },
    { name: 'café.8xp', bytes: plus, flags: 0x800 },
    { name: 'raw ü.83p', bytes: ti83 },
    { name: ansi, bytes: ti83, extra: unicodePath(crcOf(ansi)) },
    // A Unicode Path field whose CRC-32 is another name's (the name changed since) is not this one's.
    { name: ansi, bytes: plus, extra: unicodePath(crcOf(ansi) ^ 1) },
  ]);
  const expected = ['Wörld/Ébène.83p', 'café.8xp', 'raw ü.83p', 'Ébène.83p', '╔bΦne.83p'];
  for (const [what, zip] of [
    ['by its table', named],
    ['by its headers', named.subarray(0, tableStart(named))],
  ]) {
    assert.deepEqual(
      (await read(zip)).members.map((m) => m.name),
      expected,
      what,
    );
  }
  const mac = zipTool.makeZip([
    { name: 'w/' },
    { name: 'w/a.83p', bytes: ti83 },
    { name: 'w/._a.83p', bytes: [0, 5, 22, 7] },
    { name: 'w/.DS_Store', bytes: [0, 0, 0, 1] },
    { name: '__MACOSX/' },
    { name: '__MACOSX/w/._a.83p', bytes: [0, 5, 22, 7] },
    { name: 'w/b.8xp', bytes: plus },
  ]);
  for (const [what, zip] of [
    ['by its table', mac],
    ['by its headers', mac.subarray(0, tableStart(mac))],
  ]) {
    const result = await read(zip);
    assert.deepEqual(
      result.members.map((m) => m.name),
      ['w/a.83p', 'w/b.8xp'],
      what,
    );
    assert.equal(result.metadata, 3, what);
  }
});

test("in the list, a Mac's metadata is one count, and a member packed another way its own kind", async () => {
  const { create } = await import('../list.mjs');
  const zip = zipTool.makeZip([
    { name: 'a.83p', bytes: ti83 },
    { name: '._a.83p', bytes: [0, 5, 22, 7] },
    { name: '__MACOSX/._a.83p', bytes: [0, 5, 22, 7] },
    { name: 'b.8xp', bytes: plus },
  ]);
  // The second level packed with BZip2, in its header and in the table.
  zip[header(zip, 3) + 8] = 12;
  zip[tableEntry(zip, 3) + 10] = 12;
  const list = create(converter);
  await list.addFiles([{ file: new File([zip], 'mac.zip'), folder: '' }], {
    shouldStop: () => false,
    onProgress: () => {},
    onSlice: () => {},
  });
  assert.equal(list.summary(), '1 level converted, 1 file needs another unzip tool, 2 hidden Mac files left out.');
  const row = list.entries().find((e) => e.display === 'mac.zip › b.8xp');
  assert.equal(row.kind, 'packed another way');
  assert.match(row.reason, /Unpack the level pack with your system's own tool/);
});

test('a pack from 7-Zip reads whole where it is deflated, and is its own kind where packed another way', async () => {
  const files = distinctLevels(3);
  for (const method of ['Deflate', 'Deflate64', 'BZip2', 'LZMA', 'PPMd']) {
    const made = zipTool.make7z(files, method);
    assert.ok(made, `${method}: no archive (is 7z installed?)`);
    assert.ok(made.tested, `${method}: 7-Zip's own test`);
    const result = await read(made.zip);
    assert.equal(result.notice, null, method);
    assert.deepEqual(
      result.members.map((m) => [m.name, m.reason ?? m.output]),
      files.map((f) => [f.name, method === 'Deflate' ? Uint8Array.from(fx.plusFile(f.level)) : reasons.unknownMethod]),
      method,
    );
  }
});
