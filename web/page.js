// The page: takes files (levels, or zip archives of levels) from the file input or from a drop
// anywhere on the page, converts each level with the module, and lists it with a download
// link or the reason it was refused. "Download all" saves every converted file in one zip.
(function () {
  'use strict';

  const input = document.getElementById('files');
  const zone = document.getElementById('drop');
  const results = document.getElementById('results');
  const summary = document.getElementById('summary');
  const downloadAll = document.getElementById('download-all');

  const ready = VostraneConverter.load(createVostrane, VOSTRANE_WASM);
  // Every converted file on the page, in the order converted, for "Download all".
  const convertedFiles = [];
  // Batches are converted one at a time, in the order given: the module reads one input at a
  // time. A batch that fails for any reason never stops the ones after it.
  let queue = Promise.resolve();

  // A link whose file is made only when it is about to be used: making a thousand of them at
  // once costs a browser far more than converting the levels.
  function lazyDownloadLink(name, makeBytes) {
    const link = document.createElement('a');
    link.href = '#';
    link.download = name;
    const prepare = () => {
      if (link.href.endsWith('#')) {
        link.href = URL.createObjectURL(
          new Blob([makeBytes()], { type: 'application/octet-stream' })
        );
      }
    };
    for (const event of ['click', 'focus', 'pointerenter', 'contextmenu']) {
      link.addEventListener(event, prepare);
    }
    return link;
  }

  // A row of the list: `displayName` as listed, `baseName` the file's own name, `folder` where
  // its converted file goes in "Download all".
  function entry(displayName, baseName, folder, result) {
    const item = document.createElement('li');
    item.className = result.status === 'converted' ? 'converted' : 'refused';
    item.dataset.status = result.status;

    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = displayName;
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = result.inputKind
      ? result.inputKind + ' level'
      : VostraneConverter.labels[result.status] || 'not a level';
    item.append(name, ' ', kind, ' ');

    if (result.status === 'converted') {
      const program = document.createElement('code');
      program.className = 'program';
      program.textContent = result.programName;
      program.title = 'The program as the calculator lists it';
      const outputName = VostraneConverter.outputName(baseName, result.outputKind);
      const link = lazyDownloadLink(outputName, () => result.output);
      link.textContent = outputName;
      const outputKind = VostraneConverter.kinds[result.outputKind].name;
      link.setAttribute('aria-label', 'Download ' + outputName + ', the ' + outputKind + ' level');
      item.append(program, ' → ', link, ' (' + outputKind + ')');
      convertedFiles.push({ path: folder + outputName, bytes: result.output });
    } else {
      const reason = document.createElement('span');
      reason.className = 'reason';
      reason.textContent = result.reason;
      item.append('— ', reason);
    }
    return item;
  }

  // The folder part of a path and the name after it: "levels/a.83p" gives "levels/", "a.83p".
  function splitPath(path) {
    const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return [path.slice(0, slash + 1), path.slice(slash + 1)];
  }

  async function convertBatch(list) {
    const converter = await ready;
    const items = document.createDocumentFragment();
    let converted = 0;
    let count = 0;
    const add = (displayName, baseName, folder, result) => {
      count++;
      converted += result.status === 'converted' ? 1 : 0;
      items.append(entry(displayName, baseName, folder, result));
    };
    const archive = {
      is: VostranePack.isZip,
      async read(file) {
        const reason = await VostranePack.readPack(file, converter.member, (path, result) => {
          const [folder, name] = splitPath(path);
          add(file.name + ' › ' + path, name, folder, result);
        });
        if (reason) {
          add(file.name, file.name, '', { status: 'archive', inputKind: null, reason });
        }
      },
    };
    // Whatever befalls one file is that file's row (see convertBlobs); the rest of the batch
    // goes on.
    await converter.convertBlobs(list, (file, result) => {
      add(file.name, file.name, splitPath(file.webkitRelativePath || '')[0], result);
    }, archive);
    results.prepend(items);
    summary.textContent =
      converted + ' of ' + count + (count === 1 ? ' file' : ' files') + ' converted.';
    if (convertedFiles.length > 0) {
      downloadAll.hidden = false;
      downloadAll.textContent = 'Download all (' + convertedFiles.length +
        (convertedFiles.length === 1 ? ' file' : ' files') + ', .zip)';
    }
  }

  function convertAll(files) {
    const list = Array.from(files || []);
    if (list.length > 0) {
      queue = queue.then(() => convertBatch(list)).catch((error) => {
        summary.textContent = 'Something went wrong: ' + error + '. Other files still convert.';
      });
    }
    return queue;
  }

  input.addEventListener('change', () => {
    // Taken at once and the input cleared, so that choosing the same file again converts again.
    const files = Array.from(input.files);
    input.value = '';
    convertAll(files);
  });

  // A drop anywhere on the page counts, and the browser never opens a dropped file itself; the
  // zone shows where to aim.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    zone.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) {
      zone.classList.remove('over');
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    convertAll(event.dataTransfer.files);
  });

  downloadAll.addEventListener('click', () => {
    const zip = VostranePack.makeZip(convertedFiles);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([zip], { type: 'application/zip' }));
    link.download = 'converted levels.zip';
    document.body.append(link);
    link.click();
    link.remove();
    // The browser has the file once the click is handled; the URL is let go a little later.
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  });

  ready.then(
    () => document.body.classList.add('ready'),
    () => {
      summary.textContent = 'This browser cannot run the converter (it needs WebAssembly).';
    }
  );
})();
