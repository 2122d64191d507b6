// The command line and the page judge alike: over a table of files on the border between a level
// and no level (levels and groups of both kinds with one length, type, name or flag changed, cut,
// or followed by bytes), the native program and the WebAssembly module give every file the same
// verdict and name the same entry at fault, and the page's list shows what the command line says:
// the row's category, the part of the summary it counts in, and what "Download all" holds.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { moduleDir } = require('./site');
const fx = require('./fixture');

// The native program: VOSTRANE_PROGRAM, or the README's build.
const program = path.resolve(process.env.VOSTRANE_PROGRAM || path.join(__dirname, '..', '..', 'build', 'Vostrane'));

// What the program's message says, as the module names it.
const messages = [
  [/^Level successfully converted!$/, 'level'],
  [/^\d+ levels successfully converted!$/, 'group-of-levels'],
  [/^Can not open the file!$/, 'not-a-level'],
  [/^$/, 'unknown-kind-letter'],
  [/^The level file is incomplete!$/, 'incomplete'],
  [/^The file is another calculator file( \(.*\))?, not a level!$/, 'other-variable'],
  [/^The group holds something that is not a level: entry (\d+)(?:, (.*))?!$/, 'group-with-other'],
  [/^The group holds no level, only other calculator files!$/, 'group-without-levels'],
  [/^The group file is incomplete: it ends in entry (\d+)(?:, (.*))?!$/, 'group-incomplete'],
  [/^The file is damaged: its lengths do not add up at entry (\d+)(?:, (.*))?!$/, 'damaged'],
];
const banner = '\nFrimlets level converter by Zelvorquin\n======================================\n\n';

function nativeVerdict(dir, bytes) {
  fs.writeFileSync(path.join(dir, 'in.dat'), bytes);
  const run = spawnSync(program, ['in.dat', 'out.dat'], { cwd: dir, encoding: 'latin1' });
  assert.equal(run.error, undefined, 'the program runs: ' + program);
  assert.ok(run.stdout.startsWith(banner), run.stdout);
  const message = run.stdout.slice(banner.length).replace(/\n$/, '');
  for (const [pattern, outcome] of messages) {
    const match = pattern.exec(message);
    if (match) {
      const converts = outcome === 'level' || outcome === 'group-of-levels';
      assert.equal(run.status, converts ? 0 : 1, message);
      const utf8 = (text) => Buffer.from(text || '', 'latin1').toString('utf8');
      const fault =
        match[1] && outcome !== 'other-variable' ? { entry: Number(match[1]), name: utf8(match[2]) } : undefined;
      // "41 levels successfully converted!"; "another calculator file (a picture, Pic1)".
      const levels = outcome === 'group-of-levels' ? Number(/^\d+/.exec(message)[0]) : outcome === 'level' ? 1 : 0;
      const detail = outcome === 'other-variable' && match[1] ? utf8(match[1]).slice(2, -1) : undefined;
      return { outcome, fault, levels, detail };
    }
  }
  assert.fail('a message the table does not know: ' + JSON.stringify(message));
}

// The border files, each with a name.
function borderFiles() {
  const level = (i) => ({ suffix: fx.ascii('B' + String(i).padStart(2, '0')), data: fx.levelPattern(i + 3, i) });
  const sections = (plus, count) =>
    Array.from({ length: count }, (_, i) => fx.dataSection((plus ? fx.plusFile : fx.ti83File)(level(i))));
  const other = (plus) => fx.variable(plus, 0x15, fx.ascii('OTHER'), new Array(300).fill(0x42));
  const polar = (plus) => fx.variable(plus, 0x03, [0x5e, 0x40], [0x01, 0x00, 0x58]);
  const bases = [];
  for (const plus of [false, true]) {
    const k = plus ? 'plus' : 'ti83';
    bases.push([k + ' level', (plus ? fx.plusFile : fx.ti83File)(level(0)), 1]);
    bases.push([k + ' group of 3', fx.calculatorFile(plus, sections(plus, 3)), 3]);
    bases.push([
      k + ' group with another file',
      fx.calculatorFile(plus, [...sections(plus, 1), other(plus), ...sections(plus, 1)]),
      3,
    ]);
    bases.push([k + ' group with an equation', fx.calculatorFile(plus, [...sections(plus, 1), polar(plus)]), 2]);
    bases.push([k + ' group of other files', fx.calculatorFile(plus, [other(plus), other(plus)]), 2]);
    bases.push([k + ' group of 41', fx.calculatorFile(plus, sections(plus, 41)), 41]);
  }
  const files = [];
  for (const [name, file] of bases) {
    files.push([name, file]);
    files.push([name + ', followed by bytes', fx.concat(file, fx.ascii('more'))]);
    for (const at of [54, 56, 59, 61, 68, 71, 73, 80, 900, 1722, 1729, 2000, file.length - 2, file.length - 1]) {
      if (at < file.length) {
        files.push([name + ', cut at ' + at, file.subarray(0, at)]);
      }
    }
    // The second entry starts at one of two places, as the kind's levels are long.
    const fields = [
      53,
      55,
      57,
      59,
      60,
      68,
      69,
      70,
      72,
      55 + 1667,
      55 + 1674,
      57 + 1667,
      57 + 1674,
      59 + 1667,
      59 + 1674,
    ];
    for (const at of fields.filter((f) => f + 1 < file.length - 2)) {
      for (const delta of [1, -1]) {
        const value = (file[at] + delta) & 0xff;
        files.push([
          name + ', byte ' + at + (delta > 0 ? ' one higher' : ' one lower'),
          fx.withField(file, at, [value]),
        ]);
      }
    }
    for (const type of [0x05, 0x07, 0x13, 0x15, 0x17]) {
      files.push([name + ', type ' + type, fx.withField(file, 59, [type])]);
    }
    if (file[6] === 0x46) {
      files.push([name + ', archived', fx.withField(file, 69, [0x80])]);
    }
  }
  return files;
}

