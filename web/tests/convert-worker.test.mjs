// The workers' script under Node, handed a batch as the page hands it one: what it gives back
// for the levels it converted holds about what they need, however large the other members
// of the batch, which become no file, are.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { BatchOut } from '../workers/batch.mjs';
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
  const converted = reply.results[100].result;
  assert.deepEqual([...converted.output], [...fx.plusFile(level)]);
  // The slabs are what is handed back besides the batch's own buffer.
  const slabs = handed.filter((buffer) => buffer !== message.data);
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
  levels.forEach((level, i) => assert.deepEqual([...reply.results[i].result.output], [...fx.plusFile(level)]));
  const slabs = handed.filter((buffer) => buffer !== message.data);
  const slabBytes = slabs.reduce((sum, buffer) => sum + buffer.byteLength, 0);
  assert.ok(slabs.length <= 6 && slabBytes <= 256 * 2048, `${slabs.length} slabs, ${slabBytes} bytes`);
});
