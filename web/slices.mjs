// What every part of the page that works in slices shares: how long a slice lasts, how the
// browser is given a moment to draw between slices, how much is read at once, and the small
// helpers of their words and bytes.

/// How long the page works between two moments it gives the browser to draw, in ms.
const sliceMs = 12;

/// How much of a file or a pack member is read, or inflated whole, at once: a level with room
/// to spare, and far more than a level needs.
const pieceBytes = 64 * 1024;

/// Gives the browser a moment to draw between slices of long work: a task of its own, without
/// the clamping of nested timers.
function yieldToBrowser() {
  if (typeof scheduler !== 'undefined' && scheduler.yield) {
    return scheduler.yield();
  }
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      // An open port would keep Node's tests alive.
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/// "1 level", "2,000 levels".
const plural = (count, one, many) => count.toLocaleString('en') + ' ' + (count === 1 ? one : many);

/// The text of `bytes` where every byte is ASCII, else null. Most names are short and ASCII:
/// read byte by byte, they cost far less than a decoder's call.
function asciiText(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] >= 0x80) {
      return null;
    }
    text += String.fromCharCode(bytes[i]);
  }
  return text;
}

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

export { sliceMs, pieceBytes, yieldToBrowser, plural, asciiText, concat };
