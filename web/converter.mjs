// The module's contract: converts level files with the WebAssembly module, and takes from it
// every fact, status and name the page shows. Nothing here knows a layout offset or a number of
// the module's own; each is asked of the module once, when it loads. Where the converted files
// are kept, with room for their headers, is converted-store.mjs's.
import { asciiText } from './bytes.mjs';
import { ConvertedStore } from './converted-store.mjs';

// A C string of the module's, in UTF-8 (most are ASCII: a name, for each of 50,000 levels).
const utf8 = new TextDecoder();
function text(module, at) {
  const bytes = module.HEAPU8.subarray(at, module.HEAPU8.indexOf(0, at));
  return asciiText(bytes) ?? utf8.decode(bytes);
}

const none = Object.freeze([]);

// The status of a file with no bytes, which the module never sees: decided here.
const emptyStatus = 'empty';

// Names as the module gives them, each under its name in camel case: "not-a-level" as
// `notALevel`, so that the page refers to a name without spelling it.
// (Without a regular expression: made as the page loads, one costs it more than the words.)
const camelCase = (name) =>
  name
    .split('-')
    .map((word, i) => (i === 0 ? word : word.charAt(0).toUpperCase() + word.slice(1)))
    .join('');
const named = (names) => Object.freeze(Object.fromEntries(names.map((name) => [camelCase(name), name])));

const noRoom = () => ({ path: null, headerRoom: 0 });

const encoder = new TextEncoder();

/**
 * What became of one input. The kinds are indexes into the converter's `kinds` (null when not
 * known); `unusual` the names of the ways a level is unlike an ordinary one; `levels` how many
 * whole levels it holds; `calculatorName` the name the calculator lists for a level converted;
 * `output` the converted file, after `headerRoom` free bytes, and `archivePath` its path in
 * "Download all", both as its place (zip/plan.mjs) says. A file refused at one of its
 * entries has `fault` (the entry counted from 1); a group file has `group` and its `variables`,
 * and `output`, the whole group converted, when it holds only levels.
 * @typedef {{ status: string, inputKind: number | null, outputKind?: number, unusual: string[],
 *   levels?: number, programName?: string, programLength?: number, typeName?: string,
 *   calculatorName?: string, output?: Uint8Array, headerRoom?: number, archivePath?: string | null,
 *   fault?: { entry: number, name: string }, group?: true, variables?: Variable[] }} Result
 */

/**
 * One variable of a group, as the module makes it out on its own; for a whole level, `output`
 * converted on its own, the name the calculator lists for it and its traits.
 * @typedef {{ status: string, type: number, typeName: string, programName?: string,
 *   output?: Uint8Array, headerRoom?: number, archivePath?: string | null, calculatorName?: string,
 *   unusual?: string[] }} Variable
 */

/**
 * `roomFor(programName, outputKind)`: the place of a level converted (`programName` null for
 * the file itself, else a group's level), zip/plan.mjs's: how many bytes to leave free before
 * it, and its path in "Download all" (null where it has none planned).
 * @typedef {(programName: string | null, outputKind: number) => { path: string | null, headerRoom: number }} RoomFor
 */

// One converter over one instance of the module; it reads one input at a time.
// Its own fields and methods, named with a leading "_", are its alone: not #private, since the
// page is built for browsers without those, where each use of one is a WeakMap's look-up, and
// it is used several times for each of 50,000 levels.
class Converter {
  _module;
  _chunk;
  _outcomes;
  _typeNames;
  _chunkSize;
  // The kind each kind converts to, by number.
  _others;
  _store = new ConvertedStore();
  // How many bytes the current input has had: none means the file is empty.
  _fed = 0;

