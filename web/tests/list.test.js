// The list under Node, over the module and the pack reader: the summary of the whole list
// across batches, each file once, clearing, unusual files kept out of "Download all" unless
// asked for, folders and packs in folders, plain other files counted, and large files read
// only as far as their level needs, by either way of reading.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { moduleDir } = require('./site');
const fx = require('./fixture');
const zipTool = require('./zip-tool');
const zlib = require('node:zlib');

let converter;
let pack;
let VostraneList;
let words;
let reasonWords;
test.before(async () => {
  const { load } = await import('../converter.mjs');
  converter = await load(fs.readFileSync(path.join(moduleDir, 'vostrane.wasm')));
  pack = await import('../pack-in.mjs');
  VostraneList = await import('../list.mjs');
  ({ words } = (await import('../outcomes.mjs')).outcomesOf(converter));
  ({ reasonWords } = await import('../outcomes.mjs'));
});

const levels = Array.from({ length: 6 }, (_, i) => ({ suffix: fx.ascii('LV' + i), data: fx.levelPattern(i + 3, i) }));
const ti83 = (i) => fx.ti83File(levels[i]);
const plus = (i) => fx.plusFile(levels[i]);
const tetris = fx.withField(ti83(4), 60, fx.ascii('ZTETRIS\0'));
const damaged = fx.withField(plus(5), 900, [0], true);
const picture = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13]);

const item = (name, bytes, folder = '') => ({ file: new File([Uint8Array.from(bytes)], name), folder });
const quiet = { shouldStop: () => false, onProgress: () => {}, onSlice: () => {} };

function newList() {
  return VostraneList.create(converter);
}

test('the summary counts the whole list, batch after batch, and each file once', async () => {
  const list = newList();
  const first = [
    item('lvl0.83p', ti83(0)),
    item('lvl1.8xp', plus(1)),
    item('lvl2.83p', ti83(2)),
    item('lvl3.8xp', plus(3)),
    item('ZTETRIS.83p', tetris),
    item('old.8xp', damaged),
    item('photo.png', picture),
  ];
  assert.deepEqual(await list.addFiles(first, quiet), { already: 0, stopped: false, unread: [], inPack: null });
  assert.equal(list.summary(), '4 levels converted, 2 files need a look, 1 file is not a level.');
  const second = [
    item('lvl4.8xp', plus(4)),
    item('notes.txt', fx.ascii('shopping')),
    item('empty.83p', []),
    item('lvl0.83p', ti83(0)),
  ];
  assert.deepEqual(await list.addFiles(second, quiet), { already: 1, stopped: false, unread: [], inPack: null });
  assert.equal(list.summary(), '5 levels converted, 2 files need a look, 3 files are not levels.');
  assert.equal(list.entries().length, 10);
  assert.deepEqual(
    list.forDownload(false).map((f) => f.path),
    ['lvl0.8xp', 'lvl1.83p', 'lvl2.8xp', 'lvl3.83p', 'lvl4.83p'],
  );
  assert.deepEqual(
    list.forDownload(true).map((f) => f.path),
    ['lvl0.8xp', 'lvl1.83p', 'lvl2.8xp', 'lvl3.83p', 'old.83p', 'ZTETRIS.8xp', 'lvl4.83p'],
  );
  assert.deepEqual(list.forDownload(false)[0].bytes, plus(0));

  // The same name with other bytes is another file, even where the bytes differ only far in,
  // where a fingerprint of the start alone would not tell them apart.
  const late = fx.withField(ti83(0), 1500, [0x99]);
  assert.deepEqual(await list.addFiles([item('lvl0.83p', ti83(1)), item('lvl0.83p', late)], quiet), {
    already: 0,
    stopped: false,
    unread: [],
    inPack: null,
  });
  // The late one is another level under the name of the first.
  assert.equal(
    list.summary(),
    '7 levels converted, 2 files need a look, 3 files are not levels, 2 levels share a calculator name: on the calculator, one replaces the other.',
  );
  // A file chosen on its own and then again in its folder is one file; the same bytes in two
  // folders are two.
  assert.deepEqual(
    await list.addFiles(
      [item('lvl0.83p', ti83(0), 'again/'), item('twin.8xp', plus(3), 'x/'), item('twin.8xp', plus(3), 'y/')],
      quiet,
    ),
    { already: 1, stopped: false, unread: [], inPack: null },
  );
  assert.equal(
    list.summary(),
    '9 levels converted, 2 files need a look, 3 files are not levels, 2 levels share a calculator name: on the calculator, one replaces the other.',
  );
});

test('files alike in name, size and first bytes are told apart by the rest of their bytes', async () => {
  // Two packs larger than one read, with the same name and size, that differ only at the end.
  const members = (n) =>
    Array.from({ length: 40 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83(i % 4), stored: true })).concat([
      { name: 'last.83p', bytes: ti83(n), stored: true },
    ]);
  const a = zipTool.makeZip(members(0));
  const b = zipTool.makeZip(members(1));
  assert.equal(a.length, b.length);
  assert.ok(a.length > 64 * 1024);
  const list = newList();
  const when = Date.now();
  const file = (bytes) => ({ file: new File([bytes], 'north.zip', { lastModified: when }), folder: '' });
  assert.deepEqual(await list.addFiles([file(a), file(b)], quiet), {
    already: 0,
    stopped: false,
    unread: [],
    inPack: null,
  });
  assert.equal(list.summary(), '82 levels converted.');
  assert.deepEqual(await list.addFiles([file(a)], quiet), { already: 1, stopped: false, unread: [], inPack: null });
});

