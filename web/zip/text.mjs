// The names of members as their writers meant them: UTF-8 where the member says so, gives it
// beside (Info-ZIP's Unicode Path field) or the bytes are UTF-8, else the code page of MS-DOS
// and Windows' own zip tools (437).
import { extraFieldOf, unicodePathExtra, u32 } from './records.mjs';
import { crc32 } from './crc32.mjs';

// How many characters `asciiText` makes in one call: an argument for each, and a long name
// (at most 65,535 bytes) in pieces of that many.
const asciiAtOnce = 4096;
function asciiInPieces(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length; at += asciiAtOnce) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + asciiAtOnce));
  }
  return text;
}

/// The text of `bytes` where every byte is ASCII, else null. Most names are short and ASCII:
/// checked byte by byte and made in one call, they cost far less than a decoder's call, and
/// are one flat string rather than one for each character joined.
function asciiText(bytes) {
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] >= 0x80) {
      return null;
    }
  }
  return bytes.length <= asciiAtOnce ? String.fromCharCode.apply(null, bytes) : asciiInPieces(bytes);
}

// Code page 437's characters for the bytes 0x80 to 0xFF, in order.
const cp437High =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
  'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

/// The text of `bytes` in code page 437.
function cp437Text(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i++) {
    text += bytes[i] < 0x80 ? String.fromCharCode(bytes[i]) : cp437High[bytes[i] - 0x80];
  }
  return text;
}

// Marked pure, so that a bundle that only needs this module's ASCII helpers (the page's first
// script, by way of bytes.mjs) makes no decoder.
const utf8 = /* @__PURE__ */ new TextDecoder('utf-8', { fatal: true });
const utf8Lossy = /* @__PURE__ */ new TextDecoder('utf-8');

/// A member's name from its bytes and its record's `extra` fields: UTF-8 where its flag says so
/// (a byte that is not, replaced); the UTF-8 name its Unicode Path field gives for these bytes;
/// UTF-8 where the bytes are (as writers on Unix and macOS store it without the flag); else
/// code page 437.
function nameText(bytes, utf8Flag, extra) {
  const unicode = utf8Flag ? null : extraFieldOf(extra, unicodePathExtra.id);
  const u = unicodePathExtra;
  if (
    unicode &&
    unicode.length >= u.name &&
    unicode[u.version] === u.knownVersion &&
    u32(unicode, u.nameCrc) === crc32(bytes)
  ) {
    return utf8Lossy.decode(unicode.subarray(u.name));
  }
  const ascii = asciiText(bytes);
  if (ascii !== null) {
    return ascii;
  }
  try {
    return utf8.decode(bytes);
  } catch (error) {
    return utf8Flag ? utf8Lossy.decode(bytes) : cp437Text(bytes);
  }
}

export { asciiText, cp437Text, nameText };