// What the page's list shows for a file the command line judged `native`, the row's category
// first: the parts of the summary that count it, and the category of the row.
const shownAs = {
  level: ['converted', 'look'],
  'group-of-levels': ['group'],
  'not-a-level': ['not-level'],
  'unknown-kind-letter': ['not-level'],
  incomplete: ['problem'],
  'other-variable': ['not-level'],
  'group-with-other': ['group'],
  'group-without-levels': ['group'],
  'group-incomplete': ['group'],
  damaged: ['problem', 'group'],
};

// The page's list over one file, against the command line's verdict on it.
async function holdListAgainst(list, name, bytes, native, downloadLabel) {
  list.clear();
  await list.addFiles([{ file: new File([bytes], 'in.dat'), folder: '' }], {
    shouldStop: () => false,
    onProgress: () => {},
    onSlice: () => {},
  });
  const [row, ...entries] = list.entries();
  assert.ok(shownAs[native.outcome].includes(row.category), name + ': a row of ' + row.category);
  // Levels that share a calculator name are a part of the summary beside the counts of rows.
  const parts = list
    .summaryParts()
    .map((part) => part.category)
    .filter((part) => part !== 'clash');
  if (row.category !== 'group') {
    assert.deepEqual(parts, [row.category], name);
  } else {
    // A group's row counts for nothing; its entries do, each as what it is on its own.
    assert.deepEqual([...new Set(entries.map((e) => e.category))].sort(), [...parts].sort(), name);
  }
  // "Download all" holds what the command line converts, each level counted as a level; with
  // the files that need a look, each of those as a level or as the other program it names.
  const converted = list.counts().converted;
  if (native.levels > 0) {
    assert.equal(list.counts().converted + list.counts().look, native.levels, name);
  }
  const label = (include) =>
    downloadLabel(list.downloadLevels(include), list.downloadCount(include) - list.downloadLevels(include));
  if (converted > 0) {
    assert.equal(
      label(false),
      'Download all (' + converted + (converted === 1 ? ' level' : ' levels') + ', .zip)',
      name,
    );
  }
  const looks =
    entries.length > 0 ? entries.filter((e) => e.category === 'look') : row.category === 'look' ? [row] : [];
  const programs = looks.filter((e) => e.kind.endsWith(' program')).length;
  if (converted + looks.length > 0) {
    assert.equal(list.downloadLevels(true), converted + looks.length - programs, name);
  }
  if (native.detail) {
    // The command line names the kind of file; the page may add the name the calculator lists.
    assert.match(row.reason, new RegExp('^This is ' + native.detail + '(, [^,]+)?, not a Frimlets level\\.$'), name);
  }
}

// Files a player met where the page once said otherwise than the command line: a program cut
// short, a level whose checksum is wrong, backups, a group with levels and another file.
function issueFiles() {
  const level = { suffix: fx.ascii('XYZ'), data: fx.levelPattern(5, 9) };
  const tetris = fx.withField(fx.ti83File(level), 60, fx.ascii('ZTETRIS\0'));
  const stale = fx.withField(fx.plusFile(level), 900, [0], true);
  const appvar = fx.variable(false, 0x15, fx.ascii('SAVES'), new Array(300).fill(0x42));
  const group = fx.calculatorFile(false, [fx.dataSection(fx.ti83File(level)), appvar, fx.dataSection(tetris)]);
  return [
    ['a program cut at 400 bytes', tetris.subarray(0, 400)],
    ['a level whose checksum is wrong', stale],
    // A backup has no name to show.
    ['a TI-83 backup', fx.backupFile(false), 'This is a backup, not a Frimlets level.'],
    ['a TI-83 Plus backup', fx.backupFile(true), 'This is a backup, not a Frimlets level.'],
    ['a group with a level, an AppVar and a program', group],
  ];
}

test('the command line and the page give every border file the same verdict and entry at fault', async () => {
  const { load } = await import('../converter.mjs');
  const { create } = await import('../list.mjs');
  const { downloadLabel } = await import('../outcomes.mjs');
  const converter = await load(fs.readFileSync(path.join(moduleDir, 'vostrane.wasm')));
  const list = create(converter);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-judge-'));
  try {
    const files = [...borderFiles(), ...issueFiles()];
    const seen = new Set();
    for (const [name, bytes, reason] of files) {
      const native = nativeVerdict(dir, bytes);
      const page = converter.convertBytes(bytes);
      assert.equal(page.status, native.outcome, name);
      assert.deepEqual(page.fault && page.status !== 'other-variable' ? page.fault : undefined, native.fault, name);
      await holdListAgainst(list, name, bytes, native, downloadLabel);
      if (reason) {
        assert.equal(list.entries()[0].reason, reason, name);
      }
      seen.add(native.outcome);
    }
    // The table reaches every verdict a file with a signature can have.
    assert.deepEqual([...seen].sort(), [
      'damaged',
      'group-incomplete',
      'group-of-levels',
      'group-with-other',
      'group-without-levels',
      'incomplete',
      'level',
      'other-variable',
    ]);
    assert.ok(files.length >= 300, files.length + ' files');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
