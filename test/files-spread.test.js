'use strict';
// BLAKE3 inputs of blakekit/files hashed on the parallel addon's threads (lib/files/spread.js):
// hashFile against b3sum, hash against the main entry, plain, keyed and derive-key, at lengths
// around a chunk, the 2 MiB step to all threads and odd counts of pieces, on the default pool and
// on one thread; hash's input forms read in place; abort of a hash in work; and the addon itself:
// every argument it refuses, every way a hash of it fails, and its use from a worker thread alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, spawn, spawnSync } = require('node:child_process');

const blakekit = require('..');
const { loadParallelAddon } = require('../lib/native/load.js');
const { onWasm } = require('./support/wasm.js');
const { heldDescriptors } = require('./support/descriptors.js');

// The files entry takes spread.js's functions when it loads: wrapped first, the calls it makes to
// the addon's hashBytes are seen here (the addon's own exports cannot be replaced).
const spread = require('../lib/files/spread.js');
const { defaultPool } = require('../lib/files/pool.js');
const addonCalls = [];
const { spreadBytes } = spread;
spread.spreadBytes = (addon, ...rest) => spreadBytes({
  hashBytes: (...args) => {
    addonCalls.push(args);
    return addon.hashBytes(...args);
  },
}, ...rest);
const listCalls = [];
const { hashSmallFiles } = spread;
spread.hashSmallFiles = (...args) => {
  listCalls.push(args[1].length);
  return hashSmallFiles(...args);
};
const { hashFile, hash, hashFiles, setPoolSize, getPoolSize } = require('blakekit/files');

const KiB = 1 << 10;
const MiB = 1 << 20;
const { SPREAD_MIN_BYTES } = spread;
const parallel = loadParallelAddon();
// Where the main addon came from: a build that has the parallel addon has it beside it.
const mainAddon = Object.keys(require.cache).find((name) => path.basename(name) === 'blakekit.node');
const noAddonReason = onWasm ? 'the WebAssembly build has no threads, and no parallel addon'
  : 'this build has no parallel addon (built against a system libblake3)';
const needAddon = parallel !== null ? {} : { skip: noAddonReason };

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-files-spread-'));
// At exit rather than in test.after, which Node 18.0.0 lacks.
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function available(command) {
  const result = spawnSync(command, ['--version'], { stdio: 'ignore' });
  return !result.error && result.status === 0;
}
const { missingTool } = require('./support/cli-tools.js');
const needB3 = available('b3sum') ? {} : { skip: missingTool('b3sum', 'b3sum is not installed (scripts/setup --test installs it)') };

// Around one chunk, the inline limit (64 KiB) and the step to all threads (2 MiB), and odd
// multiples of a piece a byte either side: the pieces are powers of two up to 512 KiB (files) or
// 1 MiB (memory), smaller for shorter inputs and more threads, so that on one thread 3 x 512 KiB + 1
// is six pieces and one byte, and 5 MiB - 1 ends in a piece one byte short.
const SIZES = [0, 1, 1023, 1024, 1025, 64 * KiB, 64 * KiB + 1, 2 * MiB - 1, 2 * MiB, 2 * MiB + 1, 3 * 512 * KiB + 1, 5 * MiB - 1];
// One input of many pieces on every thread: plain mode only, the sanitizer runs hash it too.
const LARGE = 33 * MiB + 1;
const SPREAD_SIZES = SIZES.filter((size) => size >= SPREAD_MIN_BYTES);

const KEY = crypto.randomBytes(32);
const CONTEXT = 'blakekit 2026-01-01 files spread test';
const MODES = [
  // name, the files entry's options, b3sum's flags, the main entry's digest
  ['plain', {}, [], (bytes) => blakekit.blake3(bytes)],
  ['keyed', { key: KEY }, ['--keyed'], (bytes) => blakekit.Blake3Hasher.newKeyed(KEY).update(bytes).digestBuffer()],
  ['derive-key', { deriveKey: CONTEXT }, ['--derive-key', CONTEXT], (bytes) => blakekit.Blake3Hasher.newDeriveKey(CONTEXT).update(bytes).digestBuffer()],
];
const sizesOf = (mode) => (mode === 'plain' ? [...SIZES, LARGE] : SIZES);

// Random bytes: a repeated block could hide a piece hashed twice or skipped. Files and Buffers of
// each size hold the first bytes of them.
const data = crypto.randomBytes(LARGE + 16);
const bytesOf = (size) => data.subarray(0, size);
const fileOf = (size) => path.join(dir, `${size}.bin`);
for (const size of [...SIZES, LARGE]) fs.writeFileSync(fileOf(size), bytesOf(size));

// b3sum's digests of the files of `sizes`, in one run per mode: hex by size.
function b3sum(flags, sizes) {
  const keyed = flags.includes('--keyed');
  const result = spawnSync('b3sum', [...flags, '--no-names', ...sizes.map(fileOf)], { input: keyed ? KEY : '', encoding: 'latin1', maxBuffer: 1 << 20 });
  assert.equal(result.status, 0, result.stderr);
  const lines = result.stdout.trim().split('\n');
  assert.equal(lines.length, sizes.length);
  return Object.fromEntries(sizes.map((size, i) => [size, lines[i]]));
}

const hexBySize = (sizes, digests) => Object.fromEntries(sizes.map((size, i) => [size, digests[i].toString('hex')]));

