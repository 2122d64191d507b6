// Level packs under Node: zip archives made by Python's zipfile read member by member through
// the module, the caps that bound a zip bomb, damaged archives, and the "Download all" archive
// read back by Python's zipfile with every CRC checked.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { isZip, readPack, makeZip, safePath, UniqueNames, limits, reasons } from '../pack.mjs';

const require = createRequire(import.meta.url);
const fx = require('./fixture');
const zipTool = require('./zip-tool');
const { moduleDir } = require('./site');
const createVostrane = require(path.join(moduleDir, 'vostrane.js'));
const VostraneConverter = require('../converter.js');

let converter;
test.before(async () => {
  const wasm = fs.readFileSync(path.join(moduleDir, 'vostrane.wasm')).toString('base64');
  converter = await VostraneConverter.load(createVostrane, wasm);
});

const level = { suffix: fx.ascii('PAK'), data: fx.levelPattern(13, 9) };
const ti83 = fx.ti83File(level);
const plus = fx.plusFile(level);

// Reads `bytes` as a pack; returns the archive's reason, each member's path, status, output
// and reason, and how many bytes the reader was fed.
async function read(bytes) {
  const members = [];
  let fed = 0;
  const reader = {
    ...converter.member,
    feed(piece) {
      fed += piece.length;
      return converter.member.feed(piece);
    },
  };
  const reason = await readPack(new Blob([bytes]), reader, (name, result) => members.push({
    name, status: result.status, output: result.output, reason: result.reason,
  }));
  return { reason, members, fed };
}

test('reads each file of a pack as a level, in order, and skips directories', async () => {
  const zip = zipTool.makeZip([
    { name: 'levels/' },
    { name: 'levels/a.83p', bytes: ti83 },
    { name: 'levels/b.8xp', bytes: plus, stored: true },
    { name: 'notes.txt', bytes: fx.ascii('not a level') },
    { name: 'empty.83p', bytes: [] },
    { name: 'cut.8xp', bytes: plus.subarray(0, 900) },
  ]);
  assert.ok(isZip(zip));
  const { reason, members } = await read(zip);
  assert.equal(reason, null);
  assert.deepEqual(members.map((m) => [m.name, m.status]), [
    ['levels/a.83p', 'converted'], ['levels/b.8xp', 'converted'], ['notes.txt', 'not-a-level'],
    ['empty.83p', 'empty'], ['cut.8xp', 'incomplete'],
  ]);
  assert.deepEqual(members[0].output, plus);
  assert.deepEqual(members[1].output, ti83);
});

test('inflates a member only as far as its level needs, and no archive past the cap', async () => {
  // A level followed by 1 GiB of zeros: inflated one small piece past the level (a kilobyte of
  // deflated data gives at most a megabyte), no further.
  const bomb = zipTool.makeBomb('bomb.83p', ti83, 0, 1 << 30);
  const after = await read(bomb);
  assert.deepEqual(after.members.map((m) => m.status), ['converted']);
  assert.deepEqual(after.members[0].output, plus);
  assert.ok(after.fed < 1100 * 1024, `fed ${after.fed} bytes`);

  // 80 MiB of spaces before a level: refused at the cap, having inflated no more.
  assert.equal(limits.maxInflatedBytes, 64 * 1024 * 1024);
  const spaces = zipTool.makeBomb('spaces.83p', [], 0x20, 80 << 20);
  const before = await read(spaces);
  assert.deepEqual(before.members.map((m) => [m.status, m.reason]),
    [['unreadable-member', reasons.overCap]]);
  assert.ok(before.fed <= limits.maxInflatedBytes, `fed ${before.fed} bytes`);
});

// Where the second local file header of an archive starts.
function secondMember(zip) {
  for (let i = 4; i < zip.length - 4; i++) {
    if (zip[i] === 0x50 && zip[i + 1] === 0x4b && zip[i + 2] === 3 && zip[i + 3] === 4) {
      return i;
    }
  }
  throw new Error('one member only');
}

test('an archive that cannot be read gets its reason', async () => {
  const good = zipTool.makeZip([{ name: 'a.83p', bytes: ti83 }, { name: 'b.8xp', bytes: plus }]);
  const cases = [
    ['not really a zip', fx.concat([0x50, 0x4b, 3, 4], new Uint8Array(40).fill(0x33)),
      reasons.damagedArchive, []],
    ['no files', zipTool.makeZip([]), reasons.emptyArchive, []],
    ['only a directory', zipTool.makeZip([{ name: 'd/' }]), reasons.emptyArchive, []],
    // Cut inside the second member's data: the first converts, the second cannot be read, and
    // the archive is said to be damaged.
    ['cut short', good.subarray(0, secondMember(good) + 30 + 5 + 10), reasons.damagedArchive,
      ['converted', 'unreadable-member']],
  ];
  for (const [name, bytes, reason, statuses] of cases) {
    const result = await read(bytes);
    assert.equal(result.reason, reason, name);
    assert.deepEqual(result.members.map((m) => m.status), statuses, name);
  }
});

test('a damaged member is that member\'s reason; the members after it still convert', async () => {
  const zip = zipTool.makeZip([{ name: 'a.83p', bytes: ti83 }, { name: 'b.8xp', bytes: plus }]);
  // Scramble the deflated data of the first member (its header is 30 + 5 bytes).
  const damaged = Uint8Array.from(zip);
  for (let i = 35; i < 45; i++) {
    damaged[i] = 0xff;
  }
  const { members } = await read(damaged);
  assert.equal(members[0].status, 'unreadable-member');
  assert.equal(members[0].reason, reasons.damagedMember);
  assert.deepEqual(members.slice(1).map((m) => [m.name, m.status]), [['b.8xp', 'converted']]);
});

test('paths in "Download all" are safe to extract everywhere', () => {
  const paths = [
    ['a.8xp', 'a.8xp'],
    ['levels/a.8xp', 'levels/a.8xp'],
    ['/etc/passwd', 'etc/passwd'],
    ['../../a.8xp', 'a.8xp'],
    ['levels/./../x/a.8xp', 'levels/x/a.8xp'],
    ['C:\\Users\\me\\a.8xp', 'Users/me/a.8xp'],
    ['c:a.8xp', 'a.8xp'],
    ['a\\b.8xp', 'a/b.8xp'],
    ['what?.8xp', 'what_.8xp'],
    ['..', 'level'],
  ];
  for (const [input, safe] of paths) {
    assert.equal(safePath(input), safe, input);
  }
});

test('names in "Download all" are unique, whatever their letter case', () => {
  const names = new UniqueNames();
  assert.deepEqual(['a.8xp', 'a.8xp', 'A.8XP', 'd/a.8xp', 'd/a.8xp', 'noext', 'noext', '.8xp', '.8xp']
    .map((name) => names.add(name)),
  ['a.8xp', 'a (2).8xp', 'A (3).8XP', 'd/a.8xp', 'd/a (2).8xp', 'noext', 'noext (2)', '.8xp', '.8xp (2)']);
});

test('the "Download all" archive reads back, CRCs checked, with every file as given', () => {
  const files = [
    { path: 'a.8xp', bytes: plus },
    { path: 'a.8xp', bytes: ti83 },
    { path: 'pack/levels/b.83p', bytes: ti83 },
    { path: '../evil.8xp', bytes: plus },
  ];
  const entries = zipTool.readZip(makeZip(files));
  assert.deepEqual(entries.map((e) => e.name),
    ['a.8xp', 'a (2).8xp', 'pack/levels/b.83p', 'evil.8xp']);
  assert.deepEqual(entries.map((e) => e.bytes), [plus, ti83, ti83, plus]);
});
