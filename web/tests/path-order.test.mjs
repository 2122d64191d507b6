// The order of chosen paths, under Node, held to the browser's own collator for English (numbers
// by their value, letters without case), which it stands in for: a table of the cases that
// matter, then many random paths of printable ASCII, digits, other characters and controls.
import test from 'node:test';
import assert from 'node:assert/strict';
import { comparePaths } from '../path-order.mjs';

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
const sign = (n) => (n < 0 ? -1 : n > 0 ? 1 : 0);

const cases = [
  ['numbers by their value', 'level2.8xp', 'level10.8xp'],
  ['leading zeros aside', 'level007.8xp', 'level7.8xp'],
  ['a number that runs on', 'pack/12a', 'pack/12'],
  ['case aside', 'Level1.83p', 'level1.83p'],
  ['a folder before its own files', 'levels/', 'levels/a.8xp'],
  ['punctuation before digits', 'a-1', 'a1'],
  ['digits before letters', 'a1', 'aa'],
  ['space first', 'a b', 'a_b'],
  ['an underscore before a dot', 'a_b', 'a.b'],
  ['accented letters as the collator has them', 'étoile.8xp', 'etoile.8xp'],
  ['a letter of another script', 'レベル1.8xp', 'level1.8xp'],
  ['a control character, which the collator passes over', 'a\u0001b', 'ab'],
  ['a very long number', 'n' + '9'.repeat(40), 'n' + '1'.repeat(41)],
  ['empty', '', 'a'],
];

for (const [name, a, b] of cases) {
  test(`paths compare as the collator has them: ${name}`, () => {
    assert.equal(sign(comparePaths(a, b)), sign(collator.compare(a, b)), `${a} against ${b}`);
    assert.equal(sign(comparePaths(b, a)), sign(collator.compare(b, a)), `${b} against ${a}`);
  });
}

test('random paths compare as the collator has them', () => {
  // A small generator of its own, so that a failure can be seen again.
  let seed = 0x2545f491;
  const next = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 2 ** 32;
  };
  const printable = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).join('');
  const pools = [printable, '0123456789', '0123456789', 'aAbBzZ/._-', 'éÉüßæ日\u00a0\u0007'];
  const path = () => {
    let text = '';
    for (let n = Math.floor(next() * 12); n > 0; n--) {
      const pool = pools[next() < 0.9 ? Math.floor(next() * 4) : 4];
      text += pool[Math.floor(next() * pool.length)];
    }
    return text;
  };
  for (let i = 0; i < 100000; i++) {
    const a = path();
    // Often the same start, so that the difference comes late, after numbers and letters alike.
    const b = next() < 0.5 ? a.slice(0, Math.floor(next() * (a.length + 1))) + path() : path();
    assert.equal(sign(comparePaths(a, b)), sign(collator.compare(a, b)), JSON.stringify([a, b]));
  }
});
