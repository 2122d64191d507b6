// The page: the view over the list (list.mjs). It takes files from the two choosers and from a
// drop anywhere on the page, hands them to the list a batch at a time, and shows the list a
// page of rows at a time, the summary, the progress of long work, and "Download all".
import { instanceOf } from './converter.mjs';
import { filesOfInput, entriesOfDrop, filesOfDrop } from './folders.mjs';
// What only files need, taken up (`takeUp`) when the list is first wanted: none of it may be
// used before.
import {
  takeUp,
  converterOver,
  createList,
  makeZip,
  portableFileName,
  category,
  countText,
  downloadLabel,
  plural,
  summaryParts,
  slicePause,
} from './later.mjs';

const $ = (id) => document.getElementById(id);
const fileInput = $('files');
const folderInput = $('folder');
const zone = $('drop');
const results = $('results');
const summary = $('summary');
const downloadAll = $('download-all');
const includeUnusual = $('include-unusual');
const includeUnusualLabel = $('include-unusual-label');
const clearButton = $('clear');
const work = $('work');
const progress = $('progress');
const progressText = $('progress-text');
const cancel = $('cancel');
const announce = $('announce');
const pagers = document.querySelectorAll('.pager');
const heading = $('results-heading');
const showing = $('showing');
const rowTemplate = $('row').content.firstElementChild;
const clashTemplate = $('clash').content.firstElementChild;
const renameTemplate = $('rename').content.firstElementChild;

const rowsPerPage = 200;
// How many files a Stop names in the summary; a longer list is a row of its own.
const namedUnread = 10;
let pageIndex = 0;
// The part of the summary whose rows alone are shown, or null for all.
let filter = null;
let filterText = '';

// The module, compiled by the page's first script (compiling.mjs) before this one was read.
const compiled = globalThis.vostraneModule ?? Promise.reject(new Error('no module'));
// The page is ready for files once the module is instantiated.
const ready = compiled.then(instanceOf);
// The list, made when it is first wanted (files given, or a control that asks it), and with it
// what only files need taken up and the module started, with the converter over it: the first
// load does none of these. Every `await list` makes it.
let listMade = null;
// The converter, once the list is made.
let converter = null;
const list = {
  then(onMade, onFailed) {
    listMade ??= Promise.all([ready, compiled]).then(([instance, module]) => {
      takeUp();
      converter = converterOver(instance, module);
      const made = createList(converter);
      entriesNow = made.entries;
      return made;
    });
    return listMade.then(onMade, onFailed);
  },
};
// Firefox marks what only the page's elements keep alive "gray", and after a full collection its
// cycle collector walks all of it again in one task: with 150,000 levels listed, 120-170 ms
// without a frame (saving's Blobs bring on such a collection). What a listener of the window
// itself reaches is marked live at once and never walked again: this one reaches the list.
window.addEventListener('pagehide', () => listMade);
// Batches are handled one at a time, in the order given: the module reads one input at a
// time. A batch that fails for any reason never stops the ones after it.
let queue = Promise.resolve();
// Bumped by "Stop" and by "Clear the list": work begun before it stops.
let generation = 0;

// Gives an element the words `text`, where it has others: words set again, even the same, are
// laid out again, and the page is drawn a few times a second while work runs.
function setText(element, text) {
  if (element.textContent !== text) {
    element.textContent = text;
  }
}

// A name that wraps after "/", "." and "›" rather than inside a word.
function breakable(element, text) {
  const pieces = text.split(/(?<=[/.›])/);
  for (let i = 0; i < pieces.length; i++) {
    element.append(pieces[i]);
    if (i + 1 < pieces.length) {
      element.append(document.createElement('wbr'));
    }
  }
}

// A count in words, "12,345".
const n = (count) => countText(count);

// How many other files sharing a level's calculator name its row names.
const namedClashes = 3;

// " and 5 more" of `all` names, `shown` of them listed.
const moreOf = (shown, all) => (all > shown ? ' and ' + n(all - shown) + ' more' : '');

// Names listed, `shown` of `all` of them: "a.83p, b.zip and 5 more".
const someOf = (shown, all) => shown.join(', ') + moreOf(shown.length, all);