test('files alike in name, size and the bytes a fingerprint takes are told apart by the others', async () => {
  // The second byte is one the fingerprint passes over, and the checksum at the end is kept.
  const twin = fx.withField(ti83(0), 1, [0x00], true);
  const list = newList();
  assert.deepEqual(await list.addFiles([item('same.83p', ti83(0)), item('same.83p', twin)], quiet), {
    already: 0,
    stopped: false,
    unread: [],
    inPack: null,
  });
  assert.equal(list.entries().length, 2);
  assert.deepEqual(await list.addFiles([item('same.83p', twin)], quiet), {
    already: 1,
    stopped: false,
    unread: [],
    inPack: null,
  });
});

test("an unusual file says what is unusual, in a player's words", async () => {
  // What a player may do about a level whose check fails.
  const tryAgain = ' Try the level; if it looks wrong, get the file again from where you found it.';
  const list = newList();
  await list.addFiles(
    [
      item('ZTETRIS.83p', tetris),
      item('old.8xp', damaged),
      item('cut.8xp', plus(1).subarray(0, 1729)),
      item('short.83p', tetris.subarray(0, 300)),
      item('ok.83p', ti83(0)),
    ],
    quiet,
  );
  // Listed in path order: found here by name.
  const named = (name) => list.entries().find((e) => e.display === name);
  const [other, old, cut, short, ok] = ['ZTETRIS.83p', 'old.8xp', 'cut.8xp', 'short.83p', 'ok.83p'].map(named);
  assert.equal(other.kind, 'TI-83 program');
  assert.equal(other.warning, 'This is the program ZTETRIS (1,650 bytes), not a Frimlets level.');
  // Its row shows the name the calculator will list it by, not the one it came with.
  assert.equal(other.program, 'NUROMIS');
  // A level whose checksum is wrong is still a level.
  assert.equal(old.kind, 'TI-83 Plus level');
  assert.equal(
    old.warning,
    'Its built-in check (the checksum) does not match the rest of it: the file may be damaged.' + tryAgain,
  );
  assert.equal(cut.warning, 'It ends without its built-in check (the checksum): the file may be cut short.' + tryAgain);
  // A program cut short is cut short, as the command line says, whatever its name.
  assert.equal(short.reason, words.incomplete);
  assert.equal(short.category, 'problem');
  assert.equal(ok.kind, 'TI-83 level');
  assert.equal(ok.warning, undefined);
  assert.equal(list.summary(), '1 level converted, 3 files need a look, 1 file is damaged or cannot be read.');
  // "Download all" counts the levels among them as levels: the two whose checksum tells.
  assert.deepEqual([list.downloadCount(true), list.downloadLevels(true)], [4, 3]);
  assert.deepEqual([list.downloadCount(false), list.downloadLevels(false)], [1, 1]);
});

test('the words of each refusal and the plural of each count', async () => {
  const list = newList();
  await list.addFiles(
    [
      item('a.txt', fx.ascii('hello')),
      item('b.83p', fx.ascii('**TI83X*')),
      item('c.8xp', plus(0).subarray(0, 1000)),
      item('d.83p', []),
    ],
    quiet,
  );
  assert.deepEqual(
    list.entries().map((e) => [e.kind, e.reason]),
    [
      ['not a level', 'This is not a TI-83 or TI-83 Plus program file.'],
      ['another calculator', 'This file is for another calculator, not the TI-83 or the TI-83 Plus.'],
      [
        'cut short',
        'This level is cut short: the file stops before the level ends. Get the file again from where you found it.',
      ],
      ['empty file', 'This file is empty.'],
    ],
  );
  assert.equal(list.summary(), '3 files are not levels, 1 file is damaged or cannot be read.');
  await list.addFiles([item('e.83p', ti83(0)), item('f.8xp', plus(0).subarray(0, 10))], quiet);
  assert.equal(list.summary(), '1 level converted, 3 files are not levels, 2 files are damaged or cannot be read.');
});

test('a count is written with its digits grouped as English groups them', async () => {
  const { countText } = await import('../outcomes.mjs');
  // The formatter of the language itself is the independent source.
  const english = new Intl.NumberFormat('en');
  for (const x of [0, 1, 12, 999, 1000, 12345, 150000, 1234567, -1, -4096, Number.MAX_SAFE_INTEGER, 0.5, 1234.5678]) {
    assert.equal(countText(x), english.format(x), String(x));
  }
});

test('a name of ASCII is read whole, however long, and one that is not ASCII is none', async () => {
  const { asciiText } = await import('../zip/text.mjs');
  for (const length of [0, 1, 4095, 4096, 4097, 9000, 65535]) {
    const bytes = Uint8Array.from({ length }, (_, i) => 0x20 + (i % 95));
    assert.equal(asciiText(bytes), Buffer.from(bytes).toString('latin1'), String(length));
  }
  assert.equal(asciiText(Uint8Array.from([0x61, 0xe9, 0x62])), null);
});

