// Small helpers over bytes: ASCII text read without a decoder, arrays joined and compared.

/// The byte arrays one after the other, in one array.
function concat(parts) {
  if (parts.length === 1) {
    return parts[0];
  }
  const all = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

/// Whether two byte arrays hold the same bytes. A plain loop: the list compares every level it
/// converts with another of its name, and a callback a byte would cost more than converting.
// From the end: two different levels of one name share their headers and most often differ in
// the checksum, their last two bytes, where the first byte that differs is found at once.
function sameBytes(a, b) {
  if (a.length !== b.length) {
    return false;
  }
  for (let i = a.length - 1; i >= 0; i--) {
    if (a[i] !== b[i]) {
      return false;
    }
  }
  return true;
}

// The bytes of base64 `text`: the browser's own decoder where it has one.
function bytesOfBase64(text) {
  if (Uint8Array.fromBase64) {
    return Uint8Array.fromBase64(text);
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) {
    bytes[i] = binary.charCodeAt(i);
  }
  return bytes;
}

// ASCII text read without a decoder is the zip format's first need, and serves the page too.
export { asciiText } from './zip/text.mjs';
export { concat, sameBytes, bytesOfBase64 };