// What a row says of a level that shares its calculator name with others, around the two pieces
// that change as levels of its name come: the names it shows, and how many more there are.
const clashBefore = 'Same calculator name as ';
const clashAfter = ': on the calculator, the one sent last replaces the other. To keep both, give one another name.';

// Those two pieces for a level, or null where it shares its name with none.
function clashPieces(l, entry) {
  if (!l.clashes(entry)) {
    return null;
  }
  const { shown, all } = l.clashingWith(entry, namedClashes);
  return [shown.join(', '), moreOf(shown.length, all)];
}

function makeRow(entry) {
  const item = rowTemplate.cloneNode(true);
  item.dataset.id = String(entry.id);
  item.dataset.category = entry.category;
  breakable(item.querySelector('.name'), entry.display);
  item.querySelector('.kind').textContent = entry.kind;
  if (entry.outputName) {
    item.querySelector('.program').textContent = entry.program;
    const link = item.querySelector('a');
    link.dataset.entry = String(entry.id);
    link.href = '#';
    link.download = portableFileName(entry.outputName);
    link.textContent = entry.outputName;
    // Which file, and for which calculators, in few words: where it came from is in the row.
    link.setAttribute(
      'aria-label',
      'Download ' +
        (entry.category === category.group ? 'the group file ' : '') +
        entry.outputName +
        ' for ' +
        entry.forCalculators +
        (entry.category === category.look ? ', needs a look' : ''),
    );
    item.querySelector('.to').textContent = '(' + entry.outputKindName + ')';
    if (entry.warning) {
      item.querySelector('.warning').textContent = entry.warning;
    } else if (entry.note) {
      item.querySelector('.mark').remove();
      const note = item.querySelector('.warning');
      note.className = 'note';
      note.textContent = entry.note;
    } else {
      item.querySelector('.mark').remove();
      item.querySelector('.warning').remove();
    }
    item.querySelector('.reason').remove();
  } else {
    item.querySelector('.converted').remove();
    item.querySelector('.warning').remove();
    item.querySelector('.reason').textContent = '— ' + entry.reason;
  }
  return item;
}

// The rows drawn, by entry id, each { item, clash, entry, told, near }: a row is made once, kept
// while it is shown, and only what changes in it (what it says of a clash) is changed, in place.
// `clash` holds the text nodes of the pieces of its clash words that change, or null while it
// has none: a new level of its name changes the count alone, and so lays out only that. `told`
// is the list's revision the row was last told; `near`, whether it is within a window's height
// of the window.
const rowsDrawn = new Map();
let drawnList = null;

// While work runs, a row is told its clash words again only while it is near, else once it
// comes near or the work ends: on a pack of shared names each drawing changes the count in
// every row shown, and laying out all 200 cost the page more than all else it drew. The rows
// out of sight keep the words of their last drawing meanwhile. (Every browser with the syntax
// the page is built in has IntersectionObserver.)
const near = new IntersectionObserver(
  (changes) => {
    for (const { target, isIntersecting } of changes) {
      const row = rowsDrawn.get(Number(target.dataset.id));
      if (row) {
        row.near = isIntersecting;
        if (isIntersecting && row.told !== drawnList.revision()) {
          showClash(drawnList, row);
        }
      }
    }
  },
  { rootMargin: '100%' },
);

// Says in the row the name its level has and what it shares that name with, as they are now,
// with the offer to give it another.
function showClash(l, row) {
  const entry = row.entry;
  row.told = l.revision();
  const program = row.item.querySelector('.program');
  if (program && program.textContent !== entry.program) {
    program.textContent = entry.program;
    // Its file is another now: the link makes it again when next used.
    const link = row.item.querySelector('a[data-entry]');
    if (link.href.startsWith('blob:')) {
      URL.revokeObjectURL(link.href);
    }
    link.href = '#';
  }
  const pieces = clashPieces(l, entry);
  if (!pieces) {
    if (row.clash) {
      row.item.querySelector('.clash').remove();
      row.clash = null;
    }
    return;
  }
  if (!row.clash) {
    const clash = clashTemplate.cloneNode(true);
    row.clash = pieces.map(() => document.createTextNode(''));
    clash.querySelector('.clash-text').append(clashBefore, ...row.clash, clashAfter);
    row.item.append(clash);
  }
  pieces.forEach((piece, i) => {
    if (row.clash[i].data !== piece) {
      row.clash[i].data = piece;
    }
  });
}

