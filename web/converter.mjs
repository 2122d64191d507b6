// The module's contract: converts level files with the WebAssembly module, and takes from it
// every fact, status and name the page shows. Nothing here knows a layout offset or a number of
// the module's own; each is asked of the module once, when it loads.
import { asciiText } from './bytes.mjs';

// A C string of the module's, in UTF-8 (most are ASCII: a name, for each of 50,000 levels).
const utf8 = new TextDecoder();
function text(module, at) {
  const bytes = module.HEAPU8.subarray(at, module.HEAPU8.indexOf(0, at));
  return asciiText(bytes) ?? utf8.decode(bytes);
}

const none = Object.freeze([]);

// The page's own statuses, besides the module's outcomes: a file with no bytes, a file the
// browser cannot read, a member of a pack that cannot be unpacked, a pack that cannot be read
// at all, and a pack (or a bundle, which is one) inside a pack inside the one chosen, which is
// not opened.
const pageStatuses = ['empty', 'unreadable', 'unreadable-member', 'archive', 'nested-pack'];

const slabBytes = 1024 * 1024;

// Names as the module gives them, each under its name in camel case: "not-a-level" as
// `notALevel`, so that the page refers to a name without spelling it.
const named = (names) =>
  Object.freeze(Object.fromEntries(names.map((name) => [name.replace(/-([a-z])/g, (_, c) => c.toUpperCase()), name])));

// One converter over one instance of the module; it reads one input at a time. A factory, long
// for that alone: its short functions share the module's memory and the current input.
function create(module) {
  const chunk = module._vostrane_chunk();
  const contract = JSON.parse(text(module, module._vostrane_contract()));
  const { outcomes, unusual: unusualNames, typeNames, chunkSize } = contract;
  // The module's outcomes by their values, then the page's own statuses.
  const statuses = [...outcomes, ...pageStatuses];
  const kinds = contract.kinds.map(({ name, extension, groupExtension, calculators }) => ({
    name,
    extension,
    groupExtension,
    calculators,
  }));
  const typeName = (type) => (type >= 0 ? typeNames[type] : '');
  const status = named(statuses);
  const names = { status, trait: named(unusualNames) };
  const unusualOf = (bits) => (bits === 0 ? none : unusualNames.filter((name, i) => (bits & (1 << i)) !== 0));
  // Converted files are kept side by side in slabs of a megabyte (50,000 buffers of their own
  // would cost the browser more than converting the levels), each after `room` bytes left free
  // for its header in "Download all", which then takes them as they lie.
  let slab = new Uint8Array(0);
  let slabUsed = 0;
  const output = (room) => {
    const at = module._vostrane_output();
    const size = module._vostrane_output_size();
    if (slabUsed + room + size > slab.length) {
      slab = new Uint8Array(Math.max(slabBytes, room + size));
      slabUsed = 0;
    }
    const kept = slab.subarray(slabUsed + room, slabUsed + room + size);
    kept.set(module.HEAPU8.subarray(at, at + size));
    slabUsed += room + size;
    return kept;
  };
  const noRoom = () => 0;

  // How many bytes the current input has had: none means the file is empty.
  let fed = 0;

  function begin() {
    module._vostrane_begin();
    fed = 0;
  }

  // Hands over the next bytes (any number); returns true once the reader needs no more.
  function feed(bytes) {
    fed += bytes.length;
    for (let offset = 0; offset < bytes.length; offset += chunkSize) {
      const piece = bytes.subarray(offset, offset + chunkSize);
      module.HEAPU8.set(piece, chunk);
      if (module._vostrane_feed(piece.length) !== 0) {
        return true;
      }
    }
    return false;
  }

  // The variables of a group, each { status, type, typeName, programName, output, headerRoom,
  // calculatorName, unusual }: what the module makes of it on its own, and for a whole level
  // `output`, converted on its own, the name the calculator lists for it and its traits.
  function variablesOfGroup(roomFor, outputKind) {
    const all = [];
    while (module._vostrane_next_variable() !== 0) {
      const type = module._vostrane_variable_type();
      const variable = { status: outcomes[module._vostrane_variable_outcome()], type, typeName: typeName(type) };
      if (type >= 0) {
        variable.programName = text(module, module._vostrane_variable_name());
      }
      if (module._vostrane_convert_variable() !== 0) {
        variable.headerRoom = roomFor(variable.programName, outputKind);
        variable.output = output(variable.headerRoom);
        variable.calculatorName = text(module, module._vostrane_output_name());
        variable.unusual = unusualOf(module._vostrane_variable_unusual());
      }
      all.push(variable);
    }
    return all;
  }

  // Ends the input. Returns { status, inputKind, outputKind, output, headerRoom, calculatorName,
  // programName, programLength, typeName, unusual, levels } where the kinds are indexes into
  // `kinds` (null when not known), `calculatorName` the name the calculator lists for a level
  // converted, `unusual` the names of the ways a level is unlike an ordinary one, and `levels`
  // how many whole levels the file holds. A file refused at one of its entries has `fault`
  // ({ entry, name }, the entry counted from 1); a group file has `group` and its `variables`,
  // and `output`, the whole group converted, when it holds only levels. `roomFor(programName, outputKind)` says how many
  // bytes to leave free before a level converted (`programName` null for the file itself, else
  // a group's level): its `headerRoom`.
  function finish(roomFor = noRoom) {
    if (fed === 0) {
      return { status: status.empty, inputKind: null, unusual: none };
    }
    const found = outcomes[module._vostrane_finish()];
    const kind = module._vostrane_input_kind();
    const result = { status: found, inputKind: kind < 0 ? null : kind, unusual: none };
    if (kind >= 0) {
      result.outputKind = contract.kinds[kind].other;
    }
    if (module._vostrane_name_known()) {
      result.programName = text(module, module._vostrane_name());
      result.programLength = module._vostrane_program_length();
      result.typeName = typeName(module._vostrane_type());
    }
    result.unusual = unusualOf(module._vostrane_unusual());
    result.levels = module._vostrane_levels();
    const entry = module._vostrane_fault_entry();
    if (entry > 0) {
      result.fault = { entry, name: text(module, module._vostrane_fault_name()) };
    }
    if (found === status.level) {
      result.headerRoom = roomFor(null, result.outputKind);
      result.output = output(result.headerRoom);
      result.calculatorName = text(module, module._vostrane_output_name());
    } else if (module._vostrane_is_group() !== 0) {
      result.group = true;
      result.variables = variablesOfGroup(roomFor, result.outputKind);
      if (module._vostrane_convert_group() !== 0) {
        result.output = output(0);
      }
    }
    return result;
  }

  // Converts bytes already in memory; `roomFor` as for `finish`.
  function convertBytes(bytes, roomFor) {
    begin();
    feed(bytes);
    return finish(roomFor);
  }

  return {
    kinds,
    statuses,
    unusualNames,
    names,
    begin,
    feed,
    finish,
    convertBytes,
  };
}

// Instantiates the module from its own bytes, fetching nothing. It asks for nothing but a way
// to end, which only a failed check of its own would take. The module is small enough to
// compile at once, as the page's script runs: compiled in the background, it would be ready
// only after the page was first drawn, a third of the first load later.
async function load(wasmBytes) {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(wasmBytes), {
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error('the converter ended (' + code + ')');
      },
    },
  });
  const exports = instance.exports;
  exports._initialize?.();
  // Its memory never grows: one view of it serves for good.
  const module = { HEAPU8: new Uint8Array(exports.memory.buffer) };
  for (const [name, value] of Object.entries(exports)) {
    module['_' + name] = value;
  }
  return create(module);
}

export { load, create };
