// A zip archive written: fflate's streaming writer, as a Blob of parts (never one copied buffer),
// a slice at a time so the page keeps drawing.
import { Zip } from 'fflate';
import { sliceMs, yieldToBrowser } from '../slices.mjs';
import { crc32 } from './crc32.mjs';
import { UniqueNames } from './names.mjs';

// The archive of `files` ([{ path, bytes, time, crc }], `time` when each was converted, `crc`
// its CRC-32 where already found) as a Blob, stored (a level does not compress to speak of),
// under unique, portable paths. Works in slices of about one slice and stops, resolving to null,
// once `shouldStop()` says so; `onProgress(done)` follows it.
async function makeZip(files, { shouldStop = () => false, onProgress = () => {} } = {}) {
  const names = new UniqueNames();
  // The writer's many small pieces gathered into parts of about a megabyte: a Blob of a
  // hundred thousand parts takes the browser far longer to make than one of a hundred.
  const parts = [];
  const partBytes = 1024 * 1024;
  let part = new Uint8Array(partBytes);
  let used = 0;
  let failure = null;
  const zip = new Zip((error, chunk) => {
    if (error) {
      failure = error;
      return;
    }
    if (used + chunk.length > partBytes) {
      parts.push(part.subarray(0, used));
      part = new Uint8Array(Math.max(partBytes, chunk.length));
      used = 0;
    }
    part.set(chunk, used);
    used += chunk.length;
  });
  let sliceStart = Date.now();
  for (let i = 0; i < files.length; i++) {
    const { path, bytes, time, crc } = files[i];
    // A stored member whole, as fflate takes any input file: its checksum the one the list found
    // when it was converted (else found here, eight bytes at a step rather than by fflate's
    // pass-through, which takes a byte at a step); its time the moment it was converted, as the
    // player's own clock tells it.
    const entry = {
      filename: names.add(path),
      size: bytes.length,
      crc: crc ?? crc32(bytes),
      compression: 0,
      mtime: time ?? Date.now(),
    };
    zip.add(entry);
    entry.ondata(null, bytes, true);
    if (Date.now() - sliceStart > sliceMs) {
      onProgress(i + 1);
      await yieldToBrowser();
      if (shouldStop()) {
        return null;
      }
      sliceStart = Date.now();
    }
  }
  zip.end();
  if (failure) {
    throw failure;
  }
  parts.push(part.subarray(0, used));
  onProgress(files.length);
  return new Blob(parts, { type: 'application/zip' });
}

// A file name alone (a row's download) made portable the same way.

export { makeZip };
