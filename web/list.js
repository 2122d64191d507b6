// The list as data: one entry per file (a level pack's members each an entry of their own),
// what became of it, the words a player reads about it, the counts for the summary, which
// entries "Download all" holds, and clearing. The page only shows it.
// A classic script: it defines `VostraneList` in a page, and exports it under Node.
(function (root) {
  'use strict';

  // How much of a chosen file is read before its kind is known: far more than a level needs.
  const headBytes = 64 * 1024;
  // Chosen files are read this many at a time, as a browser reads them fastest.
  const groupFiles = 200;

  const plural = (count, one, many) => count.toLocaleString('en') + ' ' + (count === 1 ? one : many);

  // A file that is plainly no calculator file, and in a folder or a pack is only counted.
  const calculatorExtension = /\.(8[0-9a-z][a-z0-9]|7[0-9][a-z]|9[0-9a-z][a-z0-9])$/i;

  // Why a file was refused, in a player's words.
  const refusals = {
    'not-a-level': 'This is not a TI-83 or TI-83 Plus program file.',
    'unknown-kind-letter': 'This calculator file is for neither the TI-83 nor the TI-83 Plus.',
    incomplete: 'This level is cut short: the file ends before the level does. It may have been damaged on the way.',
    empty: 'This file is empty.',
    unreadable: 'This file cannot be read: it was changed, moved or deleted after it was chosen.',
  };

  // What the page calls a file it could not convert.
  const labels = {
    'not-a-level': 'not a level',
    'unknown-kind-letter': 'other calculator',
    incomplete: 'cut short',
    empty: 'empty file',
    unreadable: 'unreadable',
    'unreadable-member': 'damaged',
    archive: 'zip archive',
    notice: 'level pack',
  };

  // What is unusual about a file that converts, in a player's words, most telling first.
  function unusualText(result) {
    const has = (name) => result.unusual.includes(name);
    const words = [];
    if (has('foreign-name') || has('not-a-program')) {
      const size = result.programLength > 0 ? ' (' + plural(result.programLength, 'byte', 'bytes') + ')' : '';
      words.push(has('foreign-name')
        ? 'This is the program ' + result.plainName + size + ', not a Frimlets level.'
        : 'This is not a program but another kind of calculator file, not a Frimlets level.');
    } else if (has('other-lengths') || has('other-body')) {
      words.push('Its program is not laid out as a level\'s: it may not be a Frimlets level.');
    }
    if (has('wrong-checksum')) {
      words.push('Its checksum does not match its contents: the file may be damaged.');
    }
    if (has('no-checksum')) {
      words.push('It ends without its checksum: the file may be cut short.');
    }
    return words.join(' ');
  }

  // Which count of the summary an entry adds to.
  function categoryOf(result) {
    if (result.status === 'converted') {
      return result.unusual.length > 0 ? 'look' : 'converted';
    }
    if (result.status === 'incomplete' && result.unusual.includes('foreign-name')) {
      return 'not-level';
    }
    return ['not-a-level', 'unknown-kind-letter', 'empty'].includes(result.status) ? 'not-level' : 'problem';
  }

  // The reason shown for a refused file.
  function refusalText(result) {
    if (result.status === 'incomplete' && result.unusual.includes('foreign-name')) {
      return 'This is the program ' + result.plainName + ', not a Frimlets level.';
    }
    return result.reason || refusals[result.status] || refusals['not-a-level'];
  }

  // The input's base name with the other kind's extension: "a.83p" becomes "a.8xp"; a file
  // without a name becomes "level.8xp".
  function outputName(inputName, extension) {
    const dot = inputName.lastIndexOf('.');
    const base = dot > 0 ? inputName.slice(0, dot) : inputName;
    return (base || 'level') + extension;
  }

  // Two cheap hashes of a file's bytes, which with its length tell it from any other.
  function fingerprint(bytes, crc32) {
    let fnv = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) {
      fnv = Math.imul(fnv ^ bytes[i], 0x01000193);
    }
    return bytes.length + ':' + crc32(bytes).toString(16) + ':' + (fnv >>> 0).toString(16);
  }

  // A list over a converter (converter.js) and the pack reader (pack-in.mjs).
  function create(converter, pack) {
    const kinds = converter.kinds;
    let entries = [];
    let identities = new Set();
    let counts;
    let nextId = 1;
    const zero = () => ({ converted: 0, look: 0, 'not-level': 0, problem: 0, others: 0, lost: 0 });
    counts = zero();

    // Adds one entry: `display` as listed, `name` the file's own name, `zipFolder` where its
    // converted file goes in "Download all". Plain other files in a folder or pack are only
    // counted.
    function add(display, name, zipFolder, result, inFolderOrPack) {
      const category = categoryOf(result);
      if (inFolderOrPack && (result.status === 'not-a-level' || result.status === 'empty') &&
          !calculatorExtension.test(name)) {
        counts.others++;
        return;
      }
      counts[category]++;
      const entry = { id: nextId++, display, category, result };
      if (result.status === 'converted') {
        entry.kind = kinds[result.inputKind].name + (category === 'look' ? ' program' : ' level');
        entry.outputName = outputName(name, kinds[result.outputKind].extension);
        entry.outputKindName = kinds[result.outputKind].name;
        entry.zipPath = zipFolder + entry.outputName;
        if (category === 'look') {
          entry.warning = unusualText(result);
        }
      } else {
        // A file cut short that names another program is that program.
        entry.kind = result.status === 'incomplete' && category === 'not-level'
          ? kinds[result.inputKind].name + ' program' : labels[result.status] || 'not a level';
        entry.reason = refusalText(result);
      }
      entries.push(entry);
    }

    // A note about a whole pack (damaged, too large, stopped) or a folder that cannot be read: a
    // row, but no file.
    function addNotice(display, text, kind = labels.notice) {
      entries.push({ id: nextId++, display, category: 'notice', kind, reason: text });
    }

    // Reads the start of a file the cheapest way the browser offers: `size` where asking it
    // is cheap (it costs a round trip per file in some browsers), else its stream, stopped
    // once it has `headBytes`. Resolves to { bytes, whole } or { error }.
    async function readHead(file, sizeIsCheap) {
      try {
        if (sizeIsCheap) {
          if (file.size <= headBytes) {
            return { bytes: new Uint8Array(await file.arrayBuffer()), whole: true };
          }
          return { bytes: new Uint8Array(await file.slice(0, headBytes).arrayBuffer()), whole: false };
        }
        const reader = file.stream().getReader();
        const parts = [];
        let total = 0;
        let done = false;
        while (!done && total <= headBytes) {
          const next = await reader.read();
          done = next.done;
          if (!done) {
            parts.push(next.value);
            total += next.value.length;
          }
        }
        if (!done) {
          reader.cancel().catch(() => {});
        }
        if (parts.length === 1) {
          return { bytes: parts[0], whole: done };
        }
        const bytes = new Uint8Array(total);
        let at = 0;
        for (const part of parts) {
          bytes.set(part, at);
          at += part.length;
        }
        return { bytes, whole: done };
      } catch (error) {
        return { error };
      }
    }

    // Whether asking files for their size is cheap here: timed on a few of them.
    function sizeIsCheapFor(files) {
      const sample = files.slice(0, 16);
      const start = performance.now();
      for (const file of sample) {
        void file.size;
      }
      return performance.now() - start < 1.5;
    }

    // Converts a file whose start did not hold its whole level, reading on a chunk at a time
    // only as far as the level needs.
    async function convertLarge(file, head) {
      converter.begin();
      let done = converter.feed(head);
      for (let offset = head.length; !done;) {
        const piece = new Uint8Array(await file.slice(offset, offset + headBytes).arrayBuffer());
        if (piece.length === 0) {
          break;
        }
        offset += piece.length;
        done = converter.feed(piece);
      }
      return converter.finish();
    }

    // Reads the pack `data` (bytes or the file) named `name` in `folder`.
    async function addPack(data, name, folder, control) {
      const display = folder + name;
      const result = await pack.readPack(data, {
        convert: converter.convertBytes,
        reader: converter,
        onMember(path, memberResult, trail) {
          const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
          const innerFolders = trail.map((inner) => inner.replace(/\.zip$/i, '') + '/').join('');
          add([display, ...trail, path].join(' › '), path.slice(slash + 1),
            folder + innerFolders + path.slice(0, slash + 1).replace(/\\/g, '/'), memberResult, true);
        },
        shouldStop: control.shouldStop,
        onProgress: (levels, total) => control.onProgress(levels, total, display, 'levels'),
      });
      if (result.reason) {
        add(display, name, folder, { status: 'archive', inputKind: null, unusual: [], reason: result.reason }, false);
      } else if (result.notice) {
        counts.lost += result.lost;
        addNotice(display, pack.noticeText(result));
      }
    }

    // Adds the files `items` ([{ file, folder }]) in order: each file not yet listed becomes
    // an entry, a pack its members'. `control.shouldStop()` is asked between slices of work;
    // `control.onProgress(done, total, name, unit)` and `control.onSlice()` are told after
    // each.
    // Resolves to how many files were already listed, and whether it stopped early.
    async function addFiles(items, control) {
      let already = 0;
      const sizeIsCheap = sizeIsCheapFor(items.map((item) => item.file));
      let sliceStart = Date.now();
      // The next group is read while this one is converted.
      const readGroup = (g) => Promise.all(items.slice(g, g + groupFiles).map((item) => readHead(item.file, sizeIsCheap)));
      let reading = items.length > 0 ? readGroup(0) : null;
      for (let g = 0; g < items.length; g += groupFiles) {
        const group = items.slice(g, g + groupFiles);
        const heads = await reading;
        reading = g + groupFiles < items.length ? readGroup(g + groupFiles) : null;
        for (let i = 0; i < group.length; i++) {
          if (control.shouldStop()) {
            return { already, stopped: true };
          }
          const { file, folder } = group[i];
          const head = heads[i];
          heads[i] = null;
          const display = folder + file.name;
          if (head.error) {
            if (head.error.name !== 'NotReadableError' && head.error.name !== 'NotFoundError') {
              console.warn(head.error);
            }
            add(display, file.name, folder, { status: 'unreadable', inputKind: null, unusual: [] }, false);
            continue;
          }
          const identity = folder + '\u0000' + file.name + '\u0000' +
            (head.whole ? fingerprint(head.bytes, pack.crc32) : file.size + ':' + file.lastModified);
          if (identities.has(identity)) {
            already++;
            continue;
          }
          identities.add(identity);
          try {
            if (pack.isZip(head.bytes)) {
              await addPack(head.whole ? head.bytes : file, file.name, folder, control);
              if (control.shouldStop()) {
                return { already, stopped: true };
              }
            } else {
              const result = head.whole ? converter.convertBytes(head.bytes) : await convertLarge(file, head.bytes);
              if (result.status === 'not-a-level' && await pack.hasZipEnd(head.whole ? head.bytes : file)) {
                await addPack(head.whole ? head.bytes : file, file.name, folder, control);
              } else {
                add(display, file.name, folder, result, folder !== '');
              }
            }
          } catch (error) {
            if (!error || (error.name !== 'NotReadableError' && error.name !== 'NotFoundError')) {
              throw error;
            }
            add(display, file.name, folder, { status: 'unreadable', inputKind: null, unusual: [] }, false);
          }
          if (Date.now() - sliceStart > 12) {
            control.onProgress(g + i + 1, items.length, display, 'files');
            control.onSlice();
            await pack.yieldToBrowser();
            sliceStart = Date.now();
          }
        }
      }
      return { already, stopped: false };
    }

    // The summary of the whole list in a player's words.
    function summary() {
      const parts = [];
      if (counts.converted) {
        parts.push(plural(counts.converted, 'level', 'levels') + ' converted');
      }
      if (counts.look) {
        parts.push(plural(counts.look, 'file needs', 'files need') + ' a look');
      }
      if (counts['not-level']) {
        parts.push(plural(counts['not-level'], 'file is not a level', 'files are not levels'));
      }
      if (counts.problem) {
        parts.push(plural(counts.problem, 'file is damaged or cannot be read', 'files are damaged or cannot be read'));
      }
      if (counts.others) {
        parts.push(plural(counts.others, 'other file', 'other files') + ' in folders and packs left out');
      }
      if (counts.lost) {
        parts.push(plural(counts.lost, 'file', 'files') + ' lost in damaged packs');
      }
      return parts.length ? parts.join(', ') + '.' : 'None yet.';
    }

    // What "Download all" holds: every converted file, the unusual ones if asked for.
    function forDownload(includeUnusual) {
      return entries
        .filter((e) => e.category === 'converted' || (includeUnusual && e.category === 'look'))
        .map((e) => ({ path: e.zipPath, bytes: e.result.output }));
    }

    // Empties the list: the page is then as freshly opened.
    function clear() {
      entries = [];
      identities = new Set();
      counts = zero();
    }

    return {
      addFiles,
      addNotice,
      summary,
      forDownload,
      clear,
      counts: () => ({ ...counts }),
      entries: () => entries,
    };
  }

  const api = { create, outputName, unusualText, refusals, labels, headBytes };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    root.VostraneList = api;
  }
})(this);