test('clearing empties the list, and the page is as freshly opened', async () => {
  const list = newList();
  await list.addFiles([item('a.83p', ti83(0)), item('x.txt', fx.ascii('x'))], quiet);
  list.clear();
  assert.equal(list.summary(), 'None yet.');
  assert.deepEqual(list.entries(), []);
  assert.deepEqual(list.forDownload(true), []);
  assert.deepEqual(list.counts(), {
    converted: 0,
    look: 0,
    'not-level': 0,
    problem: 0,
    others: 0,
    unpack: 0,
    macMetadata: 0,
    lost: 0,
    lostUncertain: false,
    damagedPacks: 0,
    notes: 0,
    clashes: 0,
    lookLevels: 0,
    groupEntries: {},
  });
  // A file listed before the clearing is new again.
  assert.deepEqual(await list.addFiles([item('a.83p', ti83(0))], quiet), {
    already: 0,
    stopped: false,
    unread: [],
    inPack: null,
  });
  assert.equal(list.summary(), '1 level converted.');
});

test('folders keep their paths; packs in them are opened; plain other files are counted', async () => {
  const inner = zipTool.makeZip([{ name: 'deep/a.83p', bytes: ti83(2) }]);
  const packed = zipTool.makeZip([
    { name: 'world 1/', bytes: [] },
    { name: 'world 1/a.83p', bytes: ti83(0) },
    { name: 'world 2\\b.8xp', bytes: plus(1) },
    { name: 'readme.txt', bytes: fx.ascii('have fun') },
    { name: 'inner.zip', bytes: inner },
    { name: 'odd.8xp', bytes: fx.ascii('not really') },
  ]);
  const list = newList();
  await list.addFiles(
    [
      item('c.83p', ti83(3), 'Levels/'),
      item('d.8xp', plus(4), 'Levels/more/'),
      item('cover.jpg', [0xff, 0xd8, 0xff], 'Levels/'),
      item('pack.zip', packed, 'Levels/'),
    ],
    quiet,
  );
  assert.deepEqual(
    list.entries().map((e) => [e.display, e.zipPath || e.reason]),
    [
      ['Levels/c.83p', 'Levels/c.8xp'],
      ['Levels/more/d.8xp', 'Levels/more/d.83p'],
      ['Levels/pack.zip › world 1/a.83p', 'Levels/pack/world 1/a.8xp'],
      ['Levels/pack.zip › world 2\\b.8xp', 'Levels/pack/world 2/b.83p'],
      ['Levels/pack.zip › inner.zip › deep/a.83p', 'Levels/pack/inner/deep/a.8xp'],
      ['Levels/pack.zip › odd.8xp', 'This is not a TI-83 or TI-83 Plus program file.'],
    ],
  );
  assert.equal(list.summary(), '5 levels converted, 1 file is not a level, 2 files left out: not calculator files.');
  // A chosen file on its own is always a row.
  await list.addFiles([item('cover.jpg', [0xff, 0xd8, 0xff, 0xe0])], quiet);
  assert.equal(list.entries().length, 7);
});

test('a damaged pack is a row of its own, not a file of the summary', async () => {
  const good = zipTool.makeZip([
    { name: 'a.83p', bytes: ti83(0) },
    { name: 'b.8xp', bytes: plus(1) },
    { name: 'c.8xp', bytes: plus(2) },
  ]);
  const third = Buffer.from(good).indexOf(Buffer.from('c.8xp')) - 30;
  const list = newList();
  await list.addFiles(
    [item('pack.zip', good.subarray(0, third + 10)), item('broken.zip', [0x50, 0x4b, 3, 4, 1, 2, 3])],
    quiet,
  );
  assert.deepEqual(
    list.entries().map((e) => [e.display, e.kind, e.reason || e.zipPath]),
    [
      // In path order: broken.zip first.
      ['broken.zip', 'level pack', reasonWords[pack.reasons.damagedArchive]],
      ['pack.zip › a.83p', 'TI-83 level', 'pack/a.8xp'],
      ['pack.zip › b.8xp', 'TI-83 Plus level', 'pack/b.83p'],
      [
        'pack.zip',
        'level pack',
        'This level pack is damaged (it stops in the middle of a file): 2 levels were recovered. ' +
          'The end of this level pack is missing, so no one can tell how many files it held. Get the level pack again from where you found it.',
      ],
    ],
  );
  assert.equal(
    list.summary(),
    '2 levels converted, 1 file is damaged or cannot be read, at least 1 file lost in a damaged level pack.',
  );
});

test('the files lost in damaged packs are summed in the summary', async () => {
  // Cut inside its third member's header: that member is lost, and how many came after it
  // cannot be told.
  const cut = (name) => {
    const zip = zipTool.makeZip([0, 1, 2].map((i) => ({ name: `l${i}.83p`, bytes: ti83(i), stored: true })));
    let third = -1;
    for (let n = 0; n < 3; n++) {
      third = Buffer.from(zip).indexOf(Buffer.from([0x50, 0x4b, 3, 4]), third + 1);
    }
    return item(name, zip.subarray(0, third + 12));
  };
  const list = newList();
  await list.addFiles([cut('one.zip'), cut('two.zip'), item('lvl.83p', ti83(3))], quiet);
  assert.equal(list.summary(), '5 levels converted, at least 2 files lost in damaged level packs.');
});