async function withPoolSize(size, fn) {
  const before = getPoolSize();
  setPoolSize(size);
  try {
    return await fn();
  } finally {
    setPoolSize(before);
  }
}

test('the parallel addon is there wherever the build made one', () => {
  if (onWasm) {
    assert.equal(parallel, null, 'the WebAssembly build has no threads, and no parallel addon');
    return;
  }
  assert.ok(mainAddon, 'the main addon is loaded');
  const built = fs.existsSync(path.join(path.dirname(mainAddon), 'blakekit_parallel.node'));
  assert.equal(parallel !== null, built, `blakekit_parallel.node beside ${mainAddon}: ${built}; loaded: ${parallel !== null}`);
});

// One file at a time: the pool then starts one worker, not one per file (each start is slow under
// valgrind), and the addon's threads are still as many as the pool's size.
async function hashFilesOneByOne(sizes, options) {
  const digests = [];
  for (const size of sizes) digests.push(await hashFile(fileOf(size), options));
  return hexBySize(sizes, digests);
}

test("hashFile and hashFiles give b3sum's digests, plain, keyed and derive-key, on the default pool and on one thread", needB3, async (t) => {
  const expected = Object.fromEntries(MODES.map(([mode, , flags]) => [mode, b3sum(flags, sizesOf(mode))]));
  const of = (mode, sizes) => Object.fromEntries(sizes.map((size) => [size, expected[mode][size]]));
  for (const [mode, options] of MODES) {
    await t.test(mode, async () => {
      assert.deepEqual(await hashFilesOneByOne(sizesOf(mode), options), expected[mode]);
      const listed = [];
      for await (const result of hashFiles(SPREAD_SIZES.map(fileOf), { ...options, concurrency: 1 })) {
        assert.equal(result.error, undefined);
        listed.push(result.digest);
      }
      assert.deepEqual(hexBySize(SPREAD_SIZES, listed), of(mode, SPREAD_SIZES), 'hashFiles');
    });
  }
  // One thread: the largest pieces, and fewer of them.
  await t.test('on one thread', () => withPoolSize(1, async () => {
    for (const [mode, options] of MODES) assert.deepEqual(await hashFilesOneByOne(SPREAD_SIZES, options), of(mode, SPREAD_SIZES), mode);
  }));
});

test("hash of a Buffer gives the main entry's digest, plain, keyed and derive-key, on the default pool and on one thread", async (t) => {
  for (const [mode, options, , reference] of MODES) {
    await t.test(mode, async () => {
      const sizes = sizesOf(mode);
      const expected = hexBySize(sizes, sizes.map((size) => reference(bytesOf(size))));
      const digests = await Promise.all(sizes.map((size) => hash(bytesOf(size), options)));
      for (const digest of digests) assert.ok(Buffer.isBuffer(digest) && digest.length === 32);
      assert.deepEqual(hexBySize(sizes, digests), expected, 'the default pool');
      const one = await withPoolSize(1, () => Promise.all(SPREAD_SIZES.map((size) => hash(bytesOf(size), options))));
      assert.deepEqual(hexBySize(SPREAD_SIZES, one), Object.fromEntries(SPREAD_SIZES.map((size) => [size, expected[size]])), 'one thread');
    });
  }
});

test('hash reads typed arrays of other element types, DataViews, views at odd offsets and shared memory as their bytes', async (t) => {
  const shared = new Uint8Array(new SharedArrayBuffer(5 * MiB + 16));
  shared.set(data.subarray(0, shared.length));
  const plainCopy = () => new Uint8Array(data.subarray(0, 5 * MiB + 16)).buffer;
  const forms = [
    // what, the view, the same bytes as a Buffer
    ['a Uint16Array', () => new Uint16Array(plainCopy(), 2, MiB + 1)],
    ['a Float64Array', () => new Float64Array(plainCopy(), 8, (3 * 512 * KiB) / 8 + 1)],
    ['a DataView at an odd offset', () => new DataView(plainCopy(), 3, 2 * MiB + 1)],
    ['a Uint8Array at an odd byteOffset', () => new Uint8Array(plainCopy(), 5, 5 * MiB - 1)],
    ['a Buffer at an odd byteOffset', () => data.subarray(7, 7 + 64 * KiB + 1)],
    ['a Uint8Array of a SharedArrayBuffer at an odd offset', () => shared.subarray(9, 9 + 2 * MiB + 1)],
    ['a DataView of a SharedArrayBuffer', () => new DataView(shared.buffer, 1, 3 * 512 * KiB + 1)],
    ['an Int32Array of a SharedArrayBuffer', () => new Int32Array(shared.buffer, 4, MiB)],
  ];
  if (typeof Float16Array === 'function') forms.push(['a Float16Array', () => new Float16Array(plainCopy(), 2, MiB + 1)]);
  for (const [what, make] of forms) {
    await t.test(what, async () => {
      const view = make();
      const same = Buffer.from(view.buffer, view.byteOffset, view.byteLength);
      for (const [mode, options, , reference] of MODES) {
        assert.equal((await hash(view, options)).toString('hex'), reference(same).toString('hex'), mode);
      }
    });
  }
});

