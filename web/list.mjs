// The list the page shows: its model (list/model.mjs), which keeps the entries, counts and
// "Download all", and the batches of files read into it (list/batch.mjs). The page asks it and
// shows what it says; nothing here calls the page back but through the `control` a batch is
// given.
import { ListModel } from './list/model.mjs';
import { addFiles } from './list/batch.mjs';
import { outputName } from './zip/plan.mjs';

/**
 * The list over a converter (converter.mjs): the model's questions, each a function of its own
 * so that the page may hand one on, and `addFiles(items, control)` to read a batch into it.
 */
function create(converter) {
  const model = new ListModel(converter);
  return {
    addFiles: (items, control) => addFiles(model, converter, items, control),
    addNotice: (display, text, kind) => model.addNotice(display, text, kind),
    summary: () => model.summary(),
    summaryParts: () => model.summaryParts(),
    forDownload: (includeUnusual) => model.forDownload(includeUnusual),
    downloadCount: (includeUnusual) => model.downloadCount(includeUnusual),
    downloadLevels: (includeUnusual) => model.downloadLevels(includeUnusual),
    clear: () => model.clear(),
    counts: () => model.counts(),
    entries: () => model.entries(),
    rowsOf: (part) => model.rowsOf(part),
    clashes: (entry) => model.clashes(entry),
    clashingWith: (entry, max) => model.clashingWith(entry, max),
    revision: () => model.revision(),
    // A calculator name no level on the list has, for one that would replace another.
    freeName: () => converter.freeName(model.calculatorNames()),
    rename: (entry, name) => rename(model, converter, entry, name),
  };
}

// Gives a converted level (`entry`) the calculator name `name`, as a player typed it (the
// module says which texts are one): its row and "Download all" then hold it converted under
// that name. Returns false for a name that is not one.
function rename(model, converter, entry, name) {
  // The converted file is read back into its input's kind under the name, and converted again:
  // the conversion reads only the level and its name, so this is the input converted under it.
  const back = converter.convertRenamed(entry.output, name);
  const renamed = back && converter.convertRenamed(back.output, name, entry.headerRoom);
  if (!renamed) {
    return false;
  }
  model.rename(entry, renamed);
  return true;
}

export { create, outputName };
