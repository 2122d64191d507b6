// Paths compared as a player sorts them: numbers by their value (level2 before level10), letters
// without case, in the order of the browser's collator for English. A collator costs a browser
// some 12 ms to make (its locale's data), on the page's thread, as the first files are chosen:
// paths of printable ASCII alone, nearly all of them, are compared here instead, in the order
// the collator gives those characters; any other path goes to the collator.

// The printable ASCII characters in the collator's order, a letter and its capital as one.
const asciiOrder = ' _-,;:!?.\'"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz';

// Each character's place in that order, from 1; 0 for one not in it. Made when first needed.
let ranks = null;
function makeRanks() {
  const made = new Uint8Array(128);
  for (let i = 0; i < asciiOrder.length; i++) {
    const c = asciiOrder.charCodeAt(i);
    made[c] = i + 1;
    if (c >= 0x61 && c <= 0x7a) {
      made[c - 0x20] = i + 1;
    }
  }
  return made;
}

// A run of digits longer than this is left to the collator, which splits very long numbers.
const longestNumber = 30;

let collator = null;
const collated = (a, b) => (collator ??= new Intl.Collator('en', { numeric: true, sensitivity: 'base' })).compare(a, b);

const isDigit = (c) => c >= 0x30 && c <= 0x39;

// Where the run of digits from `at` ends.
function numberEnd(text, at) {
  while (at < text.length && isDigit(text.charCodeAt(at))) {
    at++;
  }
  return at;
}

// Where a number from `at` to `end` starts once its leading zeros are passed (one is kept).
function pastZeros(text, at, end) {
  while (at < end - 1 && text.charCodeAt(at) === 0x30) {
    at++;
  }
  return at;
}

// Whether the character `c` is one compared here, and every character of `text` from `at`.
const ours = (rank, c) => c < 128 && rank[c] !== 0;
function oursFrom(rank, text, at) {
  for (; at < text.length; at++) {
    if (!ours(rank, text.charCodeAt(at))) {
      return false;
    }
  }
  return true;
}

/// Compares two paths as the collator for English does, with numbers by their value and no
/// case: negative when `a` comes first, 0 when they are alike, else positive.
function comparePaths(a, b) {
  const rank = (ranks ??= makeRanks());
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(j);
    if (!ours(rank, x) || !ours(rank, y)) {
      return collated(a, b);
    }
    if (isDigit(x) && isDigit(y)) {
      // Two numbers: by their value, leading zeros aside.
      const endA = numberEnd(a, i);
      const endB = numberEnd(b, j);
      if (endA - i > longestNumber || endB - j > longestNumber) {
        return collated(a, b);
      }
      i = pastZeros(a, i, endA);
      j = pastZeros(b, j, endB);
      if (endA - i !== endB - j) {
        return endA - i - (endB - j);
      }
      for (; i < endA; i++, j++) {
        if (a.charCodeAt(i) !== b.charCodeAt(j)) {
          return a.charCodeAt(i) - b.charCodeAt(j);
        }
      }
      continue;
    }
    if (rank[x] !== rank[y]) {
      return rank[x] - rank[y];
    }
    i++;
    j++;
  }
  // One is the start of the other: the shorter first, unless what is left is not ours to judge.
  if (!oursFrom(rank, a, i) || !oursFrom(rank, b, j)) {
    return collated(a, b);
  }
  return (i < a.length ? 1 : 0) - (j < b.length ? 1 : 0);
}

export { comparePaths };
