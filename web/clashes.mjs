// Levels that would replace each other on the calculator. A level's name is its identity there:
// two different levels of one name, sent to it, leave only the one sent last. The name is the one
// the calculator lists for the converted level (the module gives it), whatever the input was
// named; the levels of each name are told apart by their bytes alone.
import { sameBytes } from './bytes.mjs';

// The checksum of a converted level, its last two bytes: levels of one name differ most often
// in it.
const checksumOf = (output) => output[output.length - 2] | (output[output.length - 1] << 8);

// The converted levels of a list by their calculator names: { note, forget, names }, three
// functions over a map for each kind. What a level shares its name with is kept on its entry
// (`sameName`), which the functions below them read.
function createCalculatorNames() {
  // By output kind (files for the TI-83 and for the TI-83 Plus go to different calculators), then
  // by calculator name: the entry itself while the name has one level in one row (most names:
  // an array or two for each would cost megabytes over 50,000 names), else the different levels
  // of that name, each { output, checksum, entries }, the first listed first; null once the one
  // entry of a name is given another. A map for each kind, never one for each name, and no key
  // made for each level.
  const byKind = new Map();
  const namesOf = (entry) => {
    let names = byKind.get(entry.outputKindName);
    if (!names) {
      names = new Map();
      byKind.set(entry.outputKindName, names);
    }
    return names;
  };

  // Notes a converted level (an entry of the list: `program` the name the calculator lists,
  // `output` its bytes): how many more different levels now share a calculator name (the same
  // level in two rows is one level).
  function note(entry) {
    const names = namesOf(entry);
    let variants = names.get(entry.program);
    if (!variants) {
      names.set(entry.program, entry);
      return 0;
    }
    if (!Array.isArray(variants)) {
      // A second row for the name: its first entry becomes a level of its own.
      const first = variants;
      variants = [{ output: first.output, checksum: checksumOf(first.output), entries: [first] }];
      first.sameName = variants;
      names.set(entry.program, variants);
    }
    const output = entry.output;
    // Kept on the variant, the checksum tells levels apart without reaching for the bytes of
    // each (which lie all over memory, and for a name shared by 50 levels cost more than the
    // rest of the comparison).
    const checksum = checksumOf(output);
    let variant = null;
    for (let i = 0; i < variants.length; i++) {
      const v = variants[i];
      if (v.checksum === checksum && sameBytes(v.output, output)) {
        variant = v;
        break;
      }
    }
    if (!variant) {
      // Made with its entry: an empty array pushed to takes room for seventeen, and on a pack of
      // shared names nearly every level is a variant of its own.
      variant = { output, checksum, entries: [entry] };
      variants.push(variant);
    } else {
      variant.entries.push(entry);
    }
    // Kept on the entry (the levels of its name): a map of 50,000 entries would cost more than
    // the entries.
    entry.sameName = variants;
    if (variants.length < 2 || variant.entries.length > 1) {
      return 0;
    }
    // The first clash of a name counts the level already listed under it as well.
    return variants.length === 2 ? 2 : 1;
  }

  // Takes a level noted before out of its calculator name (as it is given another): how many
  // fewer different levels now share a calculator name.
  function forget(entry) {
    const variants = entry.sameName;
    if (!variants) {
      // The one entry of its name, or one never noted.
      const names = namesOf(entry);
      if (names.get(entry.program) === entry) {
        // Kept in its place, so that the names stay in the order they were first noted.
        names.set(entry.program, null);
      }
      return 0;
    }
    const at = variants.findIndex((v) => v.entries.includes(entry));
    if (at < 0) {
      return 0;
    }
    const entries = variants[at].entries;
    entries.splice(entries.indexOf(entry), 1);
    // Not deleted: the entry keeps its shape.
    entry.sameName = undefined;
    if (entries.length > 0) {
      return 0;
    }
    variants.splice(at, 1);
    return variants.length === 1 ? 2 : variants.length > 1 ? 1 : 0;
  }

  // Every calculator name a level has, as the calculator lists it (a name whose levels were
  // all given another is none).
  const names = () =>
    [...byKind.values()].flatMap((names) =>
      [...names].filter(([, levels]) => levels && (!Array.isArray(levels) || levels.length > 0)).map(([name]) => name),
    );

  return { note, forget, names };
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

export { createCalculatorNames, clashes, clashingWith };
