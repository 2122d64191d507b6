// Levels that would replace each other on the calculator. A level's name is its identity there:
// two different levels of one name, sent to it, leave only the one sent last. The name is the one
// the calculator lists for the converted level (the module gives it), whatever the input was
// named; the levels of each name are told apart by their bytes alone.
import { sameBytes } from './bytes.mjs';

// The converted levels of a list by their calculator names: { note, clashes, clashingWith }. A
// factory of three functions over one map.
function createCalculatorNames() {
  // By output kind and calculator name: the different levels of that name, each
  // { output, entries }, the first listed first. Most names have one.
  const byCalculatorName = new Map();

  // Notes a converted level (an entry of the list: `program` the name the calculator lists,
  // `output` its bytes): how many more levels now share a calculator name with a different one.
  function note(entry) {
    // Files for the TI-83 and for the TI-83 Plus go to different calculators.
    const key = entry.outputKindName + '\u0000' + entry.program;
    let variants = byCalculatorName.get(key);
    if (!variants) {
      variants = [];
      byCalculatorName.set(key, variants);
    }
    const output = entry.output;
    let variant = variants.find((v) => sameBytes(v.output, output));
    if (!variant) {
      variant = { output, entries: [] };
      variants.push(variant);
    }
    variant.entries.push(entry);
    // Kept on the entry (the levels of its name): a map of 50,000 entries would cost more than
    // the entries.
    entry.sameName = variants;
    if (variants.length < 2) {
      return 0;
    }
    // The first clash of a name counts the levels already listed under it as well.
    const first = variants.length === 2 && variant === variants[1] && variant.entries.length === 1;
    return first ? variants[0].entries.length + 1 : 1;
  }

  // Whether a converted level shares its calculator name with a different level.
  const clashes = (entry) => (entry.sameName?.length ?? 0) > 1;

  // The other levels of an entry's calculator name, at most `max` of them by what they are listed
  // as, and how many there are in all.
  function clashingWith(entry, max) {
    const shown = [];
    let all = 0;
    for (const variant of entry.sameName || []) {
      if (variant.entries.includes(entry)) {
        continue;
      }
      all += variant.entries.length;
      for (const other of variant.entries) {
        if (shown.length < max) {
          shown.push(other.display);
        }
      }
    }
    return { shown, all };
  }

  return { note, clashes, clashingWith };
}

export { createCalculatorNames };
