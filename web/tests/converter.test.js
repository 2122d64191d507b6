// The WebAssembly module and its contract under Node: every conversion against the fixture's
// bytes, every status, the facts a file states of itself and the verdict on them, all named by
// the module itself; and reads that arrive in many pieces.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { moduleDir } = require('./site');
const fx = require('./fixture');

const wasm = fs.readFileSync(path.join(moduleDir, 'vostrane.wasm'));

let converter;
test.before(async () => {
  const { load } = await import('../converter.mjs');
  converter = await load(wasm);
});

const level = { suffix: fx.ascii('DEM'), data: fx.levelPattern(31, 5) };
const ti83 = fx.ti83File(level);
const plus = fx.plusFile(level);
const spaces = (n) => new Uint8Array(n).fill(0x20);

test('the module names its statuses, kinds and unusual traits itself', () => {
  assert.deepEqual(converter.statuses, [
    'level',
    'group-of-levels',
    'not-a-level',
    'unknown-kind-letter',
    'incomplete',
    'other-variable',
    'group-with-other',
    'group-without-levels',
    'group-incomplete',
    'damaged',
    'empty',
  ]);
  assert.deepEqual(converter.kinds, [
    { name: 'TI-83', extension: '.83p', groupExtension: '.83g', calculators: ['TI-83'] },
    { name: 'TI-83 Plus', extension: '.8xp', groupExtension: '.8xg', calculators: ['TI-83 Plus', 'TI-84 Plus'] },
  ]);
  assert.deepEqual(converter.unusualNames, [
    'foreign-name',
    'not-a-program',
    'other-lengths',
    'other-body',
    'wrong-checksum',
    'no-checksum',
  ]);
});

test('converts every standard level both ways to the expected bytes', () => {
  for (const l of fx.standardLevels) {
    const toPlus = converter.convertBytes(fx.ti83File(l));
    assert.equal(toPlus.status, 'level', l.name);
    assert.equal(toPlus.inputKind, 0);
    assert.equal(toPlus.outputKind, 1);
    assert.deepEqual(toPlus.output, fx.plusFile(l), l.name);

    const toTi83 = converter.convertBytes(fx.plusFile(l));
    assert.equal(toTi83.status, 'level', l.name);
    assert.equal(toTi83.inputKind, 1);
    assert.equal(toTi83.outputKind, 0);
    assert.deepEqual(toTi83.output, fx.ti83File(l), l.name);
  }
});

const cases = [
  // [name, input, expected status, expected input kind, expected output]
  [
    'whitespace before the signature and the letter',
    fx.concat(fx.ascii(' \t\r\n\v\f**TI83 \n'), ti83.subarray(6)),
    'level',
    0,
    plus,
  ],
  ['trailing bytes and no checksum', fx.concat(plus.subarray(0, 1729), fx.ascii('xyz')), 'level', 1, ti83],
  ['empty', new Uint8Array(0), 'empty', null],
  ['only whitespace', fx.ascii(' \n\t'), 'not-a-level', null],
  ['another calculator', fx.concat(fx.ascii('**TI82'), ti83.subarray(6)), 'not-a-level', null],
  ['a byte next to the whitespace set', fx.concat([0xa0], ti83), 'not-a-level', null],
  ['unknown kind letter', fx.ascii('**TI83X*'), 'unknown-kind-letter', null],
  ['no kind letter', fx.ascii('**TI83  '), 'unknown-kind-letter', null],
  ['a TI-83 level cut short', ti83.subarray(0, 1721), 'incomplete', 0],
  ['a TI-83 Plus level of TI-83 length', plus.subarray(0, 1722), 'incomplete', 1],
];

test('finds the kind or the status of each input', () => {
  for (const [name, input, status, kind, output] of cases) {
    const result = converter.convertBytes(Uint8Array.from(input));
    assert.equal(result.status, status, name);
    assert.equal(result.inputKind, kind, name);
    assert.deepEqual(result.output, output, name);
  }
});

test('reads an input fed in pieces of any size, and needs nothing after the checksum', () => {
  for (const piece of [1, 7, 1000]) {
    converter.begin();
    const input = fx.concat(spaces(5000), ti83, new Uint8Array(3000).fill(0xee));
    let done = false;
    let at = 0;
    for (; at < input.length && !done; at += piece) {
      done = converter.feed(input.subarray(at, at + piece));
    }
    assert.ok(done, `piece ${piece}`);
    assert.ok(at <= 5000 + ti83.length + piece, `read to ${at}`);
    assert.deepEqual(converter.finish().output, plus, `piece ${piece}`);
  }
});

