'use strict';
// Inputs and files that change while blakekit/files hashes them. hash() of memory the caller
// transfers away or resizes meanwhile rejects with code InputChanged unless it had settled before
// the change: a digest is of the bytes the view held at the call or there is none. A file that
// grows or shrinks under the parallel addon is read again to its end, as b2sum and b3sum would.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');

const blakekit = require('..');
const { hash } = require('blakekit/files');
const { untilIdle } = require('./support/files-watch.js');

const MiB = 1 << 20;
const root = path.join(__dirname, '..');
const ALGORITHMS = ['blake3', 'blake2b', 'blake2bp', 'blake2s', 'blake2sp'];
// Large enough that the hash is still running at the later moments: BLAKE3 goes over all cores,
// the others are copied to one worker 4 MiB at a time.
const SIZES = { blake3: 64 * MiB, blake2b: 12 * MiB, blake2bp: 12 * MiB, blake2s: 12 * MiB, blake2sp: 12 * MiB };

const resizable = (() => {
  try {
    return new ArrayBuffer(1, { maxByteLength: 2 }).resizable === true;
  } catch {
    return false;
  }
})();

// A random block over and over (random bytes everywhere would make the copies the test's cost).
const block = crypto.randomBytes(MiB + 7);
function filled(buffer, size) {
  const bytes = new Uint8Array(buffer, 0, size);
  for (let at = 0; at < size; at += block.length) bytes.set(block.subarray(0, Math.min(block.length, size - at)), at);
  return buffer;
}

// Each way a caller takes its memory from under a hash: a fresh input of `size` bytes (the
// block's) and the change. `changes` false: the view's bytes stay as they were.
const ways = [
  ['transfer(), the new owner writing', { skip: typeof ArrayBuffer.prototype.transfer !== 'function' }, (size) => {
    const buffer = filled(new ArrayBuffer(size), size);
    return { view: new Uint8Array(buffer), change: () => new Uint8Array(buffer.transfer()).fill(0x55) };
  }],
  ['structuredClone with transfer, a DataView, the new owner writing', {}, (size) => {
    const buffer = filled(new ArrayBuffer(size), size);
    return { view: new DataView(buffer), change: () => new Uint8Array(structuredClone(buffer, { transfer: [buffer] })).fill(0x55) };
  }],
  ['postMessage with transfer, a Float64Array', {}, (size) => {
    const buffer = filled(new ArrayBuffer(size), size);
    return {
      view: new Float64Array(buffer),
      change: () => {
        const { port1, port2 } = new MessageChannel();
        port1.postMessage(buffer, [buffer]);
        port1.close();
        port2.close();
      },
    };
  }],
  ['a resizable one shrunk, a view of fixed length', { skip: !resizable }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: size }), size);
    return { view: new Uint8Array(buffer, 0, size), change: () => buffer.resize(size / 2) };
  }],
  ['a resizable one shrunk, a length-tracking view at an offset', { skip: !resizable }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: size }), size);
    return { view: new Uint8Array(buffer, 8), change: () => buffer.resize(size - 4096) };
  }],
  ['a resizable one grown, a length-tracking view', { skip: !resizable }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: 2 * size }), size);
    return { view: new Uint8Array(buffer), change: () => buffer.resize(size + 1) };
  }],
  ['a resizable one grown, a view of fixed length', { skip: !resizable, changes: false }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: 2 * size }), size);
    return { view: new Uint8Array(buffer, 0, size), change: () => buffer.resize(2 * size) };
  }],
];

// When the change comes, after the call.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const moments = [
  ['at once', null],
  ['after a microtask', () => Promise.resolve()],
  ['at setImmediate', () => new Promise(setImmediate)],
  ...[1, 2, 3, 5, 8, 13, 20].map((ms) => [`after ${ms} ms`, () => sleep(ms)]),
];

const bytesOf = (view) => Buffer.from(view.buffer, view.byteOffset, view.byteLength);

