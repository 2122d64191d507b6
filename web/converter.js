// The module's contract: converts level files with the WebAssembly module, and takes from it
// every fact, status and name the page shows. Nothing here knows a layout offset or a number of
// the module's own; each is asked of the module once, when it loads. For the page and for the
// tests under Node: a classic script that defines `VostraneConverter` in a page and exports it
// under Node.
(function (root) {
  'use strict';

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

  // One converter over one instance of the module; it reads one input at a time.
  function create(module) {
    const chunk = module._vostrane_chunk();
    const chunkSize = module._vostrane_chunk_size();
    const statuses = [];
    for (let i = 0; i < module._vostrane_status_count(); i++) {
      statuses.push(text(module, module._vostrane_status_name(i)));
    }
    const kinds = [0, 1].map((k) => ({
      name: text(module, module._vostrane_kind_name(k)),
      extension: text(module, module._vostrane_kind_extension(k)),
    }));
    const unusualNames = [];
    for (let i = 0; i < module._vostrane_unusual_count(); i++) {
      unusualNames.push(text(module, module._vostrane_unusual_name(i)));
    }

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

    // Ends the input. Returns { status, inputKind, outputKind, output, programName,
    // plainName, programLength, unusual } where the kinds are indexes into `kinds` (null when
    // not known), and `unusual` lists the names of the ways the file is unlike a level.
    function finish() {
      if (fed === 0) {
        return { status: 'empty', inputKind: null, unusual: none };
      }
      const status = statuses[module._vostrane_finish()];
      const kind = module._vostrane_input_kind();
      const result = { status, inputKind: kind < 0 ? null : kind, unusual: none };
      if (module._vostrane_name_known()) {
        const at = module._vostrane_name();
        const name = module.HEAPU8.subarray(at, at + 8);
        result.programName = displayName(name);
        result.plainName = plainName(name);
        result.programLength = module._vostrane_program_length();
        result.type = module._vostrane_type();
      }
      const bits = module._vostrane_unusual();
      if (bits !== 0) {
        result.unusual = unusualNames.filter((name, i) => (bits & (1 << i)) !== 0);
      }
      if (status === 'converted') {
        const at = module._vostrane_output();
        result.output = module.HEAPU8.slice(at, at + module._vostrane_output_size());
        result.outputKind = 1 - kind;
      }
      return result;
    }

    // Converts bytes already in memory.
    function convertBytes(bytes) {
      begin();
      feed(bytes);
      return finish();
    }

    return { kinds, statuses, unusualNames, begin, feed, finish, convertBytes };
  }

  // Instantiates the module from its own bytes (base64), fetching nothing.
  async function load(createModule, wasmBase64) {
    const bytes =
      typeof atob === 'function'
        ? Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0))
        : new Uint8Array(Buffer.from(wasmBase64, 'base64'));
    return create(await createModule({ wasmBinary: bytes }));
  }

  const api = { load, create };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.VostraneConverter = api;
  }
})(this);