test("hash hands BLAKE3 inputs over 64 KiB to the addon in place: one thread below 2 MiB, the pool's size from there", needAddon, async () => {
  const key = Buffer.alloc(32, 1);
  const cases = [
    // size, pool size, options, the threads asked for (null: the addon is not called)
    [64 * KiB, null, {}, null],
    [64 * KiB + 1, null, {}, 1],
    [2 * MiB - 1, null, { key }, 1],
    [2 * MiB, null, { deriveKey: CONTEXT }, 'pool'],
    [5 * MiB - 1, null, {}, 'pool'],
    [2 * MiB, 1, {}, 1],
    [2 * MiB, 3, {}, 3],
    // A pool larger than the addon's most threads: that many.
    [2 * MiB, 300, {}, 256],
    [3 * MiB, null, { algorithm: 'blake2b' }, null],
  ];
  for (const [size, poolSize, options, threads] of cases) {
    const what = `${size} bytes, pool ${poolSize ?? 'default'}, ${JSON.stringify(Object.keys(options))}`;
    const input = data.subarray(1, 1 + size);
    addonCalls.length = 0;
    await withPoolSize(poolSize ?? getPoolSize(), async () => {
      await hash(input, options);
      if (threads === null) {
        assert.equal(addonCalls.length, 0, what);
        return;
      }
      assert.equal(addonCalls.length, 1, what);
      const [view, givenKey, context, givenThreads, pieceBytes, stopWord] = addonCalls[0];
      assert.equal(givenThreads, threads === 'pool' ? getPoolSize() : threads, what);
      // The caller's memory itself, not a copy of it.
      assert.equal(view.buffer, input.buffer, what);
      assert.deepEqual([view.byteOffset, view.byteLength], [input.byteOffset, input.byteLength], what);
      assert.deepEqual(givenKey === null ? null : Buffer.from(givenKey), options.key ?? null, what);
      assert.equal(context, options.deriveKey ?? null, what);
      assert.ok(pieceBytes >= 1024 && pieceBytes < size && (pieceBytes & (pieceBytes - 1)) === 0, `${what}: pieces of ${pieceBytes}`);
      assert.ok(stopWord instanceof Int32Array && stopWord.buffer instanceof SharedArrayBuffer, what);
    });
  }
});

// The error fs throws for what fn does. The addon reports a failed call by the number fs gives it
// (libuv's: the errno negated on POSIX, its own numbers on Windows).
function fsFailure(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  throw new Error(`${fn} did not fail`);
}


test('abort of a large hash and of a large file in work: an AbortError at once, no descriptor kept, later hashes right', { timeout: 120_000 }, async () => {
  await withPoolSize(1, async () => {
    assert.equal((await hashFile(fileOf(1025))).toString('hex'), blakekit.blake3(bytesOf(1025)).toString('hex'));
    assert.deepEqual(heldDescriptors(dir), [], 'held before');
    const large = bytesOf(LARGE);
    const aborts = [
      ['hash of a Buffer', (signal) => hash(large, { signal })],
      ['hash of a shared view', (signal) => {
        const shared = new Uint8Array(new SharedArrayBuffer(LARGE));
        shared.set(large);
        return hash(shared, { key: KEY, signal });
      }],
      ['hashFile', (signal) => hashFile(fileOf(LARGE), { signal })],
      ['hashFile, keyed', (signal) => hashFile(fileOf(LARGE), { key: KEY, signal })],
    ];
    for (const [what, start] of aborts) {
      const controller = new AbortController();
      const reason = new Error(`stop: ${what}`);
      // Aborted as soon as it is in work: a wait first would race the threads, which may finish.
      const calls = addonCalls.length;
      const pending = start(controller.signal);
      controller.abort(reason);
      await assert.rejects(pending, { name: 'AbortError', code: 'ABORT_ERR', cause: reason }, what);
      // A hash of this thread's: the addon was told to stop, through the word it reads.
      const called = addonCalls.length > calls;
      assert.equal(called, parallel !== null && !what.startsWith('hashFile'), `${what}: on this thread`);
      if (called) assert.notEqual(Atomics.load(addonCalls[addonCalls.length - 1][5], 0), 0, `${what}: the stop word`);
    }
    const calls = addonCalls.length;
    await assert.rejects(hash(large, { signal: AbortSignal.abort() }), { name: 'AbortError' }, 'an aborted signal');
    assert.equal(addonCalls.length, calls, 'an aborted signal starts nothing');
    // The pool's one worker takes the next file once it has stopped the last.
    const expected = blakekit.blake3(large).toString('hex');
    assert.equal((await hashFile(fileOf(LARGE))).toString('hex'), expected, 'hashFile afterwards');
    assert.equal((await hash(large)).toString('hex'), expected, 'hash afterwards');
    assert.deepEqual(heldDescriptors(dir), [], 'held afterwards');
  });
});

// --- the addon itself ----------------------------------------------------------------------------

const sharedWord = () => new Int32Array(new SharedArrayBuffer(4));

