// The workers' script under Node, handed a batch as the page hands it one: what it gives back
// for the levels it converted holds about what they need, however large the other members
// of the batch, which become no file, are.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { BatchOut, madeOf, madeKind } from '../workers/batch.mjs';
import { crc32 } from '../zip/crc32.mjs';

const require = createRequire(import.meta.url);
const fx = require('./fixture');
const { moduleDir } = require('./site');

// The worker's replies, as it posts them.
const replies = [];
globalThis.self = { postMessage: (message, transfer) => replies.push({ message, transfer }) };
await import('../workers/convert-worker.mjs');
const compiled = new WebAssembly.Module(fs.readFileSync(path.join(moduleDir, 'vostrane.wasm')));
self.onmessage({ data: { compiled } });

test('a batch of one level among large other files hands back slabs about the size of the level', () => {
  const level = { suffix: fx.ascii('ABC'), data: fx.levelPattern(3, 7) };
  const text = Uint8Array.from(fx.ascii('Levels for Frimlets, by a player. '.repeat(1800)));
  const batch = new BatchOut();
  for (let i = 0; i < 100; i++) {
    batch.add(zlib.deflateRawSync(text), false, text.length, crc32(text), 'p/', `notes${i}.txt`);
  }
  const file = Uint8Array.from(fx.ti83File(level));
  batch.add(file, true, file.length, crc32(file), 'p/', 'level.83p');
  const { message, transfer } = batch.message();
  replies.length = 0;
  self.onmessage({ data: { ...message, id: 1 } });
  const [{ message: reply, transfer: handed }] = replies;
  assert.equal(reply.failed, undefined, reply.why);
  const converted = madeOf(reply)[100].result;
  assert.deepEqual([...converted.output], [...fx.plusFile(level)]);
  // The slabs are handed over, not copied.
  const slabs = reply.slabs;
  assert.ok(slabs.every((slab) => handed.includes(slab)));
  const slabBytes = slabs.reduce((sum, buffer) => sum + buffer.byteLength, 0);
  assert.ok(slabs.includes(converted.output.buffer));
  assert.ok(slabBytes <= 64 * 1024, `${slabBytes} bytes of slabs for one level`);
  void transfer;
});

test('a batch of levels alone hands back a few slabs, about as large as the levels', () => {
  const batch = new BatchOut();
  const levels = Array.from({ length: 256 }, (_, i) => ({
    suffix: fx.ascii(String(i).padStart(3, '0')),
    data: fx.levelPattern(1 + (i % 7), i),
  }));
  for (const [i, level] of levels.entries()) {
    const file = Uint8Array.from(fx.ti83File(level));
    batch.add(zlib.deflateRawSync(file), false, file.length, crc32(file), 'p/', `level${i}.83p`);
  }
  const { message } = batch.message();
  replies.length = 0;
  self.onmessage({ data: { ...message, id: 2 } });
  const [{ message: reply, transfer: handed }] = replies;
  assert.equal(reply.failed, undefined, reply.why);
  const made = madeOf(reply);
  levels.forEach((level, i) => assert.deepEqual([...made[i].result.output], [...fx.plusFile(level)]));
  const slabs = reply.slabs;
  assert.ok(slabs.every((slab) => handed.includes(slab)));
  const slabBytes = slabs.reduce((sum, buffer) => sum + buffer.byteLength, 0);
  assert.ok(slabs.length <= 6 && slabBytes <= 256 * 2048, `${slabs.length} slabs, ${slabBytes} bytes`);
});