// A row no longer shown: its file's URL let go.
function letGo(row) {
  near.unobserve(row.item);
  const link = row.item.querySelector('a[data-entry]');
  if (link && link.href.startsWith('blob:')) {
    URL.revokeObjectURL(link.href);
  }
  row.item.remove();
}

// Draws the rows `shown`: each row made once, in its place; the rows no longer shown go. A row
// that has focus keeps it; when it goes, its place on the list takes it, never the body. While
// `working`, the rows far from the window are left as they were drawn.
function drawRows(l, shown, working) {
  const revision = l.revision();
  drawnList = l;
  const focusedElement = document.activeElement;
  const focused = focusedElement?.closest('#results > li') ?? null;
  const focusedAt = focused ? Array.prototype.indexOf.call(results.children, focused) : -1;
  const wanted = new Set();
  for (const entry of shown) {
    wanted.add(entry.id);
  }
  for (const [id, row] of rowsDrawn) {
    if (!wanted.has(id)) {
      letGo(row);
      rowsDrawn.delete(id);
    }
  }
  shown.forEach((entry, i) => {
    let row = rowsDrawn.get(entry.id);
    if (!row) {
      row = { item: makeRow(entry), clash: null, entry };
      rowsDrawn.set(entry.id, row);
      showClash(l, row);
      near.observe(row.item);
    } else if (row.told !== revision && (!working || row.near)) {
      showClash(l, row);
    }
    if (results.children[i] !== row.item) {
      results.insertBefore(row.item, results.children[i] ?? null);
    }
  });
  if (focused && !focusedElement.isConnected) {
    // The row's own link, or the row in its place.
    const place = focused.isConnected ? focused : results.children[Math.min(focusedAt, results.children.length - 1)];
    (place?.querySelector('a, button') ?? heading).focus();
  }
}

// A level that would replace another given another name: the page proposes a free one, the
// player may change it, and the level is converted under it. Each step waits for the batches
// before it, which use the converter too.
results.addEventListener('click', (event) => {
  const offer = event.target.closest('.rename');
  const cancelled = event.target.closest('.cancel-rename');
  if (offer) {
    // The form at once, even while a pack is read; the proposal once the module is free,
    // unless the player has begun to type.
    const form = renameTemplate.cloneNode(true);
    const input = form.elements.name;
    offer.hidden = true;
    offer.after(form);
    input.focus();
    queue = queue.then(async () => {
      const proposed = (await list).freeName() ?? '';
      if (input.value === '' && form.isConnected) {
        input.value = proposed;
        if (document.activeElement === input) {
          input.select();
        }
      }
    });
  } else if (cancelled) {
    const form = cancelled.form;
    form.previousElementSibling.hidden = false;
    form.previousElementSibling.focus();
    form.remove();
  }
});
results.addEventListener('submit', (event) => {
  event.preventDefault();
  const form = event.target;
  const row = rowsDrawn.get(Number(form.closest('li').dataset.id));
  queue = queue.then(async () => {
    const l = await list;
    if (!l.rename(row.entry, form.elements.name.value)) {
      const { namePrefix } = converter;
      form.querySelector('.rename-error').textContent =
        'Type ' + namePrefix + ' and three more letters (A to Z) or digits, such as ' + l.freeName() + '.';
      form.elements.name.focus();
      return;
    }
    await render();
    // Done with: where the row still offers a rename, the offer is back in the form's place.
    if (form.isConnected) {
      form.previousElementSibling.hidden = false;
      form.remove();
    }
    announce.textContent =
      'Renamed: on the calculator this level is now ' +
      row.entry.program +
      '.' +
      (l.clashes(row.entry) ? ' Another level on the list has this name too: give one of them another name.' : '');
    row.item.querySelector('a[data-entry]').focus();
  });
});

// "Showing 1–200 of 250", with how many of them are notes.
function rangeText(first, count, total) {
  if (total === 0) {
    return '';
  }
  return 'Showing rows ' + n(first + 1) + '–' + n(first + count) + ' of ' + n(total);
}