test('the addon refuses bad arguments with a thrown coded Error, and hashes as before afterwards', needAddon, async () => {
  const view = bytesOf(4 * KiB);
  const fd = fs.openSync(fileOf(2 * MiB), 'r');
  try {
    const bytesCall = (changes) => () => {
      const args = { view, key: null, context: null, threads: 2, pieceBytes: 1024, stopWord: null, ...changes };
      return parallel.hashBytes(args.view, args.key, args.context, args.threads, args.pieceBytes, args.stopWord);
    };
    const fileCall = (changes) => () => {
      const args = { fd, length: 2 * MiB, key: null, context: null, threads: 2, pieceBytes: 1024, stopWord: null, ...changes };
      return parallel.hashFile(args.fd, args.length, args.key, args.context, args.threads, args.pieceBytes, args.stopWord);
    };
    const listCall = (changes) => () => {
      const args = { paths: [fileOf(2 * MiB)], key: null, context: null, threads: 2, largest: 4 * MiB, stopWord: null, ...changes };
      return parallel.hashFileList(args.paths, args.key, args.context, args.threads, args.largest, args.stopWord);
    };
    const refused = [
      ['no arguments', () => parallel.hashBytes()],
      ['hashFile with no arguments', () => parallel.hashFile()],
      ['a string input', bytesCall({ view: 'abc'.repeat(1000) })],
      ['an ArrayBuffer input', bytesCall({ view: new ArrayBuffer(4096) })],
      ['a number input', bytesCall({ view: 4096 })],
      ['a null input', bytesCall({ view: null })],
      ['a key of 31 bytes', bytesCall({ key: Buffer.alloc(31) })],
      ['a key of 33 bytes', bytesCall({ key: Buffer.alloc(33) })],
      ['a key that is a string', bytesCall({ key: 'k'.repeat(32) })],
      ['both a key and a context', bytesCall({ key: KEY, context: CONTEXT })],
      ['a context that is a number', bytesCall({ context: 5 })],
      ['threads 0', bytesCall({ threads: 0 })],
      ['threads beyond 2^53', bytesCall({ threads: 2 ** 54 })],
      ['threads 1.5', bytesCall({ threads: 1.5 })],
      ['threads NaN', bytesCall({ threads: NaN })],
      ['threads as a string', bytesCall({ threads: '2' })],
      ['pieceBytes 1536, no power of two', bytesCall({ pieceBytes: 1536 })],
      ['pieceBytes 3072, no power of two', bytesCall({ pieceBytes: 3072 })],
      ['pieceBytes 512, below a chunk', bytesCall({ pieceBytes: 512 })],
      ['pieceBytes 0', bytesCall({ pieceBytes: 0 })],
      ['pieceBytes 2^31, above 1 GiB', bytesCall({ pieceBytes: 2 ** 31 })],
      ['pieceBytes as a string', bytesCall({ pieceBytes: '1024' })],
      ['an input of exactly pieceBytes', bytesCall({ view: bytesOf(1024) })],
      ['an input shorter than pieceBytes', bytesCall({ view: bytesOf(4 * KiB), pieceBytes: 8 * KiB })],
      ['an empty input', bytesCall({ view: bytesOf(0) })],
      ['a file length of exactly pieceBytes', fileCall({ length: 1024 })],
      ['a file length of 0', fileCall({ length: 0 })],
      ['a stop word over a plain ArrayBuffer', bytesCall({ stopWord: new Int32Array(1) })],
      ['a stop word that is a Uint32Array', bytesCall({ stopWord: new Uint32Array(new SharedArrayBuffer(4)) })],
      ['a stop word of no elements', bytesCall({ stopWord: new Int32Array(new SharedArrayBuffer(4), 4, 0) })],
      ['a stop word that is the SharedArrayBuffer', bytesCall({ stopWord: new SharedArrayBuffer(4) })],
      ['a stop word that is a number', bytesCall({ stopWord: 1 })],
      ['fd -1', fileCall({ fd: -1 })],
      ['fd 1.5', fileCall({ fd: 1.5 })],
      ['fd 2^31', fileCall({ fd: 2 ** 31 })],
      ['fd as a string', fileCall({ fd: String(fd) })],
      ['a negative length', fileCall({ length: -1 })],
      ['a fractional length', fileCall({ length: 2 * MiB + 0.5 })],
      ['a length beyond 2^53', fileCall({ length: 2 ** 54 })],
      ['a length as a string', fileCall({ length: String(2 * MiB) })],
      ['a bad key for hashFile', fileCall({ key: Buffer.alloc(31) })],
      ['bad threads for hashFile', fileCall({ threads: 0 })],
      ['hashFileList with no arguments', () => parallel.hashFileList()],
      ['hashFileList of a string', listCall({ paths: 'a-file' })],
      ['hashFileList of a path that is a number', listCall({ paths: ['a', 5] })],
      ['hashFileList of a path that is null', listCall({ paths: [null] })],
      ['hashFileList with threads 0', listCall({ threads: 0 })],
      ['hashFileList with a negative largest', listCall({ largest: -1 })],
      ['hashFileList with a bad key', listCall({ key: Buffer.alloc(3) })],
      ['hashFileList with a plain stop word', listCall({ stopWord: new Int32Array(1) })],
    ];
    for (const [what, call] of refused) {
      assert.throws(call, (error) => {
        assert.ok(error instanceof Error, `${what}: an Error, not ${error}`);
        assert.equal(error.code, 'InvalidArg', `${what}: ${error.message}`);
        assert.ok(error.message.length > 0, what);
        return true;
      }, what);
    }
    const expected = blakekit.blake3(view).toString('hex');
    assert.equal((await bytesCall({})()).toString('hex'), expected, 'hashBytes afterwards');
    assert.equal((await bytesCall({ stopWord: sharedWord(), threads: 256, pieceBytes: 2048 })()).toString('hex'), expected, 'the largest thread count, a stop word that stays 0');
    assert.equal((await fileCall({})()).toString('hex'), blakekit.blake3(bytesOf(2 * MiB)).toString('hex'), 'hashFile afterwards');
    // More threads than the crew has (a pool may be larger) are taken as its most.
    for (const threads of [257, 1024, 2 ** 53]) {
      assert.equal((await bytesCall({ threads })()).toString('hex'), expected, `hashBytes, threads ${threads}`);
      assert.equal((await fileCall({ threads })()).toString('hex'), blakekit.blake3(bytesOf(2 * MiB)).toString('hex'), `hashFile, threads ${threads}`);
      assert.deepEqual([...(await listCall({ threads })()).status], [0], `hashFileList, threads ${threads}`);
    }
    // A list: a digest, a path of bytes, a file over `largest` left (-1), a missing one's errno, an
    // empty path and one with a NUL byte left.
    const listed = await listCall({ paths: [fileOf(2 * MiB), Buffer.from(fileOf(2 * MiB)), fileOf(2 * MiB), path.join(dir, 'missing'), '', 'a\0b'], largest: 2 * MiB })();
    const twoMiB = blakekit.blake3(bytesOf(2 * MiB));
    assert.deepEqual([...listed.status], [0, 0, 0, -fsFailure(() => fs.openSync(path.join(dir, 'missing'))).errno, -1, -1]);
    assert.ok(listed.digests.subarray(0, 32).equals(twoMiB) && listed.digests.subarray(32, 64).equals(twoMiB));
    const over = await listCall({ largest: 2 * MiB - 1 })();
    assert.deepEqual([...over.status], [-1]);
  } finally {
    fs.closeSync(fd);
  }
});