  constructor(module) {
    this._module = module;
    this._chunk = module._vostrane_chunk();
    const contract = JSON.parse(text(module, module._vostrane_contract()));
    this._outcomes = contract.outcomes;
    this._typeNames = contract.typeNames;
    this._chunkSize = contract.chunkSize;
    this._others = contract.kinds.map((kind) => kind.other);
    /** The kinds by number: { name, extension, groupExtension, calculators }. */
    this.kinds = contract.kinds.map(({ name, extension, groupExtension, calculators }) => ({
      name,
      extension,
      groupExtension,
      calculators,
    }));
    /** Every status a result can have: the module's outcomes by their values, then empty. */
    this.statuses = [...contract.outcomes, emptyStatus];
    /** The names of the ways a level can be unusual, in the module's order. */
    this.unusualNames = contract.unusual;
    /** Each status and trait by its name in camel case. */
    this.names = { status: named(this.statuses), trait: named(contract.unusual) };
    /** What a name a player gives a level starts with, for the page's words. */
    this.namePrefix = contract.namePrefix;
  }

  /// Keeps the converted files in `store` (converted-store.mjs) from now on: a worker keeps
  /// each batch's apart, to hand them over whole.
  keepIn(store) {
    this._store = store;
  }

  /// Starts a new input.
  begin() {
    this._module._vostrane_begin();
    this._fed = 0;
  }

  /// Hands over the next bytes (any number); returns true once the reader needs no more.
  feed(bytes) {
    const module = this._module;
    this._fed += bytes.length;
    for (let offset = 0; offset < bytes.length; offset += this._chunkSize) {
      const piece = bytes.subarray(offset, offset + this._chunkSize);
      module.HEAPU8.set(piece, this._chunk);
      if (module._vostrane_feed(piece.length) !== 0) {
        return true;
      }
    }
    return false;
  }

  /**
   * Ends the input, and converts it where it converts.
   * @param {RoomFor} roomFor
   * @returns {Result}
   */
  finish(roomFor = noRoom) {
    const module = this._module;
    if (this._fed === 0) {
      return { status: emptyStatus, inputKind: null, unusual: none };
    }
    const result = this._factsOf(this._outcomes[module._vostrane_finish()]);
    if (result.status === this.names.status.level) {
      this._keepConverted(result, roomFor(null, result.outputKind));
    } else if (module._vostrane_is_group() !== 0) {
      result.group = true;
      result.variables = this._variables(roomFor, result.outputKind);
      if (module._vostrane_convert_group() !== 0) {
        result.output = this._output(0);
      }
    }
    return result;
  }

  /// Converts bytes already in memory; `roomFor` as for `finish`.
  convertBytes(bytes, roomFor) {
    this.begin();
    this.feed(bytes);
    return this.finish(roomFor);
  }

  /// A calculator name that none of `names` (as the calculator lists them) is, for a level that
  /// would replace another, as the module proposes it; null when every such name is taken.
  freeName(names) {
    const module = this._module;
    module._vostrane_forget_names();
    // Each name in UTF-8 and a 0x00 byte, as many at a time as the chunk holds.
    let used = 0;
    for (const name of names) {
      const bytes = encoder.encode(name).subarray(0, this._chunkSize - 1);
      if (used + bytes.length + 1 > this._chunkSize) {
        module._vostrane_take_names(used);
        used = 0;
      }
      module.HEAPU8.set(bytes, this._chunk + used);
      module.HEAPU8[this._chunk + used + bytes.length] = 0;
      used += bytes.length + 1;
    }
    module._vostrane_take_names(used);
    return text(module, module._vostrane_free_name()) || null;
  }

  /// The level file `bytes` converted into the other kind under `name`, a calculator name as a
  /// player typed it (the module says which texts are one), checksum and all, after `room` free
  /// bytes: { output, calculatorName }, or null when the bytes are not a level or the name is
  /// not one.
  convertRenamed(bytes, name, room = 0) {
    const module = this._module;
    this.begin();
    this.feed(bytes);
    module._vostrane_finish();
    // The reader keeps what it read: the chunk is free for the name.
    // A text longer than the chunk is no name: cut to fit, it might read as one.
    const typed = encoder.encode(name);
    if (typed.length > this._chunkSize) {
      return null;
    }
    module.HEAPU8.set(typed, this._chunk);
    if (module._vostrane_convert_renamed(typed.length) === 0) {
      return null;
    }
    return { output: this._output(room), calculatorName: text(module, module._vostrane_output_name()) };
  }