// Shows the current page of rows (of the part of the summary chosen, or all), and the pagers
// when there is more than one page; `working`, a drawing while work runs (drawRows').
async function render(working = false) {
  const l = await list;
  let entries = l.rowsOf(filter);
  // A part chosen whose rows have all left it (its levels renamed apart) is gone from the
  // summary: every row is shown again, never an empty list under a part no longer there.
  if (filter !== null && entries.length === 0) {
    filter = null;
    filterText = '';
    entries = l.rowsOf(null);
  }
  const pages = Math.max(1, Math.ceil(entries.length / rowsPerPage));
  pageIndex = Math.min(pageIndex, pages - 1);
  const first = pageIndex * rowsPerPage;
  const shown = entries.slice(first, first + rowsPerPage);
  drawRows(l, shown, working);
  // After a choice, the first result is brought into view (on a phone it stands below the
  // first screen), once.
  if (bringIntoView && results.children.length > 0) {
    bringIntoView = false;
    if (heading.getBoundingClientRect().top > window.innerHeight * 0.75) {
      heading.scrollIntoView({ block: 'start' });
    }
  }
  const range = rangeText(first, shown.length, entries.length);
  const pagerFocused = [...pagers].some((pager) => pager.contains(document.activeElement));
  for (const pager of pagers) {
    pager.hidden = pages === 1;
    setText(pager.querySelector('.page-text'), range);
    pager.querySelector('.previous').disabled = pageIndex === 0;
    pager.querySelector('.next').disabled = pageIndex >= pages - 1;
  }
  if (pagerFocused && pages === 1) {
    heading.focus();
  }
  showing.hidden = filter === null;
  setText($('showing-text'), filterText);
  await showSummary();
  return range;
}

// Shows only the rows one part of the summary names (null: all), and says so.
async function choose(part) {
  filter = part ? part.category : null;
  filterText = part ? 'Showing only: ' + part.text + '.' : '';
  pageIndex = 0;
  await render();
  announce.textContent = part ? filterText : 'Showing all rows.';
  heading.focus();
}

// Words that begin a sentence.
const sentence = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// The summary, each part of it a control that shows just its rows; `extra`, a note of the
// last batch, follows.
// It is drawn again after every slice of work: its buttons are kept, and only their words
// change, so that one a player is on keeps focus.
let lastNote = '';
const partButtons = new Map();
const shownParts = new Map();
let partsShown = '';
async function showSummary(extra = lastNote) {
  lastNote = extra;
  const l = await list;
  const parts = l.summaryParts();
  for (const part of parts) {
    if (!partButtons.has(part.category)) {
      const button = document.createElement('button');
      button.type = 'button';
      button.addEventListener('click', () => choose(filter === part.category ? null : shownParts.get(part.category)));
      partButtons.set(part.category, button);
    }
    shownParts.set(part.category, part);
    const button = partButtons.get(part.category);
    setText(button, sentence(part.text));
    // It shows only its rows: the name says so, and the pressed state that it does now.
    button.setAttribute('aria-label', sentence(part.text) + ': show only these rows');
    button.setAttribute('aria-pressed', String(filter === part.category));
  }
  const layout = parts.map((part) => part.category).join() + '|' + extra;
  if (layout !== partsShown) {
    partsShown = layout;
    const focused = summary.contains(document.activeElement) ? document.activeElement : null;
    // A list of short sentences that wraps part by part, each its button and its full stop.
    const list = document.createElement('ul');
    list.className = 'parts';
    for (const [i, part] of parts.entries()) {
      const item = document.createElement('li');
      item.append(partButtons.get(part.category), '.');
      list.append(...(i > 0 ? [' '] : []), item);
    }
    summary.replaceChildren(
      ...(parts.length ? [list] : ['None yet.']),
      ...(extra ? [' ', Object.assign(document.createElement('p'), { textContent: extra })] : []),
    );
    (focused && summary.contains(focused) ? focused : focused && heading)?.focus();
  }
  const counts = l.counts();
  const inZip = l.downloadCount(includeUnusual.checked);
  // With nothing in it, it is not offered; the box beside it says what it would hold.
  downloadAll.hidden = inZip === 0;
  $('unpack').hidden = inZip === 0;
  // Levels counted as levels, the other programs that need a look as other files.
  const levelsIn = l.downloadLevels(includeUnusual.checked);
  setText(downloadAll, downloadLabel(levelsIn, inZip - levelsIn));
  includeUnusualLabel.hidden = l.downloadCount(true) === l.downloadCount(false);
  clearButton.hidden = l.entries().length === 0 && counts.others === 0;
}