test('the addon reads every typed array kind and a DataView as their bytes', needAddon, async () => {
  const backing = new Uint8Array(data.subarray(0, 8 * KiB + 16)).buffer;
  const kinds = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array, Float32Array, Float64Array, BigInt64Array, BigUint64Array];
  for (const Kind of kinds) {
    const view = new Kind(backing, 8, (8 * KiB + 8) / Kind.BYTES_PER_ELEMENT);
    const digest = await parallel.hashBytes(view, null, null, 3, 1024, null);
    assert.equal(digest.toString('hex'), blakekit.blake3(Buffer.from(backing, 8, 8 * KiB + 8)).toString('hex'), Kind.name);
  }
  const digest = await parallel.hashBytes(new DataView(backing, 3, 8 * KiB + 1), null, CONTEXT, 3, 1024, null);
  assert.equal(digest.toString('hex'), blakekit.Blake3Hasher.newDeriveKey(CONTEXT).update(Buffer.from(backing, 3, 8 * KiB + 1)).digest(), 'DataView');
});

test('a hash of the addon that cannot finish rejects with its code: ReadFailed with the errno, FileChanged (shorter or longer than its length), Stopped', needAddon, async () => {
  const writeOnly = fs.openSync(path.join(dir, 'write-only.bin'), 'w');
  const readable = fs.openSync(fileOf(64 * KiB + 1), 'r');
  try {
    fs.writeSync(writeOnly, bytesOf(64 * KiB));
    // What fs gives for a read of it: EBADF on POSIX, EPERM on Windows (the handle lacks read access).
    const refused = fsFailure(() => fs.readSync(writeOnly, Buffer.alloc(1), 0, 1, 0));
    for (const threads of [1, 4]) {
      await assert.rejects(parallel.hashFile(writeOnly, 64 * KiB, null, null, threads, 1024, null), (error) => {
        assert.ok(error instanceof Error);
        assert.equal(error.code, 'ReadFailed', error.message);
        assert.equal(error.errno, -refused.errno);
        // As the files entry passes it on: an fs error.
        const asFs = spread.asFsError(error, 'write-only.bin');
        assert.deepEqual([asFs.code, asFs.errno, asFs.syscall, asFs.path], [refused.code, refused.errno, 'read', 'write-only.bin']);
        return true;
      }, `write-only, ${threads} threads`);
      await assert.rejects(parallel.hashFile(readable, 64 * KiB + 1 + 4 * KiB, KEY, null, threads, 1024, null), { code: 'FileChanged', message: /the file ended at byte/ }, `too long a length, ${threads} threads`);
      // A file ends only where a read returns nothing: one with bytes past the length grew.
      await assert.rejects(parallel.hashFile(readable, 64 * KiB + 1 - 4 * KiB, KEY, null, threads, 1024, null), { code: 'FileChanged', message: /grew past the 61441 bytes/ }, `too short a length, ${threads} threads`);
      const stop = sharedWord();
      Atomics.store(stop, 0, 1);
      await assert.rejects(parallel.hashBytes(bytesOf(64 * KiB + 1), null, null, threads, 1024, stop), { code: 'Stopped' }, `a stop word set, ${threads} threads`);
      await assert.rejects(parallel.hashFile(readable, 64 * KiB + 1, null, null, threads, 1024, stop), { code: 'Stopped' }, `a file, a stop word set, ${threads} threads`);
    }
    // The descriptor is only read: it still hashes right.
    assert.equal((await parallel.hashFile(readable, 64 * KiB + 1, null, null, 4, 1024, null)).toString('hex'), blakekit.blake3(bytesOf(64 * KiB + 1)).toString('hex'));
  } finally {
    fs.closeSync(writeOnly);
    fs.closeSync(readable);
  }
});

