// A member of a pack small enough to be inflated in one step, inflated and checked against its
// size and CRC-32: the one check the pack reader (pack-in.mjs) and its workers make alike.
import { crc32 } from './zip/crc32.mjs';

/// Whether `crc` (null or undefined where nothing states one) is the CRC-32 of `bytes`.
const crcMatches = (crc, bytes) => crc === null || crc === undefined || crc32(bytes) === crc;

/// Deflated `data` inflated in one step with `inflateSync` (fflate's) into `scratch` where it
/// fits (one byte more than `size`, to catch a member that holds more than it says), else into
/// a buffer of its own: its `size` bytes, or null where it is damaged or holds more or less.
function inflateWhole(inflateSync, data, size, scratch) {
  const out = size < scratch.length ? scratch.subarray(0, size + 1) : new Uint8Array(size + 1);
  let got;
  try {
    got = inflateSync(data, { out });
  } catch (error) {
    return null;
  }
  return got.length === size ? out.subarray(0, size) : null;
}

/// A member of known `size`, stored or deflated as `data`, as its bytes once checked against its
/// size and `crc`; null where it is damaged.
function checkedMember(inflateSync, data, stored, size, crc, scratch) {
  const bytes = stored ? (data.length === size ? data : null) : inflateWhole(inflateSync, data, size, scratch);
  return bytes && crcMatches(crc, bytes) ? bytes : null;
}

export { crcMatches, inflateWhole, checkedMember };