test('the summary words what no row shows: files that may be lost, hidden Mac files among others', async () => {
  const members = [0, 1, 2].map((i) => ({ name: `l${i}.83p`, bytes: ti83(i), stored: true }));
  const zip = zipTool.makeZip(members);
  // Cut where its third member starts: no member is lost by its bytes, more may be.
  const third = [0, 1, 2].reduce((at) => Buffer.from(zip).indexOf(Buffer.from([0x50, 0x4b, 3, 4]), at + 1), -1);
  const withMac = zipTool.makeZip([
    members[0],
    { name: 'notes.txt', bytes: fx.ascii('read me'), stored: true },
    { name: '__MACOSX/._l0.83p', bytes: [0, 5, 22, 7], stored: true },
  ]);
  const withMacs = zipTool.makeZip([
    members[0],
    { name: 'notes.txt', bytes: fx.ascii('read me'), stored: true },
    { name: '__MACOSX/._l0.83p', bytes: [0, 5, 22, 7], stored: true },
    { name: '.DS_Store', bytes: [0, 0, 0, 1], stored: true },
  ]);
  for (const [name, data, summary] of [
    ['cut.zip', zip.subarray(0, third), '2 levels converted, some files may be lost in a damaged level pack.'],
    ['mac.zip', withMac, '1 level converted, 2 files left out: not calculator files (1 of them a hidden Mac file).'],
    ['macs.zip', withMacs, '1 level converted, 3 files left out: not calculator files (2 of them hidden Mac files).'],
  ]) {
    const list = newList();
    await list.addFiles([item(name, data)], quiet);
    assert.equal(list.summary(), summary, name);
  }
});

test('a pack a Stop left unopened is named as not read', async () => {
  const list = newList();
  const packs = ['a.zip', 'b.zip'].map((name) => item(name, zipTool.makeZip([{ name: 'l.83p', bytes: ti83(0) }])));
  // Asked once before each file, then by the pack reader: it stops as the first pack opens.
  let asked = 0;
  const outcome = await list.addFiles(packs, { ...quiet, shouldStop: () => asked++ > 0 });
  assert.deepEqual(outcome, { already: 0, stopped: true, unread: ['a.zip', 'b.zip'], inPack: null });
  assert.deepEqual(list.entries(), []);
});

// A File stand-in that counts what it hands out, by any way of reading; `slowSize` makes
// asking its size cost what it costs in a browser that asks the disk.
function countingFile(name, bytes, slowSize) {
  const blob = new Blob([bytes]);
  const counter = { handed: 0 };
  const count = (n) => {
    counter.handed += n;
  };
  const file = {
    name,
    lastModified: 1,
    get size() {
      if (slowSize) {
        const until = performance.now() + 0.2;
        while (performance.now() < until) {
          // a round trip
        }
      }
      return bytes.length;
    },
    async arrayBuffer() {
      count(bytes.length);
      return blob.arrayBuffer();
    },
    slice(start, end) {
      const part = blob.slice(start, end);
      return {
        arrayBuffer: async () => {
          count(part.size);
          return part.arrayBuffer();
        },
      };
    },
    // In chunks of 64 KiB, as a browser's file streams give them.
    stream() {
      let at = 0;
      return new ReadableStream({
        async pull(controller) {
          if (at >= bytes.length) {
            controller.close();
            return;
          }
          const chunk = new Uint8Array(await blob.slice(at, at + 65536).arrayBuffer());
          at += chunk.length;
          count(chunk.length);
          controller.enqueue(chunk);
        },
      });
    },
  };
  return { file, counter };
}

test('a large file is read only as far as its level needs, by either way of reading', async () => {
  for (const slowSize of [false, true]) {
    const bytes = fx.concat(new Uint8Array(200 * 1024).fill(0x20), ti83(0), new Uint8Array(8 << 20).fill(0xee));
    const large = countingFile('large.83p', bytes, slowSize);
    const video = countingFile('video.mp4', new Uint8Array(16 << 20).fill(1), slowSize);
    const others = Array.from({ length: 20 }, (_, i) => countingFile(`l${i}.8xp`, plus(1), slowSize));
    const list = newList();
    await list.addFiles(
      [large, video, ...others].map(({ file }) => ({ file, folder: '' })),
      quiet,
    );
    assert.deepEqual(list.entries().find((e) => e.display === 'large.83p').output, plus(0), `slow size ${slowSize}`);
    assert.ok(large.counter.handed < 200 * 1024 + 3 * 64 * 1024 + 128 * 1024, `read ${large.counter.handed} bytes`);
    assert.ok(video.counter.handed <= 4 * 64 * 1024, `read ${video.counter.handed} bytes of the video`);
    assert.equal(list.summary(), '21 levels converted, 1 file is not a level.');
  }
});