// In a child: a read of memory taken from under the addon's threads would end the whole process.
// A caller that shrinks its resizable ArrayBuffer, or transfers the ArrayBuffer away to a shorter
// one, while the hash runs (on one thread here, so that it is still running) breaks the rule that
// the bytes stay put: the process must live on, and the hash fails with InputChanged.
const resizable = (() => {
  try {
    return new ArrayBuffer(1, { maxByteLength: 2 }).resizable === true;
  } catch {
    return false;
  }
})();
test('an ArrayBuffer shrunk or transferred away while hash reads it on one thread fails the hash with InputChanged, and the process lives on', { skip: !resizable && 'no resizable ArrayBuffer in this Node', timeout: 60_000 }, async (t) => {
  const source = `
    const files = require(require('node:path').join(process.argv[1], 'files.js'));
    files.setPoolSize(1);
    const size = 64 << 20;
    const buffer = process.argv[2] === 'resize' ? new ArrayBuffer(size, { maxByteLength: size }) : new ArrayBuffer(size);
    new Uint8Array(buffer).fill(7);
    const pending = files.hash(new Uint8Array(buffer));
    if (process.argv[2] === 'resize') buffer.resize(4096);
    else globalThis.kept = buffer.transfer(4096);
    pending.then(() => process.stdout.write('digest'), (error) => process.stdout.write(String(error.code)));`;
  const ways = ['resize'];
  if (typeof ArrayBuffer.prototype.transfer === 'function') ways.push('transfer');
  for (const way of ways) {
    await t.test(way, async () => {
      const { code, signal, stdout, stderr } = await new Promise((resolve) => {
        execFile(process.execPath, ['-e', source, path.join(__dirname, '..'), way], { timeout: 50_000 }, (error, out, err) => {
          resolve({ code: error ? error.code : 0, signal: error ? error.signal : null, stdout: out, stderr: err });
        });
      });
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, `${way}: ${stdout}${stderr}`);
      assert.equal(stdout, 'InputChanged', stderr);
    });
  }
});

// A digest given for a view whose memory went away meanwhile would be of whatever the kernel read
// there: bytes freed, reused, or zeroed. Every way an ArrayBuffer can be taken away, at many
// moments (test/support/spread-input-changes.js), through hash() and the addon itself: the outcome
// is InputChanged, or the input's own digest when the change came only after the promise settled,
// never another digest.
test('an ArrayBuffer taken away while its hash runs gives InputChanged, or its digest if taken only after the promise settled', { ...needAddon, timeout: 600_000 }, async () => {
  const script = path.join(__dirname, 'support', 'spread-input-changes.js');
  const run = () => new Promise((resolve, reject) => {
    execFile(process.execPath, ['--expose-gc', script], { timeout: 280_000, maxBuffer: 16 << 20 }, (error, out, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(JSON.parse(out));
    });
  });
  const shown = (trial) => `${trial.what}: ${trial.digest === undefined ? `${trial.code} (${trial.message})` : trial.digest === trial.expected ? 'its digest' : `another digest ${trial.digest}`}, changed ${trial.changedAfterSettling ? 'after' : 'before'} the promise settled`;
  const seen = { during: false, after: false };
  // Both sides are to be seen: changes while the hash ran, and after. Where they fall depends on
  // the machine's speed and load, so another run is made when one side was missed. Not asked on
  // Windows: there the guarded copies go through ReadProcessMemory (under wine, through its
  // server), so slow beside other tests that every change at these delays can land before the
  // hash settles. No wrong digest in any run is the rule everywhere.
  for (let runs = 0; runs < 3 && !(seen.during && seen.after); runs++) {
    const { trials, error } = await run();
    assert.equal(error, undefined);
    // At least the two ways every Node has (structuredClone and postMessage), at every delay.
    assert.ok(trials.length >= 46, `${trials.length} trials`);
    const wrong = trials.filter((trial) => (trial.changedAfterSettling
      ? trial.digest !== trial.expected
      : trial.digest !== undefined || trial.code !== 'InputChanged'));
    assert.deepEqual(wrong.map(shown), []);
    seen.during ||= trials.some((trial) => trial.code === 'InputChanged');
    seen.after ||= trials.some((trial) => trial.changedAfterSettling);
    if (process.platform === 'win32') break;
  }
  if (process.platform !== 'win32') assert.deepEqual(seen, { during: true, after: true }, 'both sides seen in three runs');
});

test('a worker thread alone loads the files entry and hashes a 3 MiB Buffer and a 3 MiB file on the addon', { timeout: 60_000 }, async () => {
  const file = path.join(dir, 'worker-only.bin');
  fs.writeFileSync(file, data.subarray(5, 5 + 3 * MiB));
  const script = path.join(__dirname, 'support', 'spread-worker-only.js');
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, [script, file], { timeout: 50_000 }, (error, out, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(out);
    });
  });
  const expected = blakekit.blake3(fs.readFileSync(file)).toString('hex');
  const hasAddon = parallel !== null;
  assert.deepEqual(JSON.parse(stdout), {
    code: 0,
    loaded: [],
    file: expected,
    buffer: expected,
    mappedForFile: process.platform === 'linux' && fs.existsSync('/proc/self/maps') ? hasAddon : null,
    loadedForBuffer: hasAddon,
  });
});

