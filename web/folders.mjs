// Files from a drop or a folder chooser, each with the folder path it lies in below what was
// dropped or chosen ("Levels/world 2/" for Levels/world 2/a.83p; "" for a file on its own).

// "Levels/world 2/a.83p" gives "Levels/world 2/".
function folderOf(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash + 1);
}

// Files chosen through an input; a folder chooser's (`withPaths`) with their paths, which a
// browser can be slow to give for thousands of files.
function filesOfInput(fileList, withPaths) {
  return Array.from(fileList, (file) => ({ file, folder: withPaths ? folderOf(file.webkitRelativePath || '') : '' }));
}

const fileOfEntry = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

// Every entry of a directory: a browser hands them out a batch at a time (Chromium 100), so
// it is asked until it hands out none.
async function entriesOf(directory) {
  const reader = directory.createReader();
  const all = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) {
      return all;
    }
    all.push(...batch);
  }
}

// What a drop holds, which must be taken while the drop event is handled: its file-system
// handles where the browser gives them (Chromium does, even to a page opened from disk, where its
// entries cannot be read), and its entries and files to fall back on.
function entriesOfDrop(dataTransfer) {
  const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
  const files = Array.from(dataTransfer.files);
  const handles =
    items.length > 0 && items.every((item) => typeof item.getAsFileSystemHandle === 'function')
      ? items.map((item) => item.getAsFileSystemHandle().catch(() => null))
      : null;
  const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
  if (entries.length === 0 || entries.some((entry) => !entry) || !entries.some((entry) => entry.isDirectory)) {
    return { handles, files };
  }
  return { handles, entries, files };
}

const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// The files under the handles, in path order within each folder; and the paths that could not
// be read.
async function filesOfHandles(handles) {
  const files = [];
  const unreadable = [];
  const walk = async (handle, folder) => {
    if (handle.kind === 'directory') {
      const children = [];
      try {
        for await (const child of handle.values()) {
          children.push(child);
        }
      } catch (error) {
        unreadable.push(folder + handle.name);
        return;
      }
      children.sort(byName);
      for (const child of children) {
        await walk(child, folder + handle.name + '/');
      }
    } else {
      try {
        files.push({ file: await handle.getFile(), folder });
      } catch (error) {
        unreadable.push(folder + handle.name);
      }
    }
  };
  for (const handle of handles) {
    await walk(handle, '');
  }
  return { files, unreadable };
}

// What a drop holds, folders read with all their subfolders: [{ file, folder }], in path
// order within each folder; and the folders that could not be read.
async function filesOfDrop(taken) {
  const handles = taken.handles ? await Promise.all(taken.handles) : null;
  if (handles && handles.every((handle) => handle) && handles.some((handle) => handle.kind === 'directory')) {
    return filesOfHandles(handles);
  }
  if (!taken.entries) {
    return { files: taken.files.map((file) => ({ file, folder: '' })), unreadable: [] };
  }
  const files = [];
  const unreadable = [];
  const walk = async (entry) => {
    if (entry.isDirectory) {
      let children;
      try {
        children = await entriesOf(entry);
      } catch (error) {
        // Chromium reads no dropped folder's entries into a page opened from disk (file://).
        unreadable.push(entry.fullPath.replace(/^\//, ''));
        return;
      }
      children.sort(byName);
      for (const child of children) {
        await walk(child);
      }
    } else {
      try {
        files.push({ file: await fileOfEntry(entry), folder: folderOf(entry.fullPath.replace(/^\//, '')) });
      } catch (error) {
        unreadable.push(entry.fullPath.replace(/^\//, ''));
      }
    }
  };
  for (const entry of taken.entries) {
    await walk(entry);
  }
  return { files, unreadable };
}

export { filesOfInput, entriesOfDrop, filesOfDrop };