test("a file that cannot be read partway is that file's row; any other failure fails the batch", async () => {
  const bigPack = zipTool.makeZip(
    Array.from({ length: 60 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83(0), stored: true })),
  );
  const failing = (error) => {
    const { file } = countingFile('pack.zip', bigPack, false);
    const slice = file.slice.bind(file);
    file.slice = (start, end) =>
      start > 0
        ? {
            arrayBuffer: async () => {
              throw error;
            },
          }
        : slice(start, end);
    Object.defineProperty(file, 'size', { get: () => bigPack.length });
    return file;
  };
  const list = newList();
  await list.addFiles([{ file: failing(new DOMException('gone', 'NotReadableError')), folder: '' }], quiet);
  assert.deepEqual(
    list.entries().map((e) => [e.display, e.kind, e.reason]),
    [['pack.zip', 'cannot be read', words.unreadable]],
  );
  await assert.rejects(
    list.addFiles([{ file: failing(new TypeError('a fault of the page')), folder: 'x/' }], quiet),
    /a fault of the page/,
  );
});

test("names the output after the input, with the other kind's extension", () => {
  const names = [
    ['level001.83p', '.8xp', 'level001.8xp'],
    ['level001.8xp', '.83p', 'level001.83p'],
    ['My Level.v2.8xp', '.83p', 'My Level.v2.83p'],
    ['noextension', '.8xp', 'noextension.8xp'],
    ['.hidden', '.83p', '.hidden.83p'],
    ['', '.8xp', 'level.8xp'],
  ];
  for (const [input, extension, output] of names) {
    assert.equal(VostraneList.outputName(input, extension), output);
  }
});

test('a group file lists each level as a file of its own, and gives the group back whole', async () => {
  const grouped = (file, count) => Array.from({ length: count }, (_, i) => fx.dataSection(file(levels[i])));
  const list = newList();
  const castle = fx.calculatorFile(true, grouped(fx.plusFile, 3));
  const mixed = fx.calculatorFile(false, [
    ...grouped(fx.ti83File, 1),
    fx.variable(false, 0x07, [0x60, 0x00], new Array(758).fill(0)),
  ]);
  const cut = fx.calculatorFile(false, grouped(fx.ti83File, 2)).subarray(0, 55 + 1667 + 900);
  await list.addFiles([item('castle.8xg', castle), item('mixed.83g', mixed), item('cut.83g', cut)], quiet);
  assert.deepEqual(
    list.entries().map((e) => [e.display, e.kind, e.outputName || null, e.note || e.reason || e.zipPath]),
    [
      ['castle.8xg', 'TI-83 Plus group', 'castle.83g', 'A group of 3 levels, each listed below as a file of its own.'],
      ['castle.8xg › NUROMLV0', 'TI-83 Plus level', 'NUROMLV0.83p', 'castle/NUROMLV0.83p'],
      ['castle.8xg › NUROMLV1', 'TI-83 Plus level', 'NUROMLV1.83p', 'castle/NUROMLV1.83p'],
      ['castle.8xg › NUROMLV2', 'TI-83 Plus level', 'NUROMLV2.83p', 'castle/NUROMLV2.83p'],
      [
        'cut.83g',
        'TI-83 group',
        null,
        'This group file is cut short: it stops in item 2 (NUROMLV1). What it holds whole is listed below.',
      ],
      ['cut.83g › NUROMLV0', 'TI-83 level', 'NUROMLV0.8xp', 'cut/NUROMLV0.8xp'],
      ['cut.83g › NUROMLV1', 'cut short', null, words.incomplete],
      [
        'mixed.83g',
        'TI-83 group',
        null,
        'This group file holds something that is not a level: item 2 (Pic1). Its levels are listed below.',
      ],
      ['mixed.83g › NUROMLV0', 'TI-83 level', 'NUROMLV0.8xp', 'mixed/NUROMLV0.8xp'],
      ['mixed.83g › Pic1', 'other calculator file', null, 'This is a picture, Pic1, not a Frimlets level.'],
    ],
  );
  // The whole group, converted, is the group of the other kind; each level is its own file.
  assert.deepEqual(list.entries()[0].output, fx.calculatorFile(false, grouped(fx.ti83File, 3)));
  assert.deepEqual(list.entries()[1].output, ti83(0));
  assert.equal(
    list.summary(),
    '5 levels converted, 1 item of a group file is not a level, 1 item of a group file is damaged or cannot be read.',
  );
  assert.deepEqual(
    list.forDownload(false).map((f) => f.path),
    ['castle/NUROMLV0.83p', 'castle/NUROMLV1.83p', 'castle/NUROMLV2.83p', 'cut/NUROMLV0.8xp', 'mixed/NUROMLV0.8xp'],
  );
});

test('another calculator file says what it is, and is no level', async () => {
  const appvar = fx.calculatorFile(true, [fx.variable(true, 0x15, fx.ascii('SAVES'), new Array(3000).fill(0x42))]);
  const list = newList();
  await list.addFiles([item('saves.8xv', appvar), item('long.8xp', fx.withField(plus(1), 72, [0x78, 0x06]))], quiet);
  assert.deepEqual(
    list.entries().map((e) => [e.kind, e.reason, e.outputName]),
    [
      ['other calculator file', 'This is a protected program, NUROMLV1, not a Frimlets level.', undefined],
      ['other calculator file', 'This is an AppVar, SAVES, not a Frimlets level.', undefined],
    ],
  );
  assert.equal(list.summary(), '2 files are not levels.');
});

