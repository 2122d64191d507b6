// The CRC-32 every zip member carries (the one zlib and PNG use), eight bytes at a step: eight
// tables, each the one before it advanced by a byte. Packs and "Download all" run it over every
// byte of tens of thousands of levels, where a byte at a step takes three times as long.
// Made at the first CRC, not as the page loads: they cost its first load more than they take
// to make when first needed.
let crcTables = null;
function makeTables() {
  const tables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    tables[n] = c;
  }
  for (let n = 0; n < 256; n++) {
    for (let t = 1; t < 8; t++) {
      const before = tables[(t - 1) * 256 + n];
      tables[t * 256 + n] = (before >>> 8) ^ tables[before & 0xff];
    }
  }
  return tables;
}

/// The CRC-32 of `bytes`, as an unsigned number.
// `before` is the CRC of the bytes that came before these, for a CRC taken piece by piece.
function crc32(bytes, before = 0) {
  const t = (crcTables ??= makeTables());
  let c = before ^ -1;
  let i = 0;
  for (const whole = bytes.length - 7; i < whole; i += 8) {
    const low = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
    c =
      t[1792 + (low & 0xff)] ^
      t[1536 + ((low >>> 8) & 0xff)] ^
      t[1280 + ((low >>> 16) & 0xff)] ^
      t[1024 + (low >>> 24)] ^
      t[768 + bytes[i + 4]] ^
      t[512 + bytes[i + 5]] ^
      t[256 + bytes[i + 6]] ^
      t[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) {
    c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ -1) >>> 0;
}

export { crc32 };