// "12,000 of 50,000 levels", or "12,000 levels" where the whole is not known.
const count = (done, total, what) => n(done) + (total ? ' of ' + n(total) : '') + ' ' + what;

// The tab's own title, which tells the progress of work while it runs ("42% · ...") and its end.
const title = document.title;

// How often the list, its summary and the bar are drawn again while work runs: about as often as
// a player can follow a count, never after every slice. Each drawing lays out every row whose
// words changed (on a pack of shared names, nearly every row shown), so drawing less often
// costs the work less; the end of a batch is drawn at once.
const drawEveryMs = 250;

// Progress of work that takes a while: shown once it has taken half a second, drawn again at most
// every `drawEveryMs` (the latest state, also when no more comes for a while), announced to
// screen readers when it turns to another file (a few seconds apart at most), or now and then
// while one file takes long, not at every step.
function progressOf() {
  const start = Date.now();
  let announced = 0;
  let announcedFile = null;
  let drawnAt = 0;
  // The latest state not yet drawn, and the timer that draws it.
  let latest = null;
  let timer = null;
  const wordsOf = (text) => (typeof text === 'function' ? text() : text);
  function draw() {
    timer = null;
    if (!latest) {
      return;
    }
    const { done, total, text } = latest;
    latest = null;
    drawnAt = Date.now();
    work.hidden = false;
    if (total) {
      progress.max = total;
      progress.value = done;
      document.title = Math.floor((100 * done) / total) + '% · ' + title;
    } else {
      progress.removeAttribute('value');
      document.title = 'Working · ' + title;
    }
    setText(progressText, wordsOf(text));
  }
  return {
    // `done` of `total` on the bar, `text` beside it (its words, or a function that makes them
    // when they are shown); `file`, the file at hand.
    update(done, total, text, file = text) {
      if (Date.now() - start < 500) {
        return;
      }
      latest = { done, total, text };
      const since = Date.now() - announced;
      if ((file !== announcedFile && since > 3000) || since > 15000) {
        announced = Date.now();
        announcedFile = file;
        latest.text = wordsOf(text);
        announce.textContent = latest.text;
      }
      const wait = drawEveryMs - (Date.now() - drawnAt);
      if (wait <= 0) {
        clearTimeout(timer);
        draw();
      } else if (!timer) {
        timer = setTimeout(draw, wait);
      }
    },
    // `stopped`: whether the work was stopped rather than done.
    end(stopped = false) {
      clearTimeout(timer);
      latest = null;
      if (!work.hidden) {
        document.title = (stopped ? 'Stopped · ' : 'Done · ') + title;
      }
      // Stop goes with the bar: focus that was on it goes to the list, never to the body.
      const hadFocus = work.contains(document.activeElement);
      work.hidden = true;
      announce.textContent = '';
      if (hadFocus) {
        heading.focus();
      }
    },
  };
}

// Whether the next rows drawn are the first of a new choice.
let bringIntoView = false;

let drawn = 0;