  // What the module found of the input, besides its conversion.
  _factsOf(status) {
    const module = this._module;
    const kind = module._vostrane_input_kind();
    const result = { status, inputKind: kind < 0 ? null : kind, unusual: this._unusual(module._vostrane_unusual()) };
    if (kind >= 0) {
      result.outputKind = this._others[kind];
    }
    if (module._vostrane_name_known()) {
      result.programName = text(module, module._vostrane_name());
      result.programLength = module._vostrane_program_length();
      result.typeName = this._typeName(module._vostrane_type());
    }
    result.levels = module._vostrane_levels();
    const entry = module._vostrane_fault_entry();
    if (entry > 0) {
      result.fault = { entry, name: text(module, module._vostrane_fault_name()) };
    }
    return result;
  }

  // The variables of the current group, in order.
  _variables(roomFor, outputKind) {
    const module = this._module;
    const all = [];
    while (module._vostrane_next_variable() !== 0) {
      const type = module._vostrane_variable_type();
      const variable = {
        status: this._outcomes[module._vostrane_variable_outcome()],
        type,
        typeName: this._typeName(type),
      };
      if (type >= 0) {
        variable.programName = text(module, module._vostrane_variable_name());
      }
      if (module._vostrane_convert_variable() !== 0) {
        this._keepConverted(variable, roomFor(variable.programName, outputKind));
        variable.unusual = this._unusual(module._vostrane_variable_unusual());
      }
      all.push(variable);
    }
    return all;
  }

  // The module's converted file kept on `found` (a result or a variable) at its `place` in
  // "Download all", with the name the calculator lists for it.
  _keepConverted(found, place) {
    found.headerRoom = place.headerRoom;
    found.archivePath = place.path;
    found.output = this._output(place.headerRoom);
    found.calculatorName = text(this._module, this._module._vostrane_output_name());
  }

  // The module's converted file, kept after `room` free bytes.
  _output(room) {
    const module = this._module;
    const at = module._vostrane_output();
    return this._store.keep(module.HEAPU8.subarray(at, at + module._vostrane_output_size()), room);
  }

  _unusual(bits) {
    return bits === 0 ? none : this.unusualNames.filter((name, i) => (bits & (1 << i)) !== 0);
  }

  _typeName(type) {
    return type >= 0 ? this._typeNames[type] : '';
  }
}

/// A converter over the module whose bytes are `wasmBytes`, compiled away from the calling
/// thread.
async function load(wasmBytes) {
  return instantiate(await WebAssembly.compile(wasmBytes));
}

/// A converter over a new instance of the compiled module `compiled`, which it keeps
/// (`compiled`) for the workers that convert beside the page.
function instantiate(compiled) {
  return converterOver(instanceOf(compiled), compiled);
}

/// A new instance of the compiled module `compiled`, not yet started. The module asks for
/// nothing but a way to end, which only a failed check of its own would take.
function instanceOf(compiled) {
  return new WebAssembly.Instance(compiled, {
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error('the converter ended (' + code + ')');
      },
    },
  });
}

/// A converter over `instance`, a new instance of `compiled` (instanceOf), which it starts.
function converterOver(instance, compiled) {
  const exports = instance.exports;
  exports._initialize?.();
  // Its memory never grows: one view of it serves for good.
  const module = { HEAPU8: new Uint8Array(exports.memory.buffer) };
  for (const [name, value] of Object.entries(exports)) {
    module['_' + name] = value;
  }
  const converter = new Converter(module);
  converter.compiled = compiled;
  return converter;
}

export { load, instantiate, instanceOf, converterOver, Converter };
