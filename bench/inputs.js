// The inputs of the command line's benchmark, made by the test fixture from the layout tables:
// the shipped sample (a TI-83 level), the same level as a TI-83 Plus file, and a TI-83 group file
// of 39 different levels, as many as a data section holds.
//
//   node bench/inputs.js DIR   # writes DIR/level.83p, DIR/level.8xp and DIR/group.83g
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const fx = require(path.join(__dirname, '..', 'web', 'tests', 'fixture'));

const dir = process.argv[2];
const sample = fs.readFileSync(path.join(__dirname, '..', 'examples', 'sample.83p'));
// The sample's name suffix and level data, where a TI-83 file keeps them.
const suffix = Array.from(sample.subarray(65, 68));
const data = sample.subarray(72, 72 + fx.levelSize);

// Level number i: the sample's data with every byte moved by i, under the name suffix "Gnn".
const levels = Array.from({ length: 39 }, (_, i) => ({
  suffix: fx.ascii(`G${String(i).padStart(2, '0')}`),
  data: data.map((b) => (b + i) & 0xff),
}));

fs.writeFileSync(path.join(dir, 'level.83p'), sample);
fs.writeFileSync(path.join(dir, 'level.8xp'), fx.plusFile({ suffix, data }));
fs.writeFileSync(
  path.join(dir, 'group.83g'),
  fx.calculatorFile(
    false,
    levels.map((level) => fx.dataSection(fx.ti83File(level))),
  ),
);