test('shows the program name as the calculator lists it: no padding, theta, other bytes as ?', () => {
  const names = [
    [fx.ascii('DEM'), 'NUROMDEM'],
    [[0, 0, 0], 'NUROM'],
    [[0x31, 0, 0], 'NUROM1'],
    [[0x7e, 0x7f, 0xe9], 'NUROM~??'],
    [[0x31, 0x00, 0xe9], 'NUROM1'],
    [[0x5b, 0x41, 0x00], 'NUROM\u03b8A'],
    [fx.ascii(' \\1'), 'NUROM \\1'],
  ];
  for (const [suffix, shown] of names) {
    const l = { suffix, data: fx.levelPattern(1, 2) };
    for (const file of [fx.ti83File(l), fx.plusFile(l)]) {
      assert.equal(converter.convertBytes(file).programName, shown);
    }
  }
});

test('an empty input is called empty', () => {
  assert.equal(converter.convertBytes(new Uint8Array(0)).status, 'empty');
});

test('reports what a file says of itself, and how it is unlike a level', () => {
  const stale = Uint8Array.from(ti83);
  stale[900] ^= 1;
  const rows = [
    // [name, input, status, unusual, plain name, program length]
    ['an ordinary TI-83 level', ti83, 'level', [], 'NUROMDEM', 1650],
    ['an ordinary TI-83 Plus level', plus, 'level', [], 'NUROMDEM', 1655],
    ['another program', fx.withField(ti83, 60, fx.ascii('ZTETRIS\0')), 'level', ['foreign-name'], 'ZTETRIS', 1650],
    [
      'a program named like a level',
      fx.withField(plus, 60, fx.ascii('ZTETR')),
      'level',
      ['foreign-name'],
      'ZTETRDEM',
      1655,
    ],
    // Another variable of a level's length is no level, and is not converted.
    ['a picture variable', fx.withField(plus, 59, [0x07]), 'other-variable', [], 'NUROMDEM', 1655],
    ['another program length', fx.withField(plus, 72, [0x78, 0x06]), 'other-variable', [], 'NUROMDEM', 0x678],
    ['a body without NUROM', fx.withField(plus, 74, fx.ascii('XUROM')), 'level', ['other-body'], 'NUROMDEM', 1655],
    ['a level byte damaged', stale, 'level', ['wrong-checksum'], 'NUROMDEM', 1650],
    ['no checksum', ti83.subarray(0, 1722), 'level', ['no-checksum'], 'NUROMDEM', 1650],
    // A file cut short is that, whatever it names: what it is unlike counts only for a level.
    [
      'a short other program',
      fx.withField(ti83, 60, fx.ascii('ZTETRIS\0')).subarray(0, 400),
      'incomplete',
      [],
      'ZTETRIS',
      1650,
    ],
    ['bytes after the checksum', fx.concat(plus, fx.ascii('more')), 'level', [], 'NUROMDEM', 1655],
  ];
  for (const [name, input, status, unusual, programName, programLength] of rows) {
    const result = converter.convertBytes(input);
    assert.equal(result.status, status, name);
    assert.deepEqual(result.unusual, unusual, name);
    assert.equal(result.programName, programName, name);
    assert.equal(result.programLength, programLength, name);
    // The name the calculator will list: the output's own, read back from its bytes.
    // The output's suffix as the calculator reads a name: up to its first zero byte.
    const suffix = status === 'level' ? [...result.output.subarray(65, 68)] : [];
    const end = suffix.includes(0) ? suffix.indexOf(0) : suffix.length;
    const listed = status === 'level' ? 'NUROM' + String.fromCharCode(...suffix.slice(0, end)) : undefined;
    assert.equal(result.calculatorName, listed, name);
  }
  // A backup holds no name.
  for (const plusKind of [false, true]) {
    const backup = converter.convertBytes(fx.backupFile(plusKind));
    assert.deepEqual([backup.status, backup.typeName, backup.programName], ['other-variable', 'a backup', '']);
  }
  const refused = converter.convertBytes(Uint8Array.from(fx.ascii('GIF89a')));
  assert.deepEqual(refused.unusual, []);
  assert.equal(refused.programName, undefined);
});

const groupLevel = (i) => ({ suffix: fx.ascii('GR' + i), data: fx.levelPattern(i + 2, i) });
const sections = (file, count) => Array.from({ length: count }, (_, i) => fx.dataSection(file(groupLevel(i))));
const list = fx.variable(false, 0x01, [0x5d, 0x00], [0x02, 0x00, ...new Array(18).fill(0)]);