test('what the worker hands back of each member is what the page makes of it itself', async () => {
  const { instantiate } = await import('../converter.mjs');
  const { roomFor } = await import('../zip/plan.mjs');
  const page = instantiate(compiled);
  const extensions = page.kinds.map((kind) => kind.extension);
  const ti83 = Uint8Array.from(fx.ti83File({ suffix: fx.ascii('ABC'), data: fx.levelPattern(3, 7) }));
  const plus = Uint8Array.from(fx.plusFile({ suffix: fx.ascii('XYZ'), data: fx.levelPattern(5, 1) }));
  const groupLevel = (i) =>
    fx.dataSection(Uint8Array.from(fx.ti83File({ suffix: fx.ascii('GR' + i), data: fx.levelPattern(i + 2, i) })));
  const withText = Uint8Array.from(fx.variable(false, 0x04, fx.ascii('STR1'), fx.ascii('hello')));
  // [name, bytes]: levels of both kinds, one named as another program, one whose checksum is
  // wrong, a picture, a group of levels and one with another variable, no calculator file, an
  // empty one, one cut short.
  const members = [
    ['a 😀 é.83p', ti83],
    ['b.8xp', plus],
    ['c.83p', fx.withField(ti83, 60, fx.ascii('ZTETRIS\0'))],
    ['d.83p', fx.withField(ti83, 100, [0x55], true)],
    ['e.8xp', fx.withField(plus, 59, [0x07])],
    ['f.83g', Uint8Array.from(fx.calculatorFile(false, [groupLevel(1), groupLevel(2)]))],
    ['g.83g', Uint8Array.from(fx.calculatorFile(false, [groupLevel(1), withText]))],
    ['notes.txt', fx.ascii('Levels for Frimlets.')],
    ['empty.83p', new Uint8Array(0)],
    ['short.8xp', plus.subarray(0, 300)],
  ].map(([name, bytes]) => [name, Uint8Array.from(bytes)]);
  // In folders of their own, one of them left and come back to.
  const folderOf = (i) => ['pack/', 'pack/b/'][Math.floor(i / 3) % 2];
  const batch = new BatchOut();
  for (const [i, [name, bytes]] of members.entries()) {
    const data = i % 2 ? zlib.deflateRawSync(bytes) : bytes;
    batch.add(data, i % 2 === 0, bytes.length, crc32(bytes), folderOf(i), name);
  }
  const { message } = batch.message();
  replies.length = 0;
  self.onmessage({ data: { ...message, id: 3 } });
  const [{ message: reply }] = replies;
  assert.equal(reply.failed, undefined, reply.why);
  // As the page gets it: cloned, the slabs and the numbers handed over.
  const made = madeOf(structuredClone(reply));
  const plain = (result) =>
    JSON.parse(JSON.stringify(result, (key, value) => (value instanceof Uint8Array ? [...value] : value)));
  for (const [i, [name, bytes]] of members.entries()) {
    assert.equal(made[i].kind, madeKind.converted, name);
    const own = page.convertBytes(bytes, roomFor(extensions, folderOf(i), name));
    assert.deepEqual(plain(made[i].result), plain(own), name);
    assert.deepEqual(Object.keys(made[i].result), Object.keys(own), name);
  }
});

test('a member whose CRC-32 is wrong by a bit is damaged, and one whose CRC is right is not, at any length', () => {
  // Lengths about a step of eight bytes of the CRC, a level's, and about where a member is no
  // longer inflated into the worker's own buffer (64 KiB and the byte that catches a member
  // holding more than it says).
  const lengths = [1, 7, 8, 9, 15, 17, 1724, 65535, 65536, 65537, 70001];
  const batch = new BatchOut();
  const expected = [];
  for (const [i, length] of lengths.entries()) {
    const bytes = Uint8Array.from({ length }, (_, k) => (k * 131 + length + (k >> 7)) & 0xff);
    // The CRC from zlib's own, not the page's.
    const crc = zlib.crc32(bytes);
    for (const wrong of [0, 1 << (i % 32)]) {
      batch.add(zlib.deflateRawSync(bytes), false, length, (crc ^ wrong) >>> 0, 'p/', `f${i}.bin`);
      expected.push(wrong === 0 ? madeKind.converted : madeKind.damaged);
    }
  }
  const { message } = batch.message();
  replies.length = 0;
  self.onmessage({ data: { ...message, id: 4 } });
  const [{ message: reply }] = replies;
  assert.equal(reply.failed, undefined, reply.why);
  assert.deepEqual(
    madeOf(reply).map((made) => made.kind),
    expected,
  );
});