test('rows stand in path order, numbers in their natural order; each part of the summary names its rows', async () => {
  const list = newList();
  const folderItems = [
    item('level10.83p', ti83(0), 'w/'),
    item('level2.83p', ti83(1), 'w/'),
    item('Level1.83p', ti83(2), 'w/'),
    item('notes.txt', fx.ascii('hi'), 'w/'),
    item('cover.jpg', [0xff, 0xd8], 'w/'),
    item('ZTETRIS.83p', tetris, 'w/'),
  ];
  await list.addFiles(folderItems, quiet);
  assert.deepEqual(
    list.entries().map((e) => e.display),
    ['w/Level1.83p', 'w/level2.83p', 'w/level10.83p', 'w/ZTETRIS.83p'],
  );
  assert.deepEqual(
    list.summaryParts().map((p) => [p.text, list.rowsOf(p.category).map((e) => e.display)]),
    [
      ['3 levels converted', ['w/Level1.83p', 'w/level2.83p', 'w/level10.83p']],
      ['1 file needs a look', ['w/ZTETRIS.83p']],
      // The files left out are kept by name.
      ['2 files left out: not calculator files', ['w/cover.jpg', 'w/notes.txt']],
    ],
  );
  assert.equal(list.rowsOf(null).length, 4);
});

test('a stop says how many files were not read; a pack stopped before it was opened is not listed', async () => {
  const list = newList();
  const packs = ['a.zip', 'b.zip', 'c.zip'].map((name) =>
    item(name, zipTool.makeZip([{ name: 'l.83p', bytes: ti83(0) }])),
  );
  let asked = 0;
  const outcome = await list.addFiles(packs, { ...quiet, shouldStop: () => ++asked > 3 });
  assert.equal(outcome.stopped, true);
  // Every pack that has no row is named as not read, the one dropped while it was opened too.
  const listed = new Set(list.entries().map((e) => e.display.split(' › ')[0]));
  assert.ok(outcome.unread.length >= 1, JSON.stringify(outcome));
  assert.deepEqual(
    outcome.unread,
    ['a.zip', 'b.zip', 'c.zip'].filter((name) => !listed.has(name)),
  );
  assert.ok(
    list.entries().every((e) => !/the first 0 /.test(e.reason || '')),
    JSON.stringify(list.entries().map((e) => e.reason)),
  );
  // The pack not opened is not listed, so it may be chosen again.
  const again = await list.addFiles(packs, quiet);
  assert.equal(again.already, 3 - outcome.unread.length);
});

test('a file is one file whatever way the browser read its start', async () => {
  // A pack larger than one read: streamed, its start comes in more bytes than a slice holds.
  const bytes = zipTool.makeZip(
    Array.from({ length: 100 }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83(i % 6), stored: true })),
  );
  assert.ok(bytes.length > 128 * 1024);
  const list = newList();
  // Its size slow to ask, as in a browser that asks the disk: its start is streamed.
  const counted = countingFile('pack.zip', bytes, false).file;
  const streamed = Object.create(counted, {
    size: {
      get() {
        const until = performance.now() + 2;
        while (performance.now() < until) {
          // a round trip
        }
        return counted.size;
      },
    },
  });
  assert.equal((await list.addFiles([{ file: streamed, folder: '' }], quiet)).already, 0);
  // The same bytes, read by a slice this time: listed once.
  const sliced = countingFile('pack.zip', bytes, false).file;
  assert.equal((await list.addFiles([{ file: sliced, folder: '' }], quiet)).already, 1);
  assert.equal(list.summary(), '100 levels converted.');
});

test('a pack stopped and chosen again reads what the Stop left, each level once, as if never stopped', async () => {
  const members = Array.from({ length: 6000 }, (_, i) => ({
    name: `w${i % 7}/l${i}.83p`,
    bytes: ti83(i % 6),
    stored: true,
  }));
  // A Mac's metadata among them, counted with the files left out, and once.
  for (let i = 0; i < 6000; i += 500) {
    members.splice(i, 0, { name: `__MACOSX/w0/._l${i}.83p`, bytes: [0, 5, 22, 7], stored: true });
  }
  const bytes = zipTool.makeZip(members);
  const whole = newList();
  await whole.addFiles([item('big.zip', bytes)], quiet);

  const list = newList();
  const first = await list.addFiles([item('big.zip', bytes)], {
    ...quiet,
    shouldStop: () => list.entries().length > 100,
  });
  const listed = list.entries().length;
  assert.ok(first.stopped && listed > 100 && listed < 6000, listed + ' rows');
  assert.match(list.entries().at(-1).reason, /^Stopped: /);
  // Stopped again, earlier than before: what was listed stays listed, once.
  let asked = 0;
  await list.addFiles([item('big.zip', bytes)], { ...quiet, shouldStop: () => asked++ > 0 });
  assert.equal(list.entries().filter((e) => e.category !== 'notice').length, listed - 1);
  const again = await list.addFiles([item('big.zip', bytes)], quiet);
  assert.deepEqual(again, { already: 0, stopped: false, unread: [], inPack: null });
  // As if it had never been stopped: every row once, in order, no note of the Stop.
  assert.deepEqual(
    list.entries().map((e) => e.display),
    whole.entries().map((e) => e.display),
  );
  assert.equal(list.summary(), whole.summary());
  assert.equal(list.summary(), '6,000 levels converted, 12 hidden Mac files left out.');
  assert.deepEqual(list.counts(), whole.counts());
  assert.equal(new Set(list.forDownload(false).map((f) => f.path)).size, 6000);
  // Read whole, it is listed.
  assert.equal((await list.addFiles([item('big.zip', bytes)], quiet)).already, 1);
});

