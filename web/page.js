// The page: takes files from the file input or from a drop anywhere on the page, converts
// each with the module, and lists it with a download link or the reason it was refused.
(function () {
  'use strict';

  const input = document.getElementById('files');
  const zone = document.getElementById('drop');
  const results = document.getElementById('results');
  const summary = document.getElementById('summary');

  const ready = VostraneConverter.load(createVostrane, VOSTRANE_WASM);
  // Files are converted one at a time, in the order given: the module reads one input at a time.
  let queue = Promise.resolve();

  function entry(file, result) {
    const item = document.createElement('li');
    item.className = result.status === 'converted' ? 'converted' : 'refused';
    item.dataset.status = result.status;

    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = file.name;
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = result.inputKind
      ? result.inputKind + ' level'
      : result.status === 'unknown-kind-letter'
        ? 'unknown kind'
        : 'not a level';
    item.append(name, ' ', kind, ' ');

    if (result.status === 'converted') {
      const link = document.createElement('a');
      const outputName = VostraneConverter.outputName(file.name, result.outputKind);
      // The file behind the link is made when it is about to be used: making a thousand of
      // them at once costs a browser far more than converting the levels.
      link.href = '#';
      link.download = outputName;
      const prepare = () => {
        if (link.href.endsWith('#')) {
          link.href = URL.createObjectURL(
            new Blob([result.output], { type: 'application/octet-stream' })
          );
        }
      };
      for (const event of ['click', 'focus', 'pointerenter', 'contextmenu']) {
        link.addEventListener(event, prepare);
      }
      link.textContent = outputName;
      const outputKind = VostraneConverter.kinds[result.outputKind].name;
      link.setAttribute('aria-label', 'Download ' + outputName + ', the ' + outputKind + ' level');
      item.append('→ ', link, ' (' + outputKind + ')');
    } else {
      const reason = document.createElement('span');
      reason.className = 'reason';
      reason.textContent = result.reason;
      item.append('— ', reason);
    }
    return item;
  }

  function convertAll(files) {
    const list = Array.from(files);
    if (list.length === 0) {
      return queue;
    }
    queue = queue.then(async () => {
      const converter = await ready;
      const items = document.createDocumentFragment();
      let converted = 0;
      await converter.convertBlobs(list, (file, result) => {
        converted += result.status === 'converted' ? 1 : 0;
        items.append(entry(file, result));
      });
      results.prepend(items);
      summary.textContent =
        converted + ' of ' + list.length + (list.length === 1 ? ' file' : ' files') + ' converted.';
    });
    return queue;
  }

  input.addEventListener('change', () => {
    convertAll(input.files).then(() => {
      input.value = '';
    });
  });

  // A drop anywhere on the page counts; the zone shows where to aim.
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

  ready.then(
    () => document.body.classList.add('ready'),
    () => {
      summary.textContent = 'This browser cannot run the converter (it needs WebAssembly).';
    }
  );
})();
