// A pack's rows: what the pack reader yields, each member converted and placed, in the list
// and in "Download all", under a folder named after the pack (and each pack in it), so that two
// packs never merge.
import { readPack, resultKind, reasons, packStatus } from '../pack-in.mjs';
import { roomFor, placesIn } from '../zip/plan.mjs';
import { andThen } from '../zip/source.mjs';

/**
 * One row of a pack for the list: as shown, the member's own file name, and what became of it
 * (the converter's result, with its place in "Download all", or a refusal of the pack
 * reader's), and the files the pack's table names, where it has one.
 * @typedef {{ shown: string, name: string, result: object, total: number | null }} PackRow
 */

/**
 * What the reading of a pack came to (pack-in.mjs's PackSummary), with the levels converted:
 * in all, and in the pack its notice is about.
 * @typedef {import('../pack-in.mjs').PackSummary & { levels: number }} PackRead
 */

// A member refused by the pack reader, as a row's result: too deep to open, or unreadable.
function refusal(code) {
  if (code === reasons.tooDeep || code === reasons.bundleTooDeep) {
    return { status: packStatus.nestedPack, reason: code, bundle: code === reasons.bundleTooDeep };
  }
  return { status: packStatus.unreadableMember, reason: code };
}

/**
 * The rows of the pack `data` (bytes or the file) named `name` in `folder`, each member's
 * bytes converted by `converter` (converter.mjs) at once, here or by the pack reader's workers,
 * which convert them as this would: steps (pack-in.mjs's `Steps`) that give each `PackRow`, and
 * at the end a `PackRead`. `shouldStop()` is asked between slices of work.
 * @returns {import('../pack-in.mjs').Steps<PackRow, PackRead>}
 */
function rowsOfPack(data, name, folder, converter, shouldStop) {
  const { status } = converter.names;
  const extensions = converter.kinds.map((kind) => kind.extension);
  const place = placesIn(name, folder);
  const display = folder + name;
  // Levels converted, by the pack inside the pack they are in ("" for none).
  const levelsIn = new Map();
  let levels = 0;
  const workers = converter.compiled ? { compiled: converter.compiled, name, folder } : undefined;
  const reading = readPack(data, { shouldStop, workers });
  const rowOf = ({ path, trail, total, result }) => {
    const { name: own, zipFolder } = place(path, trail);
    const row =
      result.kind === resultKind.converted
        ? result.converted
        : result.kind === resultKind.bytes
          ? converter.convertBytes(result.bytes, roomFor(extensions, zipFolder, own))
          : refusal(result.code);
    if (row.status === status.level) {
      levels++;
      levelsIn.set(trail[0] ?? '', (levelsIn.get(trail[0] ?? '') ?? 0) + 1);
    }
    // Joined with +, which keeps the parts rather than a copy of them all for each member.
    let shown = display;
    for (const part of trail) {
      shown = shown + ' › ' + part;
    }
    return { shown: shown + ' › ' + path, name: own, result: row, total };
  };
  const endOf = (summary) => {
    const read = { ...summary, levels };
    if (read.notice && read.notice.rows !== undefined) {
      read.notice = {
        ...read.notice,
        levels: read.notice.trail.length ? (levelsIn.get(read.notice.trail[0]) ?? 0) : levels,
      };
    }
    return read;
  };
  return {
    next: () =>
      andThen(reading.next(), (found) =>
        found.done ? { done: true, value: endOf(found.value) } : { done: false, value: rowOf(found.value) },
      ),
  };
}

export { rowsOfPack };