async function addBatch(itemsOrTaken) {
  const l = await list;
  const mine = generation;
  const notes = [];
  const items = Array.isArray(itemsOrTaken) ? itemsOrTaken : await filesDropped(l, itemsOrTaken, notes);
  const shown = progressOf();
  bringIntoView = true;
  const before = countsNow(l);
  const outcome = await l.addFiles(items, {
    shouldStop: () => generation !== mine,
    // One bar for the whole batch, in files; a pack's levels tell how far into it. The file at
    // hand is the one a pack's levels are read from, else the last one read.
    onProgress: (done, total, what, levels, packTotal) => {
      const inPack = levels !== undefined;
      const at = inPack ? Math.min(total, Math.floor(done) + 1) : Math.floor(done);
      shown.update(
        done,
        total,
        () =>
          (total === 1 ? '' : 'File ' + n(at) + ' of ' + n(total) + ', ') +
          what +
          (inPack ? ': ' + count(levels, packTotal, 'levels') : ''),
        what,
      );
    },
    // The list and its summary are drawn again a few times a second, not after every slice.
    onSlice: () => {
      if (Date.now() - drawn > drawEveryMs) {
        drawn = Date.now();
        render(true);
      }
    },
  });
  shown.end(outcome.stopped);
  await render();
  if (outcome.already > 0) {
    notes.push(
      outcome.already === 1 ? '1 file was already listed.' : n(outcome.already) + ' files were already listed.',
    );
  }
  if (outcome.stopped && generation === mine + 1) {
    notes.push(stoppedNote(l, outcome));
  }
  await showSummary(notes.join(' '));
  // What this batch did, not the whole list again.
  const did = summaryParts(batchCounts(before, countsNow(l))).map((part) => sentence(part.text) + '.');
  // A batch stopped says so in its note, not "Done".
  announce.textContent = [...(outcome.stopped ? [] : ['Done:']), ...did, ...notes].join(' ');
  // The first result stays in view once the bar has gone and the summary has grown.
  const first = results.firstElementChild;
  if (first && generation === mine && first.getBoundingClientRect().top > window.innerHeight) {
    first.scrollIntoView({ block: 'nearest' });
  }
}

// The list's counts as they are now, apart from the list's own.
const countsNow = (l) => {
  const counts = l.counts();
  return { ...counts, groupEntries: { ...counts.groupEntries } };
};

// What a batch added to the list's counts, from the counts before it and after.
function batchCounts(before, after) {
  const added = {};
  for (const [key, value] of Object.entries(after)) {
    added[key] = typeof value === 'number' ? value - before[key] : value;
  }
  added.groupEntries = {};
  for (const [key, value] of Object.entries(after.groupEntries)) {
    added.groupEntries[key] = value - (before.groupEntries[key] || 0);
  }
  added.lostUncertain = after.lostUncertain && !before.lostUncertain;
  return added;
}

// The files of a drop; each folder that cannot be read from it is a row, and a note of `notes`.
async function filesDropped(l, taken, notes) {
  const dropped = await filesOfDrop(taken);
  for (const folder of dropped.unreadable) {
    l.addNotice(
      folder,
      'This folder cannot be read from a drop here: choose it with "Choose a folder" instead.',
      'folder',
    );
  }
  if (dropped.unreadable.length > 0) {
    notes.push('A dropped folder could not be read: choose it with "Choose a folder".');
  }
  return dropped.files;
}

// What a Stop left unread, said on the first page: the pack it landed in, and every file after
// it, by name (in a row of its own when there are more than the summary names).
function stoppedNote(l, outcome) {
  const unread = outcome.unread;
  const named = someOf(unread.slice(0, namedUnread), unread.length);
  const words = ['Stopped: what was converted before stays listed.'];
  if (outcome.inPack) {
    words.push(outcome.inPack);
  }
  if (unread.length > 0) {
    words.push((unread.length === 1 ? '1 file was' : n(unread.length) + ' files were') + ' not read: ' + named + '.');
  }
  // What to do: choose again what was not read whole.
  const again = unread.length + (outcome.inPack ? 1 : 0);
  if (again > 0) {
    words.push(again === 1 ? 'Choose it again to read on.' : 'Choose them again to read on.');
  }
  if (unread.length > namedUnread) {
    l.addNotice('Not read', 'Stop was pressed before these files were read: ' + unread.join(', ') + '.', 'stopped');
  }
  return words.join(' ');
}

// Where the converter cannot be made (a browser without WebAssembly, as in a locked-down mode),
// what the page says instead of listing files, whenever files are given.
const cannotRunText = 'This browser cannot run the converter (it needs WebAssembly).';
let cannotRun = false;

// Batches given and not yet done; the page is "busy" while there are any.
let pending = 0;
function enqueue(items) {
  pending++;
  document.body.classList.add('busy');
  queue = queue
    .then(() => addBatch(items))
    .catch((error) => {
      if (cannotRun) {
        // Nothing was read: the words that say why stay.
        summary.textContent = cannotRunText;
        return;
      }
      console.error('A batch failed: ' + error + (error && error.stack ? '\n' + error.stack : ''));
      summary.textContent =
        'Something went wrong while these files were read, so not all of them are listed. ' +
        'Choose them again; other files still convert.';
    })
    .then(() => {
      pending--;
      document.body.classList.toggle('busy', pending > 0);
    });
  return queue;
}