test('a group file is listed entry by entry, each level converted on its own', () => {
  const rows = [
    // [name, input, verdict, the entry at fault, what each entry comes to, whole group converted
    // to, its whole levels]
    [
      'three TI-83 levels',
      fx.calculatorFile(false, sections(fx.ti83File, 3)),
      'group-of-levels',
      undefined,
      ['level', 'level', 'level'],
      fx.calculatorFile(true, sections(fx.plusFile, 3)),
      3,
    ],
    [
      'two TI-83 Plus levels',
      fx.calculatorFile(true, sections(fx.plusFile, 2)),
      'group-of-levels',
      undefined,
      ['level', 'level'],
      fx.calculatorFile(false, sections(fx.ti83File, 2)),
      2,
    ],
    [
      'a level and a list',
      fx.calculatorFile(false, [...sections(fx.ti83File, 1), list]),
      'group-with-other',
      { entry: 2, name: 'L1' },
      ['level', 'other-variable'],
      undefined,
      1,
    ],
    [
      'cut in its third level',
      fx.calculatorFile(true, sections(fx.plusFile, 3)).subarray(0, 55 + 1674 * 2 + 500),
      'group-incomplete',
      { entry: 3, name: 'NUROMGR2' },
      ['level', 'level', 'incomplete'],
      undefined,
      2,
    ],
  ];
  for (const [name, input, verdict, fault, entries, whole, levels] of rows) {
    const result = converter.convertBytes(input);
    assert.equal(result.group, true, name);
    assert.equal(result.status, verdict, name);
    assert.deepEqual(result.fault, fault, name);
    assert.deepEqual(
      result.variables.map((v) => v.status),
      entries,
      name,
    );
    assert.deepEqual(result.output, whole, name);
    assert.equal(result.levels, levels, name);
    const plusInput = input[6] === 0x46;
    result.variables.forEach((v, i) => {
      if (v.status === 'level') {
        assert.equal(v.programName, 'NUROMGR' + i, name);
        assert.equal(v.calculatorName, 'NUROMGR' + i, name);
        assert.deepEqual(v.unusual, [], name);
        assert.deepEqual(v.output, (plusInput ? fx.ti83File : fx.plusFile)(groupLevel(i)), name);
      } else {
        assert.equal(v.output, undefined, name);
      }
    });
  }
  const other = converter.convertBytes(fx.calculatorFile(false, [...sections(fx.ti83File, 1), list])).variables[1];
  assert.equal(other.typeName, 'a list');
  // An entry named as another program is another program, and listed under the level's name.
  const tetris = fx.withField(fx.dataSection(fx.ti83File(groupLevel(1))), 5, fx.ascii('ZTETR'));
  const named = converter.convertBytes(fx.calculatorFile(false, [...sections(fx.ti83File, 1), tetris])).variables[1];
  assert.deepEqual(
    [named.programName, named.calculatorName, named.unusual],
    ['ZTETRGR1', 'NUROMGR1', ['foreign-name']],
  );
});

test('another calculator file is named by its type and never converted', () => {
  const appvar = fx.calculatorFile(true, [fx.variable(true, 0x15, fx.ascii('SAVES'), new Array(3000).fill(0x42))]);
  const result = converter.convertBytes(appvar);
  assert.equal(result.status, 'other-variable');
  assert.equal(result.typeName, 'an AppVar');
  assert.equal(result.programName, 'SAVES');
  assert.equal(result.output, undefined);
});

test('a level converted under a name given, checksum and all; a free name proposed', () => {
  const renamed = { suffix: fx.ascii('XY9'), data: level.data };
  for (const [input, expected] of [
    [ti83, fx.plusFile(renamed)],
    [plus, fx.ti83File(renamed)],
  ]) {
    const { output, calculatorName } = converter.convertRenamed(input, 'nuromXY9', 30);
    assert.deepEqual(output, expected);
    assert.equal(output.byteOffset >= 30, true);
    assert.equal(calculatorName, 'NUROMXY9');
  }
  assert.equal(converter.convertRenamed(Uint8Array.from(fx.ascii('not a level')), 'NUROMXY9'), null);
  // A text that is no name converts nothing.
  assert.equal(converter.convertRenamed(ti83, 'NUROMXY'), null);
  // Nor does one whose start is a name and whose end lies past what the module takes at once.
  assert.equal(converter.convertRenamed(ti83, 'NUROMXY9' + ' '.repeat(70000) + '!'), null);
  assert.equal(converter.namePrefix, 'NUROM');
  assert.equal(converter.freeName([]), 'NUROMAAA');
  // Names taken in batches larger than the module takes at once, and names of no proposal.
  const taken = ['NUROMAAA', 'NUROMAAB', 'ZTETRIS', 'NUROMaac', ...Array(20000).fill('NUROMDEM')];
  assert.equal(converter.freeName(taken), 'NUROMAAC');
});
