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

// The entries of a drop, which must be taken while the drop event is handled.
function entriesOfDrop(dataTransfer) {
  const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === 'file');
  const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
  if (entries.length === 0 || entries.some((entry) => !entry)) {
    return { files: Array.from(dataTransfer.files) };
  }
  if (!entries.some((entry) => entry.isDirectory)) {
    return { files: Array.from(dataTransfer.files) };
  }
  return { entries };
}

// What a drop holds, folders read with all their subfolders: [{ file, folder }], in path
// order within each folder; and the folders that could not be read.
async function filesOfDrop(taken) {
  if (taken.files) {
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
        // Chromium reads no dropped folder into a page opened from disk (file://).
        unreadable.push(entry.fullPath.replace(/^\//, ''));
        return;
      }
      children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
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
