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
  const input = JSON.stringify(
    entries.map((e) => ({
      name: e.name,
      stored: !!e.stored,
      bytes: Buffer.from(e.bytes || []).toString('base64'),
    })),
  );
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
  return new Uint8Array(
    execFileSync(python, ['-c', script, Buffer.from(head).toString('base64')], { maxBuffer: 1 << 30 }),
  );
}

// An archive written as a stream, to an output that cannot seek back: every member's sizes
// follow its data in a data descriptor; with `zip64`, zip64 extra fields and descriptors too. A
// member is deflated unless `stored`.
function makeStreamedZip(entries, { zip64 = false } = {}) {
  const script = `
import base64, io, json, sys, zipfile
class Stream(io.RawIOBase):
    def __init__(self):
        self.parts = []
    def writable(self):
        return True
    def write(self, b):
        self.parts.append(bytes(b))
        return len(b)
out = Stream()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for e in json.load(sys.stdin):
        info = zipfile.ZipInfo(e["name"], (2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_STORED if e["stored"] else zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=${zip64 ? 'True' : 'False'}) as f:
            f.write(base64.b64decode(e["bytes"]))
sys.stdout.buffer.write(b"".join(out.parts))
`;
  const input = JSON.stringify(
    entries.map((e) => ({ name: e.name, bytes: Buffer.from(e.bytes || []).toString('base64'), stored: !!e.stored })),
  );
  return new Uint8Array(execFileSync(python, ['-c', script], { input, maxBuffer: 1 << 30 }));
}

