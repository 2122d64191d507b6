// The module's contract: converts level files with the WebAssembly module, and takes from it
// every fact, status and name the page shows. Nothing here knows a layout offset or a number of
// the module's own; each is asked of the module once, when it loads.

// A C string of the module's, which holds only ASCII.
function text(module, at) {
  let s = '';
  for (let i = at; module.HEAPU8[i] !== 0; i++) {
    s += String.fromCharCode(module.HEAPU8[i]);
  }
  return s;
}

// The program's name as the calculator lists it; a byte outside printable ASCII is shown as
// \xNN.
function displayName(bytes) {
  let name = '';
  for (const byte of bytes) {
    name += byte >= 0x20 && byte < 0x7f
      ? String.fromCharCode(byte)
      : '\\x' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return name;
}

// The name as a player reads it: up to the first zero byte, which ends a short name.
function plainName(bytes) {
  const end = bytes.indexOf(0);
  return displayName(end < 0 ? bytes : bytes.subarray(0, end));
}

const none = Object.freeze([]);

// Names as the module gives them, each under its name in camel case: "not-a-level" as
// `notALevel`, so that the page refers to a name without spelling it.
const named = (names) => Object.freeze(Object.fromEntries(names.map((name) => [name.replace(/-([a-z])/g, (_, c) => c.toUpperCase()), name])));

// One converter over one instance of the module; it reads one input at a time.
function create(module) {
  const chunk = module._vostrane_chunk();
  const contract = JSON.parse(text(module, module._vostrane_contract()));
  const { statuses, unusual: unusualNames, shapes, groupProblems, typeNames, nameSize, chunkSize } = contract;
  const kinds = contract.kinds.map(({ name, extension, groupExtension }) => ({ name, extension, groupExtension }));
  const typeName = (type) => (type >= 0 ? typeNames[type] : '');
  const status = named(statuses);
  const names = { status, trait: named(unusualNames), shape: named(shapes), groupProblem: named(groupProblems) };
  const nameAt = (at) => module.HEAPU8.subarray(at, at + nameSize);
  const output = () => {
    const at = module._vostrane_output();
    return module.HEAPU8.slice(at, at + module._vostrane_output_size());
  };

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

  // The variables of a group, each { shape, whole, type, typeName, programName, plainName,
  // output } (`output` for a whole level, converted on its own).
  function variablesOfGroup() {
    const all = [];
    while (module._vostrane_next_variable() !== 0) {
      const type = module._vostrane_variable_type();
      const variable = { shape: shapes[module._vostrane_variable_shape()], whole: module._vostrane_variable_whole() !== 0, type, typeName: typeName(type) };
      if (type >= 0) {
        const name = nameAt(module._vostrane_variable_name());
        variable.programName = displayName(name);
        variable.plainName = plainName(name);
      }
      if (module._vostrane_convert_variable() !== 0) {
        variable.output = output();
      }
      all.push(variable);
    }
    return all;
  }

  // Ends the input. Returns { status, inputKind, outputKind, output, programName,
  // plainName, programLength, typeName, unusual } where the kinds are indexes into
  // `kinds` (null when not known), and `unusual` lists the names of the ways the file is
  // unlike a level. A group has `variables` and `groupProblem` instead, and `output`, the whole
  // group converted, when it holds only levels.
  function finish() {
    if (fed === 0) {
      return { status: status.empty, inputKind: null, unusual: none };
    }
    const found = statuses[module._vostrane_finish()];
    const kind = module._vostrane_input_kind();
    const result = { status: found, inputKind: kind < 0 ? null : kind, unusual: none };
    if (kind >= 0) {
      result.outputKind = contract.kinds[kind].other;
    }
    if (module._vostrane_name_known()) {
      const name = nameAt(module._vostrane_name());
      result.programName = displayName(name);
      result.plainName = plainName(name);
      result.programLength = module._vostrane_program_length();
      result.typeName = typeName(module._vostrane_type());
    }
    const bits = module._vostrane_unusual();
    if (bits !== 0) {
      result.unusual = unusualNames.filter((name, i) => (bits & (1 << i)) !== 0);
    }
    if (found === status.converted) {
      result.output = output();
    } else if (found === status.group) {
      result.groupProblem = groupProblems[module._vostrane_group_problem()];
      result.variables = variablesOfGroup();
      if (module._vostrane_convert_group() !== 0) {
        result.output = output();
      }
    }
    return result;
  }

  // Converts bytes already in memory.
  function convertBytes(bytes) {
    begin();
    feed(bytes);
    return finish();
  }

  return {
    kinds, statuses, unusualNames, shapes, groupProblems, names, namePrefix: contract.namePrefix,
    begin, feed, finish, convertBytes,
  };
}

// Instantiates the module from its own bytes, fetching nothing.
async function load(createModule, wasmBytes) {
  return create(await createModule({ wasmBinary: wasmBytes }));
}

export { load, create };
