// Where a converted file goes in "Download all", planned once as it is converted: its path in
// the archive, and the bytes its member's header takes there, which the converter leaves free
// before the level and the writer fills.
import { portablePath, utf8Bytes } from './names.mjs';
import { localHeader } from './records.mjs';

/**
 * A converted file's place in the archive: its portable path, and the bytes its header takes
 * when it is the first under that path.
 * @typedef {{ path: string, headerRoom: number }} Place
 */

/// The input's base name with the other kind's extension: "a.83p" becomes "a.8xp"; a file
/// without a name becomes "level.8xp".
function outputName(inputName, extension) {
  const dot = inputName.lastIndexOf('.');
  const base = dot > 0 ? inputName.slice(0, dot) : inputName;
  return (base || 'level') + extension;
}

/// The place of the level converted from the file `name` to a file ending in `extension`, in
/// `zipFolder` ("" or a path ending in "/"); of a group's level `programName`, in a folder
/// named after the group.
function placeOf(zipFolder, name, extension, programName = null) {
  const path = portablePath(
    programName === null
      ? zipFolder + outputName(name, extension)
      : zipFolder + outputName(name, '') + '/' + outputName(programName, extension),
  );
  return { path, headerRoom: localHeader.size + utf8Bytes(path) };
}

/// Where the members of the pack `name` in `folder` go: `place(path, trail)`, for a member at
/// `path` in the pack inside it named by `trail`, gives its own `name` and its `zipFolder` in
/// "Download all", under a folder named after the pack (and each pack in it), so that two packs
/// never merge. Each folder's path is made once, not once for each of its members.
function placesIn(name, folder) {
  const zipFolders = new Map();
  return (path, trail) => {
    const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const inPack = path.slice(0, slash + 1);
    const key = trail.join('\u0000') + '\u0000' + inPack;
    let zipFolder = zipFolders.get(key);
    if (zipFolder === undefined) {
      const packFolders = [name, ...trail].map((pack) => outputName(pack, '') + '/').join('');
      zipFolder = folder + packFolders + inPack.replace(/\\/g, '/');
      zipFolders.set(key, zipFolder);
    }
    return { name: path.slice(slash + 1), zipFolder };
  };
}

/// Where the converter is to keep a level of the file `name`, to go in `zipFolder`
/// (`extensions[outputKind]` the extension of each kind): its place, whose header room it
/// leaves free before the level, and whose path the writer writes.
const roomFor = (extensions, zipFolder, name) => (programName, outputKind) =>
  placeOf(zipFolder, name, extensions[outputKind], programName);

export { outputName, placeOf, roomFor, placesIn };
