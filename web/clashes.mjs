// Levels that would replace each other on the calculator. A level's name is its identity there:
// two different levels of one name, sent to it, leave only the one sent last. The levels of each
// name are kept by their bytes (the same level twice is no clash), found by CRC-32 and then
// compared.
import { crc32 } from './zip/crc32.mjs';
import { sameBytes } from './bytes.mjs';

// The converted levels of a list by their calculator names: { note, clashes, clashingWith }. A
// factory of three functions over one map.
function createCalculatorNames() {
  // By output kind and program name: { byCrc, variants: [{ output, entries }] }.
  const byCalculatorName = new Map();

  // Notes a converted level (an entry of the list): how many more levels now share a calculator
  // name with a different level.
  function note(entry) {
    // Files for the TI-83 and for the TI-83 Plus go to different calculators.
    const key = entry.result.outputKind + '\u0000' + entry.program;
    let name = byCalculatorName.get(key);
    if (!name) {
      name = { byCrc: new Map(), variants: [] };
      byCalculatorName.set(key, name);
    }
    const output = entry.result.output;
    // The same level again, the common case, is told by its bytes alone; a CRC-32 finds the
    // level among several of one name.
    const only = name.variants.length === 1 ? name.variants[0] : null;
    let variant = only && sameBytes(only.output, output) ? only : null;
    if (!variant) {
      const crc = crc32(output);
      // Found once: "Download all" stores it too.
      entry.outputCrc = crc;
      const alike = name.byCrc.get(crc) || [];
      name.byCrc.set(crc, alike);
      variant = alike.find((v) => sameBytes(v.output, output));
      if (!variant) {
        variant = { output, entries: [] };
        alike.push(variant);
        name.variants.push(variant);
      }
    }
    variant.entries.push(entry);
    // Kept on the entry: a map of 50,000 entries would cost more than the entries.
    entry.calculatorName = name;
    if (name.variants.length < 2) {
      return 0;
    }
    // The first clash of a name counts the levels already listed under it as well.
    const first = name.variants.length === 2 && variant === name.variants[1] && variant.entries.length === 1;
    return first ? name.variants[0].entries.length + 1 : 1;
  }

  // Whether a converted level shares its calculator name with a different level.
  const clashes = (entry) => (entry.calculatorName?.variants.length ?? 0) > 1;

  // The other levels of an entry's calculator name, at most `max` of them by what they are listed
  // as, and how many there are in all.
  function clashingWith(entry, max) {
    const shown = [];
    let all = 0;
    for (const variant of entry.calculatorName?.variants || []) {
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