test('Download all carries the time each file was converted', async () => {
  const list = newList();
  const before = Date.now();
  await list.addFiles([item('a.83p', ti83(0))], quiet);
  const [file] = list.forDownload(false);
  assert.ok(file.time >= before && file.time <= Date.now(), `${file.time}`);
});

test('the progress of a batch is one count of its files, a pack a part of one, never going back', async () => {
  const packOf = (n) =>
    zipTool.makeZip(Array.from({ length: n }, (_, i) => ({ name: `l${i}.83p`, bytes: ti83(0), stored: true })));
  const items = [
    item('a.zip', packOf(3000)),
    item('b.83p', ti83(1)),
    item('c.zip', packOf(3000)),
    item('d.8xp', plus(1)),
  ];
  const seen = [];
  const list = newList();
  await list.addFiles(items, { ...quiet, onProgress: (done, total) => seen.push([done, total]) });
  assert.ok(seen.length > 2, `${seen.length} reports`);
  assert.ok(
    seen.every(([, total]) => total === items.length),
    JSON.stringify(seen),
  );
  assert.ok(
    seen.every(([done], i) => i === 0 || done >= seen[i - 1][0]),
    JSON.stringify(seen),
  );
  assert.ok(
    seen.some(([done]) => done % 1 !== 0),
    'a pack counts as a part of a file while it is read',
  );
});

test('different levels that share a calculator name are told, each naming the other; the same level twice is not', async () => {
  const list = newList();
  const named = (suffix, step) => fx.ti83File({ suffix: fx.ascii(suffix), data: fx.levelPattern(step, 1) });
  const north = zipTool.makeZip([
    { name: 'lv1.83p', bytes: named('AB1', 3) },
    { name: 'lv2.83p', bytes: named('AB2', 5) },
  ]);
  const south = zipTool.makeZip([{ name: 'lv1.83p', bytes: named('AB1', 7) }]);
  const copy = zipTool.makeZip([{ name: 'again.83p', bytes: named('AB2', 5) }]);
  await list.addFiles([item('north.zip', north), item('south.zip', south), item('copy.zip', copy)], quiet);
  const clashing = list
    .entries()
    .filter(list.clashes)
    .map((e) => [e.display, list.clashingWith(e, 3)]);
  assert.deepEqual(clashing, [
    ['north.zip › lv1.83p', { shown: ['south.zip › lv1.83p'], all: 1 }],
    ['south.zip › lv1.83p', { shown: ['north.zip › lv1.83p'], all: 1 }],
  ]);
  const part = list.summaryParts().find((p) => /calculator name/.test(p.text));
  assert.equal(part.text, '2 levels share a calculator name: on the calculator, one replaces the other');
  assert.deepEqual(
    list.rowsOf(part.category).map((e) => e.display),
    ['north.zip › lv1.83p', 'south.zip › lv1.83p'],
  );
  // "Download all" keeps them all, under their file names.
  assert.equal(list.forDownload(false).length, 4);
});

// Two TI-83 levels whose converted files differ and share a CRC-32: a pattern that the CRC's
// polynomial divides, XORed into the level data twice, once adding to its bytes and once taking
// as much away, so that the checksum, and so the rest of the file, stays as it was.
function levelsOfOneCrc(suffix) {
  const divisible = [0x41, 0x06, 0x71, 0xdb, 0x01];
  const data = fx.levelPattern(9, 4);
  data.fill(0x00, 100, 105);
  data.fill(0xff, 700, 705);
  const other = Uint8Array.from(data);
  divisible.forEach((d, i) => {
    other[100 + i] ^= d;
    other[700 + i] ^= d;
  });
  return [data, other].map((d) => fx.ti83File({ suffix: fx.ascii(suffix), data: d }));
}

test('levels that would replace each other are told by the name the calculator lists, and by their bytes', async () => {
  const [one, sameCrc] = levelsOfOneCrc('XYZ');
  // The fixture is what it says: other bytes, the same CRC-32 once converted.
  const converted = [one, sameCrc].map((f) => converter.convertBytes(f).output);
  assert.notDeepEqual(converted[0], converted[1]);
  assert.equal(zlib.crc32(converted[0]), zlib.crc32(converted[1]));
  const rows = [
    // [name, files, the rows that clash]
    ['two levels of one CRC-32', [item('a.83p', one), item('b.83p', sameCrc)], ['a.83p', 'b.83p']],
    // The program ZTETRXYZ goes to the calculator as NUROMXYZ.
    [
      'a program under the name of a level',
      [item('a.83p', one), item('tetris.83p', fx.withField(sameCrc, 60, fx.ascii('ZTETR')))],
      ['a.83p', 'tetris.83p'],
    ],
    // The same level, whatever its file or program is named, is no clash.
    ['the same level twice', [item('a.83p', one), item('c.83p', fx.withField(one, 60, fx.ascii('ZTETR')))], []],
    [
      'one suffix for each calculator',
      [item('a.83p', one), item('p.8xp', fx.plusFile({ suffix: fx.ascii('XYZ'), data: fx.levelPattern(2, 2) }))],
      [],
    ],
    // Three rows, two different levels: the summary counts the levels.
    [
      'one level twice beside another of its name',
      [item('a.83p', one), item('b.83p', sameCrc), item('c.83p', one)],
      ['a.83p', 'b.83p', 'c.83p'],
      2,
    ],
  ];
  for (const [name, files, clashing, levels = clashing.length] of rows) {
    const list = newList();
    await list.addFiles(files, quiet);
    assert.deepEqual(
      list.rowsOf('clash').map((e) => e.display),
      clashing,
      name,
    );
    assert.equal(list.counts().clashes, levels, name);
  }
});