// A build without the parallel addon (one against a system libblake3) hashes BLAKE3 on one thread
// per input through the pool, with the same digests; the addon is never mapped.
test('without the parallel addon, BLAKE3 files and Buffers hash on one thread with the same digests', { timeout: 60_000 }, async () => {
  const file = path.join(dir, 'no-addon.bin');
  const bytes = data.subarray(3, 3 + 3 * MiB + 7);
  fs.writeFileSync(file, bytes);
  const source = `
    const files = require(require('node:path').join(process.argv[1], 'files.js'));
    (async () => {
      const out = { file: (await files.hashFile(process.argv[2])).toString('hex') };
      out.keyed = (await files.hashFile(process.argv[2], { key: Buffer.alloc(32, 9) })).toString('hex');
      out.buffer = (await files.hash(require('node:fs').readFileSync(process.argv[2]))).toString('hex');
      const fs = require('node:fs');
      out.mapped = fs.existsSync('/proc/self/maps') && fs.readFileSync('/proc/self/maps', 'utf8').includes('blakekit_parallel');
      process.stdout.write(JSON.stringify(out));
    })();`;
  const preload = path.join(__dirname, 'support', 'without-parallel-addon.js');
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-r', preload, '-e', source, path.join(__dirname, '..'), file], { timeout: 50_000 }, (error, out, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(out);
    });
  });
  const plain = blakekit.blake3(bytes).toString('hex');
  assert.deepEqual(JSON.parse(stdout), {
    file: plain,
    keyed: blakekit.Blake3Hasher.newKeyed(Buffer.alloc(32, 9)).update(bytes).digest('hex'),
    buffer: plain,
    mapped: false,
  });
});

// BLAKE3 hashFiles hands its files to the addon in lists: the small regular ones come back hashed,
// each failure as fs words it, and what a list leaves (a directory, a large file) goes to the
// pool, all in the order of the paths, whatever the concurrency.
test('hashFiles of BLAKE3 takes the files in lists, in order, with errors and the files a list leaves in their place', needAddon, async () => {
  const small = path.join(dir, 'list-small.bin');
  fs.writeFileSync(small, data.subarray(0, 5000));
  const large = fileOf(2 * MiB + 1);
  const missing = path.join(dir, 'list-missing.bin');
  const paths = [small, missing, dir, large, Buffer.from(small), new URL(`file://${small}`), small];
  const digestOf = (file) => blakekit.blake3(fs.readFileSync(file)).toString('hex');
  const expected = [digestOf(small), 'ENOENT', 'EISDIR', digestOf(large), digestOf(small), digestOf(small), digestOf(small)];
  const openError = (() => {
    try {
      fs.openSync(missing, 'r');
    } catch (error) {
      return error.message;
    }
    return null;
  })();
  for (const concurrency of [1, 3, undefined]) {
    listCalls.length = 0;
    const seen = [];
    for await (const result of hashFiles(paths, { concurrency })) {
      seen.push(result.digest ? result.digest.toString('hex') : result.error.code);
      if (result.error?.code === 'ENOENT') assert.equal(result.error.message, openError);
    }
    assert.deepEqual(seen, expected, `concurrency ${concurrency}`);
    assert.equal(listCalls.reduce((sum, n) => sum + n, 0), paths.length, 'every path in a list');
    // No path is taken more than `concurrency` ahead of the result given: lists of at most half
    // of it, one hashing while the other's results are given.
    if (concurrency === undefined) assert.deepEqual(listCalls, [paths.length], 'one list');
    else assert.ok(listCalls.every((n) => 2 * n - 1 <= concurrency), `lists of ${listCalls} for concurrency ${concurrency}`);
  }
  // Leaving early, and an abort while a list is in work: no descriptor is kept.
  const size = getPoolSize();
  setPoolSize(1);
  try {
    await hashFile(large);
    assert.deepEqual(heldDescriptors(dir), [], 'held before');
    for await (const result of hashFiles([small, small, large])) {
      assert.ok(result.digest);
      break;
    }
    const controller = new AbortController();
    const many = Array.from({ length: 3000 }, () => small);
    const aborted = (async () => {
      for await (const result of hashFiles(many, { signal: controller.signal })) assert.ok(result);
    })();
    controller.abort();
    await assert.rejects(aborted, { name: 'AbortError' });
    // The promises settle at once; a stopped worker answers, its file closed, when it next looks
    // at the stop word (a task still on its way to it, once it arrives): wait for the pool's
    // worker to be idle, then nothing may be left open.
    for (let tries = 0; defaultPool.workers.some((worker) => worker.task !== null) && tries < 500; tries++) await new Promise((resolve) => setTimeout(resolve, 10));
    assert.equal(defaultPool.workers.filter((worker) => worker.task !== null).length, 0, 'the pool idle');
    assert.deepEqual(heldDescriptors(dir), [], 'held afterwards');
  } finally {
    setPoolSize(size);
  }
});

// setPoolSize takes up to 1024 workers, the addon runs one call on at most 256 threads: a larger
// pool hashes as the largest.
test('on a pool of more than 256 workers, BLAKE3 hash, hashFile and hashFiles give the same digests', { timeout: 120_000 }, async () => {
  await withPoolSize(300, async () => {
    assert.equal((await hash(bytesOf(LARGE))).toString('hex'), blakekit.blake3(bytesOf(LARGE)).toString('hex'), 'hash');
    assert.equal((await hashFile(fileOf(LARGE))).toString('hex'), blakekit.blake3(bytesOf(LARGE)).toString('hex'), 'hashFile');
    const sizes = [1025, 64 * KiB + 1, 2 * MiB + 1, 5 * MiB - 1];
    const listed = [];
    for await (const result of hashFiles(sizes.map(fileOf))) {
      assert.equal(result.error, undefined);
      listed.push(result.digest);
    }
    assert.deepEqual(hexBySize(sizes, listed), hexBySize(sizes, sizes.map((size) => blakekit.blake3(bytesOf(size)))), 'hashFiles');
  });
});

