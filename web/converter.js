// Converts level files with the WebAssembly module, for the page and for the tests under Node.
// A classic script: it defines `VostraneConverter` in a page, and exports it under Node.
(function (root) {
  'use strict';

  const kinds = [
    { name: 'TI-83', extension: '.83p' },
    { name: 'TI-83 Plus', extension: '.8xp' },
  ];

  // The numbers `vostrane_finish` returns.
  const statuses = ['converted', 'not-a-level', 'unknown-kind-letter', 'incomplete'];

  // Why a file was refused, in a player's words; the command line's message where it fits.
  const reasons = {
    'not-a-level':
      'This is not a TI-83 or TI-83 Plus level: it does not start with the signature **TI83.',
    'unknown-kind-letter':
      'Unknown calculator: after **TI83 comes neither * (a TI-83 level) nor F (a TI-83 Plus level).',
    incomplete: 'The level file is incomplete!',
    empty: 'This file is empty.',
    unreadable: 'This file cannot be read: it was changed, moved or deleted after it was chosen.',
  };

  // What the page calls the kind of a file it could not convert.
  const labels = {
    'not-a-level': 'not a level',
    'unknown-kind-letter': 'unknown kind',
    empty: 'empty file',
    unreadable: 'unreadable',
    'unreadable-member': 'unreadable',
    archive: 'zip archive',
  };

  // The program's name as the calculator lists it: "NUROM" and the suffix, at offset 60 of
  // both kinds of file; a byte outside printable ASCII is shown as \xNN.
  function programName(file) {
    let name = '';
    for (const byte of file.subarray(60, 68)) {
      name += byte >= 0x20 && byte < 0x7f
        ? String.fromCharCode(byte)
        : '\\x' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
    return name;
  }

  // The input's base name with the extension of the other kind: "a.83p" becomes "a.8xp".
  function outputName(inputName, outputKind) {
    const dot = inputName.lastIndexOf('.');
    const base = dot > 0 ? inputName.slice(0, dot) : inputName;
    return base + kinds[outputKind].extension;
  }

  // One converter over one instance of the module; it reads one input at a time.
  function create(module) {
    const chunk = module._vostrane_chunk();
    const chunkSize = module._vostrane_chunk_size();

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

    // Ends the input. Returns { status, inputKind, output, outputKind, reason }.
    function finish() {
      if (fed === 0) {
        return { status: 'empty', inputKind: null, reason: reasons.empty };
      }
      const status = statuses[module._vostrane_finish()];
      const kind = module._vostrane_input_kind();
      const result = { status, inputKind: kind < 0 ? null : kinds[kind].name };
      if (status === 'converted') {
        const at = module._vostrane_output();
        result.output = module.HEAPU8.slice(at, at + module._vostrane_output_size());
        result.outputKind = 1 - kind;
        result.programName = programName(result.output);
      } else {
        result.reason = reasons[status];
      }
      return result;
    }

    // Converts bytes already in memory.
    function convertBytes(bytes) {
      begin();
      feed(bytes);
      return finish();
    }

    async function readChunk(blob, offset) {
      return new Uint8Array(await blob.slice(offset, offset + chunkSize).arrayBuffer());
    }

    const unreadable = () => ({ status: 'unreadable', inputKind: null, reason: reasons.unreadable });

    // Converts a File or Blob, reading only as much of it as the reader needs, a chunk at a
    // time, so a huge file dropped by mistake costs no more memory than a level. A file whose
    // first bytes `archive.is` recognises is handed to `archive.read(blob)` instead, and
    // nothing is returned.
    async function convertBlob(blob, archive) {
      begin();
      try {
        let done = false;
        for (let offset = 0; !done && offset < blob.size; offset += chunkSize) {
          const bytes = await readChunk(blob, offset);
          if (offset === 0 && archive && archive.is(bytes)) {
            await archive.read(blob);
            return null;
          }
          done = feed(bytes);
        }
      } catch (error) {
        return unreadable();
      }
      return finish();
    }

    // Converts many files, in order, calling `onResult(file, result)` for each (and
    // `archive.read` for an archive, see `convertBlob`). A browser reads each file in a round
    // trip of its own, which for a thousand levels costs far more than converting them; so a
    // run of small files is read as one, in a single round trip, and a few such groups are read
    // at once (a browser reads a group of files chosen from disk in time that grows faster
    // than the group, so a group is kept to a couple of hundred files).
    async function convertBlobs(blobs, onResult, archive) {
      const one = async (blob) => {
        const result = await convertBlob(blob, archive);
        if (result) {
          onResult(blob, result);
        }
      };
      const groupBytes = 4 * 1024 * 1024;
      const groupFiles = 200;
      const readsAhead = 4;

      // The plan: a large file alone, or a group of small ones. (A chosen file's size is
      // asked of the disk each time it is read, so each is read once.)
      const sizes = blobs.map((blob) => blob.size);
      const plan = [];
      for (let i = 0; i < blobs.length;) {
        if (sizes[i] > chunkSize) {
          plan.push({ large: blobs[i++] });
          continue;
        }
        const group = [];
        const groupSizes = [];
        let total = 0;
        while (i < blobs.length && sizes[i] <= chunkSize && group.length < groupFiles &&
               total + sizes[i] <= groupBytes) {
          total += sizes[i];
          groupSizes.push(sizes[i]);
          group.push(blobs[i++]);
        }
        plan.push({ group, sizes: groupSizes });
      }
      const startReading = (k) => {
        const item = plan[k];
        if (item && item.group && !item.read) {
          // A group that cannot be read is read a file at a time, so only that file says so.
          item.read = new Blob(item.group).arrayBuffer().then((all) => new Uint8Array(all), () => null);
        }
      };
      for (let k = 0; k < readsAhead; k++) {
        startReading(k);
      }

      for (let k = 0; k < plan.length; k++) {
        startReading(k + readsAhead);
        const item = plan[k];
        if (item.large) {
          await one(item.large);
          continue;
        }
        startReading(k);
        const all = await item.read;
        item.read = null;
        let offset = 0;
        for (const [j, blob] of item.group.entries()) {
          const bytes = all && all.subarray(offset, offset + item.sizes[j]);
          offset += item.sizes[j];
          if (!all || (archive && archive.is(bytes))) {
            await one(blob);
          } else {
            onResult(blob, convertBytes(bytes));
          }
        }
      }
    }

    // The reader as a pack reads its members: begin, feed pieces, finish (with the reason a
    // member could not be read, if it could not).
    const member = {
      begin,
      feed,
      finish(reason) {
        return reason ? { status: 'unreadable-member', inputKind: null, reason } : finish();
      },
    };

    return { convertBytes, convertBlob, convertBlobs, member };
  }

  // Instantiates the module from its own bytes (base64), fetching nothing.
  async function load(createModule, wasmBase64) {
    const bytes =
      typeof atob === 'function'
        ? Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0))
        : new Uint8Array(Buffer.from(wasmBase64, 'base64'));
    return create(await createModule({ wasmBinary: bytes }));
  }

  const api = { load, create, outputName, programName, kinds, reasons, labels };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.VostraneConverter = api;
  }
})(this);
