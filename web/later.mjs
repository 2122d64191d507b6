// What only files given to the page need: the converter over the module, the list and its
// packs (with the workers' script), the zip writer, the words of outcomes. The page's own script
// imports it from here; the page's build carries it inert, as text the engine does not parse,
// and `takeUp` runs it when the first file comes (build-page.js), so that the first load neither
// parses nor runs it.
export { converterOver } from './converter.mjs';
export { create as createList } from './list.mjs';
export { makeZip } from './zip/writer.mjs';
export { portableFileName } from './zip/names.mjs';
export { category, countText, downloadLabel, plural, summaryParts } from './outcomes.mjs';
export { slicePause } from './slices.mjs';

/// Makes what is above ready to use: imported as a module, it is already.
export function takeUp() {}