for (const input of [fileInput, folderInput]) {
  input.addEventListener('change', () => {
    // Taken at once and the input cleared, so that choosing the same file again is noticed.
    const items = filesOfInput(input.files, input === folderInput);
    input.value = '';
    if (items.length > 0) {
      enqueue(items);
    }
  });
}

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
  // Folders must be taken while the event is handled; read after.
  enqueue(entriesOfDrop(event.dataTransfer));
});

// A row's link gets its file only when it is about to be used: making thousands at once
// costs a browser far more than converting the levels. One listener, on the list, serves
// every row and every way of using a link (a click, the keyboard, a menu, a hover).
// (The list's own, once it is made.)
let entriesNow = () => [];
function prepareLink(event) {
  const link = event.target.closest && event.target.closest('a[data-entry]');
  if (!link || !link.href.endsWith('#')) {
    return;
  }
  // Entries are numbered in the order they were added.
  const id = Number(link.dataset.entry);
  const all = entriesNow();
  for (let lo = 0, hi = all.length - 1; lo <= hi;) {
    const mid = (lo + hi) >> 1;
    if (all[mid].id === id) {
      link.href = URL.createObjectURL(new Blob([all[mid].output], { type: 'application/octet-stream' }));
      return;
    }
    if (all[mid].id < id) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
}
for (const type of ['click', 'auxclick', 'contextmenu', 'focusin', 'pointerover']) {
  results.addEventListener(type, prepareLink);
}

// A new page starts at its first row, with focus on the list's heading, and says which rows.
async function turn(by) {
  pageIndex += by;
  announce.textContent = await render();
  heading.focus();
}
for (const pager of pagers) {
  pager.querySelector('.previous').addEventListener('click', () => turn(-1));
  pager.querySelector('.next').addEventListener('click', () => turn(1));
}
$('show-all').addEventListener('click', () => choose(null));
includeUnusual.addEventListener('change', () => showSummary());

// Stop hides itself: focus goes to the list.
cancel.addEventListener('click', () => {
  generation++;
  heading.focus();
});

clearButton.addEventListener('click', async () => {
  generation++;
  await queue;
  (await list).clear();
  pageIndex = 0;
  filter = null;
  lastNote = '';
  document.title = title;
  await render();
  announce.textContent = 'The list is cleared.';
  // The list is gone: what comes next is choosing files again.
  fileInput.focus();
});

// While "Download all" is made, the button stays focusable (a disabled one would drop focus to
// the body) and says it is not to be pressed again.
downloadAll.addEventListener('click', async () => {
  if (downloadAll.getAttribute('aria-disabled') === 'true') {
    return;
  }
  const l = await list;
  const mine = generation;
  const files = l.forDownload(includeUnusual.checked);
  const shown = progressOf();
  downloadAll.setAttribute('aria-disabled', 'true');
  const zip = await makeZip(files, {
    pause: slicePause(),
    shouldStop: () => generation !== mine,
    onProgress: (done) =>
      shown.update(done, files.length, 'converted levels.zip: ' + count(done, files.length, 'files')),
  });
  shown.end(!zip);
  downloadAll.removeAttribute('aria-disabled');
  if (!zip) {
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(zip);
  link.download = 'converted levels.zip';
  document.body.append(link);
  link.click();
  link.remove();
  const levels = l.downloadLevels(includeUnusual.checked);
  const others = files.length - levels;
  announce.textContent =
    'Saved converted levels.zip: ' +
    [levels > 0 && plural(levels, 'level', 'levels'), others > 0 && plural(others, 'other file', 'other files')]
      .filter(Boolean)
      .join(' and ') +
    '. Unpack it before you send its levels to the calculator.';
  // The browser has the file once the click is handled; the URL is let go a little later.
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
});

ready.then(
  () => document.body.classList.add('ready'),
  () => {
    cannotRun = true;
    summary.textContent = cannotRunText;
  },
);
