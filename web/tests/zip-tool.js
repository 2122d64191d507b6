// Zip archives made and read by Python's zipfile, a reader and writer independent of the
// page's own zip library.
'use strict';
const { execFileSync } = require('node:child_process');

const python = process.env.PYTHON || 'python3';

// An archive of `entries` ([{ name, bytes, stored }], a name ending in "/" a directory).
function makeZip(entries) {
  const script = `
import base64, io, json, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    for e in json.load(sys.stdin):
        method = zipfile.ZIP_STORED if e["stored"] else zipfile.ZIP_DEFLATED
        z.writestr(zipfile.ZipInfo(e["name"], (2020, 1, 1, 0, 0, 0)), base64.b64decode(e["bytes"]), method)
sys.stdout.buffer.write(out.getvalue())
`;
  const input = JSON.stringify(entries.map((e) => ({
    name: e.name, stored: !!e.stored, bytes: Buffer.from(e.bytes || []).toString('base64'),
  })));
  return new Uint8Array(execFileSync(python, ['-c', script], { input, maxBuffer: 1 << 30 }));
}

// An archive whose one member `name` is `repeat` bytes of `fill` after `head`, deflated.
function makeBomb(name, head, fill, repeat) {
  const script = `
import base64, io, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo("${name}", (2020, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w") as f:
        f.write(base64.b64decode(sys.argv[1]))
        block = bytes([${fill}]) * (1 << 20)
        for _ in range(${repeat} >> 20):
            f.write(block)
sys.stdout.buffer.write(out.getvalue())
`;
  return new Uint8Array(execFileSync(python, ['-c', script, Buffer.from(head).toString('base64')],
    { maxBuffer: 1 << 30 }));
}

// Every entry of an archive, each CRC checked: [{ name, bytes }]; throws if one is bad.
function readZip(bytes) {
  const script = `
import base64, io, json, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
bad = z.testzip()
if bad is not None:
    sys.exit("bad CRC: " + bad)
json.dump([{"name": i.filename, "bytes": base64.b64encode(z.read(i)).decode()} for i in z.infolist()], sys.stdout)
`;
  const out = execFileSync(python, ['-c', script], { input: Buffer.from(bytes), maxBuffer: 1 << 30 });
  return JSON.parse(out).map((e) => ({ name: e.name, bytes: new Uint8Array(Buffer.from(e.bytes, 'base64')) }));
}

module.exports = { makeZip, makeBomb, readZip };
