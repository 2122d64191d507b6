// Level files assembled field by field from the two layout tables, written out here as literal
// bytes so that the tests do not depend on the program's own constants.
'use strict';

const levelSize = 1650;

// Level data whose byte i is (i * step + start) mod 256.
function levelPattern(step, start) {
  const data = new Uint8Array(levelSize);
  for (let i = 0; i < levelSize; i++) {
    data[i] = (i * step + start) & 0xff;
  }
  return data;
}

function ascii(text) {
  return Array.from(text, (c) => c.charCodeAt(0));
}

// The header, data section and checksum: the low 16 bits of the data section's byte sum.
function withChecksum(bytes) {
  let sum = 0;
  for (let i = 55; i < bytes.length; i++) {
    sum += bytes[i];
  }
  return Uint8Array.from([...bytes, sum & 0xff, (sum >> 8) & 0xff]);
}

const comment = ascii('Frimlets level converted by Zelvorquin    ');

// A TI-83 program file (.83p) holding the level.
function ti83File({ suffix, data }) {
  // One line per field of the layout.
  // prettier-ignore
  return withChecksum([
    ...ascii('**TI83**'), 0x1a, 0x0a, 0x00, ...comment,
    0x83, 0x06, // data-section length 1667
    0x0b, 0x00, // variable header length 11
    0x74, 0x06, // variable data length 1652
    0x06, // protected program
    ...ascii('NUROM'), ...suffix,
    0x74, 0x06, // variable data length again
    0x72, 0x06, // program length 1650
    ...data,
  ]);
}

// A TI-83 Plus program file (.8xp) holding the level.
function plusFile({ suffix, data }) {
  // One line per field of the layout.
  // prettier-ignore
  return withChecksum([
    ...ascii('**TI83F*'), 0x1a, 0x0a, 0x00, ...comment,
    0x8a, 0x06, // data-section length 1674
    0x0d, 0x00, // variable header length 13
    0x79, 0x06, // variable data length 1657
    0x06, // protected program
    ...ascii('NUROM'), ...suffix,
    0x00, 0x00, // version, flag
    0x79, 0x06, // variable data length again
    0x77, 0x06, // program length 1655
    ...ascii('NUROM'), // program body prefix
    ...data,
  ]);
}

// `file` with `bytes` written at `offset`, and its checksum made to match again unless
// `keepChecksum`: one field changed, and (unless asked) nothing else wrong with the file.
function withField(file, offset, bytes, keepChecksum = false) {
  const copy = Array.from(file);
  copy.splice(offset, bytes.length, ...bytes);
  return keepChecksum ? Uint8Array.from(copy) : withChecksum(copy.slice(0, -2));
}

function concat(...parts) {
  return Uint8Array.from(parts.flatMap((part) => Array.from(part)));
}

const u16 = (n) => [n & 0xff, (n >> 8) & 0xff];

// The data section of a whole file: what a group file holds for each of its variables.
function dataSection(file) {
  return file.subarray(55, file.length - 2);
}

// One variable as a data section holds it: header length (11, or 13 with version and flag),
// data length, type, name padded to 8 bytes with 0x00, version and flag (TI-83 Plus), data
// length again, data.
function variable(plus, type, name, data, flag = 0) {
  const padded = [...name.slice(0, 8), ...new Array(Math.max(0, 8 - name.length)).fill(0)];
  // prettier-ignore
  return Uint8Array.from([
    ...u16(plus ? 13 : 11), ...u16(data.length), type, ...padded,
    ...(plus ? [0x00, flag] : []), ...u16(data.length), ...data,
  ]);
}

// A file of either kind whose data section holds `variables` one after another: a group file
// when there are several.
function calculatorFile(plus, variables) {
  const section = concat(...variables);
  return withChecksum([
    ...ascii(plus ? '**TI83F*' : '**TI83**'),
    0x1a,
    0x0a,
    0x00,
    ...comment,
    ...u16(section.length),
    ...section,
  ]);
}

// A backup of a calculator's memory (.83b): one variable whose header is its length 9, the
// first part's length, type 0x13, the second and third parts' lengths and an address; then each
// part after its length. Parts of 1,200, 300 and 40 bytes. It has no name.
function backupFile(plus) {
  const sizes = [1200, 300, 40];
  const parts = sizes.flatMap((size) => [...u16(size), ...new Array(size).fill(size & 0xff)]);
  // prettier-ignore
  const backup = Uint8Array.from([
    ...u16(9), ...u16(sizes[0]), 0x13, ...u16(sizes[1]), ...u16(sizes[2]), ...u16(0x8a3f), ...parts,
  ]);
  return calculatorFile(plus, [backup]);
}

const standardLevels = [
  { name: 'letters suffix', suffix: ascii('ABC'), data: levelPattern(7, 3) },
  { name: 'zero suffix', suffix: [0, 0, 0], data: levelPattern(1, 0) },
  { name: 'high bytes wrap the checksum', suffix: [0xff, 0xfe, 0x80], data: new Uint8Array(levelSize).fill(0xff) },
  { name: 'empty level', suffix: [0x31, 0x00, 0x5a], data: new Uint8Array(levelSize) },
];

module.exports = {
  levelSize,
  levelPattern,
  ascii,
  ti83File,
  plusFile,
  withField,
  concat,
  standardLevels,
  dataSection,
  variable,
  calculatorFile,
  backupFile,
};