test('hash() of memory transferred or resized while it hashes: the digest of the bytes at the call if it settled first, else InputChanged', { timeout: 300_000 }, async (t) => {
  for (const algorithm of ALGORITHMS) {
    const size = SIZES[algorithm];
    const expected = blakekit[algorithm](Buffer.from(filled(new ArrayBuffer(size), size))).toString('hex');
    const offsetExpected = blakekit[algorithm](Buffer.from(filled(new ArrayBuffer(size), size), 8)).toString('hex');
    for (const [way, { skip = false, changes = true }, make] of ways) {
      await t.test(`${algorithm}: ${way}`, { skip }, async () => {
        for (const [moment, wait] of moments) {
          const { view, change } = make(size);
          const digestAtCall = view.byteOffset === 0 ? expected : offsetExpected;
          assert.equal(blakekit[algorithm](bytesOf(view)).toString('hex'), digestAtCall);
          let settled = false;
          const outcome = hash(view, { algorithm }).then(
            (digest) => ({ digest: digest.toString('hex') }),
            (error) => ({ error }),
          );
          outcome.then(() => {
            settled = true;
          });
          if (wait !== null) await wait();
          const settledFirst = settled;
          change();
          const { digest, error } = await outcome;
          if (settledFirst || !changes) {
            assert.equal(error, undefined, `${moment}: ${error?.stack}`);
            assert.equal(digest, digestAtCall, moment);
          } else {
            assert.equal(digest, undefined, `${moment}: resolved with ${digest === digestAtCall ? 'the digest at the call' : 'another digest'} after the change`);
            assert.ok(error instanceof Error, moment);
            assert.equal(error.code, 'InputChanged', `${moment}: ${error.stack}`);
            assert.match(error.message, /transferred|length|taken away/, moment);
          }
        }
      });
    }
  }
  // Work given up on leaves the pool free, and later hashes right.
  await untilIdle();
  const after = Buffer.from(filled(new ArrayBuffer(12 * MiB), 12 * MiB));
  for (const algorithm of ALGORITHMS) assert.deepEqual(await hash(after, { algorithm }), blakekit[algorithm](after), algorithm);
});

// In a child whose parallel addon finds each file changed under it (test/support/files-changing-
// file.js): the worker reads such a file again, from its start to its end, and gives the digest of
// what it read, which is what the file holds once the child is done.
const withAddon = require('../lib/native/load.js').loadParallelAddon() !== null;
test('a large BLAKE3 file that grows or shrinks while the parallel addon reads it is read again to its end', { skip: (!withAddon || !fs.existsSync('/proc/self/fd')) && 'needs the parallel addon and /proc', timeout: 60_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-files-changed-'));
  try {
    const key = Buffer.alloc(32, 3);
    const cases = [
      // file name, size, options, through hashFile or hashFiles (which leaves it to the pool)
      ['grows-within-a-chunk.bin', 3 * MiB, {}, 'hashFile'],
      ['grows-past-chunks.bin', 9 * MiB + 1, { key }, 'hashFile'],
      ['shrinks.bin', 9 * MiB, { deriveKey: 'blakekit files test' }, 'hashFile'],
      ['grows-listed.bin', 5 * MiB, {}, 'hashFiles'],
      ['steady.bin', 3 * MiB, {}, 'hashFile'],
    ];
    for (const [name, size] of cases) fs.writeFileSync(path.join(dir, name), Buffer.alloc(size).fill(block));
    const source = `
      const files = require(require('node:path').join(process.argv[1], 'files.js'));
      const cases = JSON.parse(process.argv[2]);
      (async () => {
        const digests = {};
        for (const [file, , options, way] of cases) {
          if (options.key) options.key = Buffer.from(options.key);
          try {
            if (way === 'hashFile') digests[file] = (await files.hashFile(file, options)).toString('hex');
            else for await (const { digest, error } of files.hashFiles([file], options)) digests[file] = digest ? digest.toString('hex') : error.code;
          } catch (error) {
            digests[file] = error.code;
          }
        }
        process.stdout.write(JSON.stringify(digests));
      })();`;
    const named = cases.map(([name, size, options, way]) => [path.join(dir, name), size, options, way]);
    const stdout = await new Promise((resolve, reject) => {
      const stub = path.join(__dirname, 'support', 'files-changing-file.js');
      execFile(process.execPath, ['-r', stub, '-e', source, root, JSON.stringify(named)], { timeout: 50_000 }, (error, out, err) => (error ? reject(new Error(`${error.message}\n${err}`)) : resolve(out)));
    });
    const expected = {};
    for (const [file, size, options] of named) {
      const bytes = fs.readFileSync(file);
      if (path.basename(file) !== 'steady.bin') assert.notEqual(bytes.length, size, `${file} changed`);
      let hasher = new blakekit.Blake3Hasher();
      if (options.key) hasher = blakekit.Blake3Hasher.newKeyed(key);
      if (options.deriveKey) hasher = blakekit.Blake3Hasher.newDeriveKey(options.deriveKey);
      expected[file] = hasher.update(bytes).digest();
    }
    assert.deepEqual(JSON.parse(stdout), expected);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