// What `make(dir, archive)` returns, run in a folder of its own that holds the files `entries`
// ([{ name, bytes }]) under `dir/in`, for a tool to make `archive` of; null where the tool is
// not installed.
function withFiles(entries, make) {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-tool-'));
  try {
    for (const e of entries) {
      fs.mkdirSync(path.dirname(path.join(dir, 'in', e.name)), { recursive: true });
      fs.writeFileSync(path.join(dir, 'in', e.name), Buffer.from(e.bytes));
    }
    const archive = path.join(dir, 'pack.zip');
    return make(dir, archive, () => new Uint8Array(fs.readFileSync(archive)));
  } catch (error) {
    if (error.code === 'ENOENT') {
      return null;
    }
    throw error;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// An archive made by Info-ZIP's zip: of the files `entries` ([{ name, bytes }]) with its
// `options` (['-fz'] forces zip64 records), or, with `stdin`, of one file read from standard
// input, as \`cat level | zip pack.zip -\` makes it. Null where zip is not installed.
function makeInfoZip(entries, { options = [], stdin = false } = {}) {
  return withFiles(stdin ? [] : entries, (dir, archive, made) => {
    if (stdin) {
      execFileSync('zip', ['-q', ...options, archive, '-'], { input: Buffer.from(entries[0].bytes), cwd: dir });
    } else {
      execFileSync('zip', ['-q', '-r', ...options, archive, ...entries.map((e) => e.name)], { cwd: dir + '/in' });
    }
    return made();
  });
}

// An archive made by 7-Zip of the files `entries` ([{ name, bytes }]), packed with `method`
// (Deflate, Deflate64, BZip2, LZMA, PPMd), and what 7-Zip's own test says of it ({ zip,
// tested }, `tested` true where every member reads back); null where 7z is not installed.
function make7z(entries, method) {
  return withFiles(entries, (dir, archive, made) => {
    execFileSync('7z', ['a', '-tzip', `-mm=${method}`, archive, ...entries.map((e) => e.name)], { cwd: dir + '/in' });
    const test = execFileSync('7z', ['t', archive], { encoding: 'utf8' });
    return { zip: made(), tested: /Everything is Ok/.test(test) };
  });
}

// Every entry of an archive, each CRC checked: [{ name, bytes, time }] (`time` as [year, month,
// day, hour, minute, second]); throws if one is bad, or if Info-ZIP's unzip or bsdtar, each
// extracting the archive, makes other files of it, by name or by bytes.
function readZip(bytes) {
  const script = `
import base64, io, json, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
bad = z.testzip()
if bad is not None:
    sys.exit("bad CRC: " + bad)
json.dump([{"name": i.filename, "bytes": base64.b64encode(z.read(i)).decode(), "time": list(i.date_time)} for i in z.infolist()], sys.stdout)
`;
  const out = execFileSync(python, ['-c', script], { input: Buffer.from(bytes), maxBuffer: 1 << 30 });
  const entries = JSON.parse(out).map((e) => ({
    name: e.name,
    bytes: new Uint8Array(Buffer.from(e.bytes, 'base64')),
    time: e.time,
  }));
  extractsAs(bytes, entries);
  return entries;
}

// Throws unless Info-ZIP's unzip and bsdtar each extract `bytes` to the files `entries`
// ([{ name, bytes }]), names and bytes alike.
function extractsAs(bytes, entries) {
  const expected = [...entries].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const extracted = extractZip(bytes);
  for (const tool of ['unzip', 'bsdtar']) {
    const got = extracted[tool];
    const wrong = expected.findIndex(
      (e, i) => !got[i] || got[i].name !== e.name || !Buffer.from(got[i].bytes).equals(Buffer.from(e.bytes)),
    );
    if (wrong >= 0 || got.length !== expected.length) {
      const at = wrong >= 0 ? wrong : expected.length;
      throw new Error(
        `${tool} extracts ${got[at]?.name ?? 'nothing'} where zipfile reads ${expected[at]?.name ?? 'nothing'}`,
      );
    }
  }
}

// What Python's zipfile makes of each entry of an archive's table: [{ name, bytes }] for an
// entry it reads whole (its CRC-32 checked), [{ name, error }] for one it cannot; throws where
// it cannot open the archive at all.
function readEach(bytes) {
  const script = `
import base64, io, json, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
out = []
for i in z.infolist():
    try:
        out.append({"name": i.filename, "bytes": base64.b64encode(z.read(i)).decode()})
    except Exception as e:
        out.append({"name": i.filename, "error": type(e).__name__})
json.dump(out, sys.stdout)
`;
  const out = execFileSync(python, ['-c', script], { input: Buffer.from(bytes), maxBuffer: 1 << 30 });
  return JSON.parse(out).map((e) =>
    e.error
      ? { name: e.name, error: e.error }
      : { name: e.name, bytes: new Uint8Array(Buffer.from(e.bytes, 'base64')) },
  );
}

// Every file an archive extracts to with Info-ZIP's unzip and with bsdtar (libarchive), each
// extracting it on its own: { unzip, bsdtar }, each [{ name, bytes }] in name order, names as
// the extracted files' paths (UTF-8). Throws where a tool fails.
function extractZip(bytes) {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostrane-extract-'));
  const env = { ...process.env, LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8' };
  const files = (root) =>
    fs
      .readdirSync(root, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => path.relative(root, path.join(e.parentPath ?? e.path, e.name)))
      .sort()
      .map((name) => ({ name, bytes: new Uint8Array(fs.readFileSync(path.join(root, name))) }));
  try {
    const archive = path.join(dir, 'all.zip');
    fs.writeFileSync(archive, bytes);
    fs.mkdirSync(path.join(dir, 'unzip'));
    fs.mkdirSync(path.join(dir, 'bsdtar'));
    execFileSync('unzip', ['-q', archive, '-d', path.join(dir, 'unzip')], { env, maxBuffer: 1 << 30 });
    execFileSync('bsdtar', ['-xf', archive, '-C', path.join(dir, 'bsdtar')], { env, maxBuffer: 1 << 30 });
    return { unzip: files(path.join(dir, 'unzip')), bsdtar: files(path.join(dir, 'bsdtar')) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { makeZip, makeBomb, makeStreamedZip, makeInfoZip, make7z, readZip, readEach, extractZip };