// Opening a FIFO, even for an instant, lets a writer waiting on it go on; with no reader left its
// write then gets SIGPIPE. The addon's lists look at a path before they open it and leave a FIFO to
// the pool, which reads it to its end.
const mkfifo = (file) => spawnSync('mkfifo', [file]).status === 0;
const canMakeFifo = process.platform === 'linux' && mkfifo(path.join(dir, 'can-make-fifo'));
test('a FIFO with a writer waiting on it: hashFiles and hashFile give the digest of what it writes, and the writer ends well', { ...needB3, ...(canMakeFifo ? {} : { skip: 'no mkfifo here' }), timeout: 60_000 }, async (t) => {
  const expected = spawnSync('b3sum', ['--no-names'], { input: 'hello', encoding: 'latin1' }).stdout.trim();
  const small = fileOf(1025);
  const ways = [
    ['hashFiles', async (fifo) => {
      const digests = [];
      for await (const result of hashFiles([small, fifo, small])) {
        assert.equal(result.error, undefined, String(result.error));
        digests.push(result.digest.toString('hex'));
      }
      assert.deepEqual([digests[0], digests[2]], [blakekit.blake3(bytesOf(1025)).toString('hex'), blakekit.blake3(bytesOf(1025)).toString('hex')]);
      return digests[1];
    }],
    ['hashFile', async (fifo) => (await hashFile(fifo)).toString('hex')],
  ];
  for (const [what, hashOf] of ways) {
    await t.test(what, async () => {
      const fifo = path.join(dir, `fifo-${what}`);
      assert.ok(mkfifo(fifo));
      const writer = spawn('sh', ['-c', 'printf hello > "$1"', 'sh', fifo], { stdio: 'ignore' });
      const ended = new Promise((resolve) => writer.once('exit', (code, signal) => resolve({ code, signal })));
      await writerWaiting(writer.pid);
      assert.equal(await hashOf(fifo), expected);
      assert.deepEqual(await ended, { code: 0, signal: null });
    });
  }
});

// Until the process `pid` waits in its open of a FIFO for a reader (as /proc shows it; where it
// does not, a while).
async function writerWaiting(pid) {
  for (let tries = 0; tries < 200; tries++) {
    let waiting = null;
    try {
      waiting = fs.readFileSync(`/proc/${pid}/wchan`, 'utf8');
    } catch {}
    if (waiting === 'wait_for_partner' || waiting === 'fifo_open') return;
    if (tries >= 20 && !/^[a-z_]+$/.test(waiting ?? '')) break;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
}

// An environment that ends (process.exit, worker.terminate, process.exit in a worker) while a hash
// of the addon is in flight stops it rather than wait for it: each hash here would read hundreds
// of GiB (a sparse file) and take minutes. A hang shows as a run far past the generous limits; the
// addon's threads then serve other environments as before (test/support/spread-teardown.js).
const sparse = path.join(dir, 'sparse.bin');
const canMakeSparse = (() => {
  try {
    fs.closeSync(fs.openSync(sparse, 'w'));
    fs.truncateSync(sparse, 256 * 2 ** 30);
    return true;
  } catch {
    return false;
  }
})();
test('process.exit, worker.terminate and process.exit in a worker do not wait for a hash in flight, and the addon goes on serving', { ...needAddon, ...(canMakeSparse ? {} : { skip: 'no sparse file of 256 GiB here' }), timeout: 120_000 }, async (t) => {
  const script = path.join(__dirname, 'support', 'spread-teardown.js');
  const small = fileOf(2 * MiB + 1);
  const run = (mode) => new Promise((resolve, reject) => {
    execFile(process.execPath, [script, mode, sparse, small], { timeout: 60_000 }, (error, stdout, stderr) => {
      const ended = Date.now();
      if (error) reject(new Error(`${mode}: ${error.message} (${error.signal ?? error.code})\n${stdout}${stderr}`));
      else resolve({ lines: stdout.trim().split('\n').map((line) => JSON.parse(line)), ended });
    });
  });
  await t.test('process.exit on the main thread, hashes on it and in a worker of the pool', async () => {
    const { lines, ended } = await run('exit');
    assert.equal(lines.length, 1, JSON.stringify(lines));
    const took = ended - lines[0].exitCalledAt;
    assert.ok(took < 20_000, `process.exit took ${took} ms`);
  });
  await t.test('worker.terminate and process.exit in a worker; later calls in this thread and a new worker', async () => {
    const { lines } = await run('workers');
    assert.equal(lines.length, 1, JSON.stringify(lines));
    const [{ terminateMs, selfExitMs, ended, later, error }] = lines;
    assert.equal(error, undefined);
    assert.ok(terminateMs < 20_000 && selfExitMs < 20_000, `terminate ${terminateMs} ms, process.exit in the worker ${selfExitMs} ms`);
    assert.equal(ended, 0, 'no hash stopped that way settles');
    const digest = blakekit.blake3(bytesOf(2 * MiB + 1)).toString('hex');
    const all = { file: digest, list: [0, digest], bytes: digest };
    assert.deepEqual(later, { main: all, worker: all });
  });
});