test('a level that would replace another is given a free name, converted under it, checksum and all', async () => {
  const list = newList();
  const data = (step) => fx.levelPattern(step, 1);
  const named = (suffix, step) => fx.ti83File({ suffix: fx.ascii(suffix), data: data(step) });
  await list.addFiles(
    [item('a.83p', named('AAA', 3)), item('b.83p', named('AAA', 5)), item('c.83p', named('AAA', 7))],
    quiet,
  );
  assert.equal(list.counts().clashes, 3);
  // NUROMAAA is taken: the first free name is the next.
  assert.equal(list.freeName(), 'NUROMAAB');
  const [, b, c] = list.entries();
  for (const wrong of ['NUROMAB', 'NUROMAB!', 'ZTETRAAB', 'NUROMAABC']) {
    assert.equal(list.rename(b, wrong), false, wrong);
  }
  assert.equal(list.rename(b, ' nuromaab '), true);
  assert.equal(b.program, 'NUROMAAB');
  assert.equal(list.counts().clashes, 2);
  assert.equal(list.rename(c, list.freeName()), true);
  assert.equal(c.program, 'NUROMAAC');
  assert.equal(list.counts().clashes, 0);
  assert.deepEqual(list.rowsOf('clash'), []);
  // "Download all" holds each under its name, its file's name as before.
  assert.deepEqual(
    list.forDownload(false).map((file) => [file.path, file.bytes]),
    [
      ['a.8xp', fx.plusFile({ suffix: fx.ascii('AAA'), data: data(3) })],
      ['b.8xp', fx.plusFile({ suffix: fx.ascii('AAB'), data: data(5) })],
      ['c.8xp', fx.plusFile({ suffix: fx.ascii('AAC'), data: data(7) })],
    ],
  );
  // Given back the name of another, it clashes again.
  assert.equal(list.rename(c, 'NUROMAAB'), true);
  assert.deepEqual(
    list.rowsOf('clash').map((e) => e.display),
    ['b.83p', 'c.83p'],
  );
  assert.equal(list.counts().clashes, 2);
  // The name it left is free again.
  assert.equal(list.freeName(), 'NUROMAAC');
});

test('"Download all" takes each level where the list keeps it, with room for its header', async () => {
  const { makeZip } = await import('../zip/writer.mjs');
  const list = newList();
  const grouped = Array.from({ length: 3 }, (_, i) => fx.dataSection(fx.plusFile(levels[i])));
  const members = Array.from({ length: 300 }, (_, i) => ({ name: `w${i % 3}/é${i}.83p`, bytes: ti83(i % 6) }));
  await list.addFiles(
    [
      item('lvl0.83p', ti83(0), 'mine/'),
      item('big.zip', zipTool.makeZip(members)),
      item('castle.8xg', fx.calculatorFile(true, grouped)),
      item('lvl3.8xp', plus(3)),
    ],
    quiet,
  );
  const files = list.forDownload(true);
  assert.equal(files.length, 305);
  // The Blob's parts: runs of levels lying one after another, headers and all, not a part or
  // two for each level.
  const RealBlob = globalThis.Blob;
  let parts = null;
  globalThis.Blob = class extends RealBlob {
    constructor(given, options) {
      super(given, options);
      parts = given.length;
    }
  };
  let zip;
  try {
    zip = await makeZip(files);
  } finally {
    globalThis.Blob = RealBlob;
  }
  assert.ok(parts <= 6, `${parts} parts`);
  const entries = zipTool.readZip(new Uint8Array(await zip.arrayBuffer()));
  assert.deepEqual(
    entries.map((e) => e.name),
    files.map((f) => f.path),
  );
  assert.deepEqual(
    entries.map((e) => e.bytes),
    files.map((f) => f.bytes),
  );
});

test('a file locked with a password is told as locked, not damaged, with what to do', async (t) => {
  const locked = zipTool.makeInfoZip([{ name: 'c.83p', bytes: ti83(0) }], { options: ['-P', 'secret'] });
  if (!locked) {
    t.skip('no Info-ZIP zip');
    return;
  }
  const list = newList();
  await list.addFiles([item('locked.zip', locked)], quiet);
  const [entry] = list.entries();
  assert.deepEqual([entry.display, entry.kind], ['locked.zip › c.83p', 'locked']);
  assert.match(entry.reason, /password.*Unpack the level pack with its password/);
  assert.deepEqual(
    list.summaryParts().map((part) => part.text),
    ['1 file needs another unzip tool'],
  );
});
