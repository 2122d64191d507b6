// The read ahead for the workers, under Node, over a walk and a pack of its own making: how much
// of a pack it holds in batches before the reader takes its first member, whatever the size of
// the members, and every step given once, in the walk's order.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readAhead } from '../pack-ahead.mjs';
import { batchLimits } from '../workers/batch.mjs';

// A walk over `count` deflated members of `size` bytes each, side by side, then its end.
function walkOf(count, size) {
  let at = 0;
  return {
    metadata: () => 0,
    next() {
      if (at === count) {
        return { kind: 'end' };
      }
      const member = { name: `m${at}.8xp`, packing: 'deflated', encrypted: false, sizeKnown: true, size, crc: 0 };
      Object.assign(member, { dataStart: at * size, compressedSize: size });
      at++;
      return { kind: 'member', member, mismatch: false };
    },
  };
}

// Workers that never answer: what is handed to them is all that was read ahead.
function silentPool(size) {
  const handed = { batches: 0, bytes: 0 };
  const pool = {
    size,
    run(batch) {
      handed.batches++;
      handed.bytes += batch.bytes;
      return new Promise(() => {});
    },
    spare: () => null,
  };
  return { pool, handed };
}

const source = { read: (at, length) => new Uint8Array(length) };
const place = (path) => ({ name: path, zipFolder: '' });

test('what is read ahead for the workers is bounded in bytes as in members', () => {
  const workers = 3;
  // The most a batch can carry beyond its limit is one member.
  const bound = (size) => workers * 2 * (batchLimits.bytes + size);
  for (const size of [1700, 20000, 60000]) {
    const { pool, handed } = silentPool(workers);
    const ahead = readAhead(walkOf(5000, size), source, { pool, place, trail: [], maxSize: 65536 });
    const first = ahead.next();
    assert.equal(first.member.name, 'm0.8xp');
    assert.ok(handed.bytes <= bound(size), `${size}: ${handed.bytes} bytes in ${handed.batches} batches`);
    // Every step still comes, once and in order, as the reader takes them.
    let next = first;
    for (let i = 1; i < 5000; i++) {
      next = ahead.next();
      assert.equal(next.member.name, `m${i}.8xp`);
    }
    assert.equal(ahead.next().kind, 'end');
  }
});
