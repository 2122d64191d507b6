// The WebAssembly module and the page's converter under Node: every conversion against the
// fixture's bytes, every reason for a refusal, and reads that arrive in many pieces.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { moduleDir } = require('./site');
const fx = require('./fixture');

const createVostrane = require(path.join(moduleDir, 'vostrane.js'));
const wasm = fs.readFileSync(path.join(moduleDir, 'vostrane.wasm')).toString('base64');
const VostraneConverter = require('../converter.js');

let converter;
test.before(async () => {
  converter = await VostraneConverter.load(createVostrane, wasm);
});

const level = { suffix: fx.ascii('DEM'), data: fx.levelPattern(31, 5) };
const ti83 = fx.ti83File(level);
const plus = fx.plusFile(level);
const spaces = (n) => new Uint8Array(n).fill(0x20);

test('converts every standard level both ways to the expected bytes', () => {
  for (const l of fx.standardLevels) {
    const toPlus = converter.convertBytes(fx.ti83File(l));
    assert.equal(toPlus.status, 'converted', l.name);
    assert.equal(toPlus.inputKind, 'TI-83');
    assert.equal(toPlus.outputKind, 1);
    assert.deepEqual(toPlus.output, fx.plusFile(l), l.name);

    const toTi83 = converter.convertBytes(fx.plusFile(l));
    assert.equal(toTi83.status, 'converted', l.name);
    assert.equal(toTi83.inputKind, 'TI-83 Plus');
    assert.equal(toTi83.outputKind, 0);
    assert.deepEqual(toTi83.output, fx.ti83File(l), l.name);
  }
});

const cases = [
  // [name, input, expected status, expected input kind, expected output]
  ['whitespace before the signature and the letter',
    fx.concat(fx.ascii(' \t\r\n\v\f**TI83 \n'), ti83.subarray(6)), 'converted', 'TI-83', plus],
  ['trailing bytes and no checksum', fx.concat(plus.subarray(0, 1729), fx.ascii('xyz')),
    'converted', 'TI-83 Plus', ti83],
  ['empty', new Uint8Array(0), 'empty', null],
  ['only whitespace', fx.ascii(' \n\t'), 'not-a-level', null],
  ['another calculator', fx.concat(fx.ascii('**TI82'), ti83.subarray(6)), 'not-a-level', null],
  ['a byte next to the whitespace set', fx.concat([0xa0], ti83), 'not-a-level', null],
  ['unknown kind letter', fx.ascii('**TI83X*'), 'unknown-kind-letter', null],
  ['no kind letter', fx.ascii('**TI83  '), 'unknown-kind-letter', null],
  ['a TI-83 level cut short', ti83.subarray(0, 1721), 'incomplete', 'TI-83'],
  ['a TI-83 Plus level of TI-83 length', plus.subarray(0, 1722), 'incomplete', 'TI-83 Plus'],
];

test('finds the kind, or the reason in words', () => {
  const reasons = {
    'not-a-level':
      'This is not a TI-83 or TI-83 Plus level: it does not start with the signature **TI83.',
    'unknown-kind-letter':
      'Unknown calculator: after **TI83 comes neither * (a TI-83 level) nor F (a TI-83 Plus level).',
    incomplete: 'The level file is incomplete!',
    empty: 'This file is empty.',
  };
  for (const [name, input, status, kind, output] of cases) {
    const result = converter.convertBytes(Uint8Array.from(input));
    assert.equal(result.status, status, name);
    assert.equal(result.inputKind, kind, name);
    if (output) {
      assert.deepEqual(result.output, output, name);
    } else {
      assert.equal(result.reason, reasons[status], name);
      assert.equal(result.output, undefined, name);
    }
  }
});

test('reads a file in chunks: long whitespace before, a lot after', async () => {
  const before = fx.concat(spaces(300 * 1024), ti83);
  const after = fx.concat(plus, new Uint8Array(5 * 1024 * 1024).fill(0xee));
  let sliced = 0;
  // A Blob that counts what it hands out: the level after 5 MiB is not read to its end.
  const counting = (bytes) => {
    const blob = new Blob([bytes]);
    const slice = blob.slice.bind(blob);
    blob.slice = (start, end) => {
      sliced += Math.min(end, bytes.length) - start;
      return slice(start, end);
    };
    return blob;
  };
  assert.deepEqual((await converter.convertBlob(new Blob([before]))).output, plus);
  assert.deepEqual((await converter.convertBlob(counting(after))).output, ti83);
  assert.ok(sliced <= 64 * 1024, `read ${sliced} bytes`);
  const cut = await converter.convertBlob(new Blob([fx.concat(spaces(100 * 1024), ti83.subarray(0, 900))]));
  assert.equal(cut.status, 'incomplete');
});

test('names the output after the input, with the other kind\'s extension', () => {
  const names = [
    ['level001.83p', 1, 'level001.8xp'],
    ['level001.8xp', 0, 'level001.83p'],
    ['My Level.v2.8xp', 0, 'My Level.v2.83p'],
    ['noextension', 1, 'noextension.8xp'],
    ['.hidden', 0, '.hidden.83p'],
    ['ti83-named.8xp', 1, 'ti83-named.8xp'],
  ];
  for (const [input, kind, output] of names) {
    assert.equal(VostraneConverter.outputName(input, kind), output);
  }
});

test('converts many files in order, small ones read together and large ones in chunks', async () => {
  const big = fx.concat(spaces(200 * 1024), plus);
  const blobs = [ti83, fx.ascii('nope'), big, plus, ti83.subarray(0, 100), ti83].map(
    (bytes) => new Blob([Uint8Array.from(bytes)])
  );
  const seen = [];
  await converter.convertBlobs(blobs, (blob, result) => seen.push([blob, result]));
  assert.deepEqual(seen.map(([blob]) => blob), blobs);
  assert.deepEqual(seen.map(([, result]) => result.status),
    ['converted', 'not-a-level', 'converted', 'converted', 'incomplete', 'converted']);
  assert.deepEqual(seen.map(([, result]) => result.output),
    [plus, undefined, ti83, ti83, undefined, plus]);
});

test('shows the program name as the calculator lists it, other bytes as \\xNN', () => {
  const names = [
    [fx.ascii('DEM'), 'NUROMDEM'],
    [[0, 0, 0], 'NUROM\\x00\\x00\\x00'],
    [[0x7e, 0x7f, 0xe9], 'NUROM~\\x7F\\xE9'],
    [fx.ascii(' \\1'), 'NUROM \\1'],
  ];
  for (const [suffix, shown] of names) {
    const l = { suffix, data: fx.levelPattern(1, 2) };
    assert.equal(converter.convertBytes(fx.ti83File(l)).programName, shown);
    assert.equal(converter.convertBytes(fx.plusFile(l)).programName, shown);
  }
});

test('an empty file is called empty, in a group and read on its own', async () => {
  const seen = [];
  await converter.convertBlobs([new Blob([]), new Blob([ti83]), new Blob([])],
    (blob, result) => seen.push(result.status));
  assert.deepEqual(seen, ['empty', 'converted', 'empty']);
  assert.equal((await converter.convertBlob(new Blob([]))).status, 'empty');
});
