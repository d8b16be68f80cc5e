'use strict';
// blakekit/files gives the main entry's digests: every algorithm and option, through hashFile,
// hash (inline, copied to a worker, a shared view), hashFiles and createHashStream, at sizes on
// both sides of the entry's chunk sizes; from require and from import. Bad arguments are refused
// with a coded Error before any work is handed to the pool.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { pipeline } = require('node:stream/promises');
const { execFile } = require('node:child_process');

const blakekit = require('..');
const files = require('blakekit/files');
const { defaultPool } = require('../lib/files/pool.js');

const { hashFile, hash, hashFiles, createHashStream, setPoolSize, getPoolSize } = files;
const root = path.join(__dirname, '..');
const KiB = 1 << 10;
const MiB = 1 << 20;

const PARAMS = { blake2b: 'Blake2BParam', blake2bp: 'Blake2BpParam', blake2s: 'Blake2SParam', blake2sp: 'Blake2SpParam' };
const HASHERS = { blake2b: 'Blake2BHasher', blake2bp: 'Blake2BpHasher', blake2s: 'Blake2SHasher', blake2sp: 'Blake2SpHasher' };
const ALGORITHMS = ['blake3', 'blake2b', 'blake2bp', 'blake2s', 'blake2sp'];

// The main entry's digest of `bytes` for the files entry's options.
function reference(bytes, { algorithm = 'blake3', length, key, salt, personal, deriveKey } = {}) {
  if (algorithm === 'blake3') {
    if (key) return blakekit.Blake3Hasher.newKeyed(key).update(bytes).digestBuffer();
    if (typeof deriveKey === 'string') return blakekit.Blake3Hasher.newDeriveKey(deriveKey).update(bytes).digestBuffer();
    return blakekit.blake3(bytes);
  }
  if (length === undefined && !key && !salt && !personal) return blakekit[algorithm](bytes);
  const param = new blakekit[PARAMS[algorithm]]();
  if (length !== undefined) param.hashLength(length);
  if (key) param.key(key);
  if (salt) param.salt(salt);
  if (personal) param.personal(personal);
  return blakekit[HASHERS[algorithm]].withParams(param).update(bytes).digestBuffer();
}

// Sizes on both sides of the inline limit (64 KiB), the file reads (1 MiB, two in flight), the
// copies to a worker (4 MiB, two in flight) and the steps over a shared view (16 MiB).
const SIZES = [0, 1, 64 * KiB, 64 * KiB + 1, MiB - 1, MiB, MiB + 1, 2 * MiB + 1, 4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 8 * MiB + 3, 16 * MiB, 16 * MiB + 1];
const MAX = SIZES[SIZES.length - 1];

// Random bytes (a repeated block could hide a chunk hashed twice or skipped), viewed at an offset
// of 3, plainly and in shared memory; and a file of each size.
const data = crypto.randomBytes(MAX + 3);
const shared = new Uint8Array(new SharedArrayBuffer(MAX + 3));
shared.set(data);
const bytesOf = (size) => data.subarray(3, 3 + size);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-files-digests-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const fileOf = (size) => path.join(dir, `${size}.bin`);
for (const size of [...SIZES, 3]) fs.writeFileSync(fileOf(size), bytesOf(size));

function withoutAlgorithm(options) {
  const { algorithm, ...rest } = options;
  return [algorithm, rest];
}

async function streamed(size, stream) {
  await pipeline(fs.createReadStream(fileOf(size)), stream);
  return stream.digest();
}

// Each way the entry has to hash the bytes of the given sizes: sizes, options -> digests.
const ways = {
  hashFile: (sizes, options) => Promise.all(sizes.map((size) => hashFile(fileOf(size), options))),
  'hash of a Buffer': (sizes, options) => Promise.all(sizes.map((size) => hash(bytesOf(size), options))),
  'hash of a SharedArrayBuffer view': (sizes, options) => Promise.all(sizes.map((size) => hash(shared.subarray(3, 3 + size), options))),
  hashFiles: async (sizes, options) => {
    const digests = [];
    for await (const result of hashFiles(sizes.map(fileOf), options)) {
      assert.equal(result.error, undefined);
      digests.push(result.digest);
    }
    return digests;
  },
  'createHashStream(options)': (sizes, options) => Promise.all(sizes.map((size) => streamed(size, createHashStream(options)))),
  'createHashStream(algorithm, options)': (sizes, options) =>
    Promise.all(sizes.map((size) => streamed(size, createHashStream(...withoutAlgorithm(options))))),
};

async function checkWays(sizes, options) {
  const expected = sizes.map((size) => reference(bytesOf(size), options).toString('hex'));
  for (const [way, digestsOf] of Object.entries(ways)) {
    const digests = await digestsOf(sizes, options);
    for (const digest of digests) assert.ok(Buffer.isBuffer(digest), `${way} gives Buffers`);
    assert.deepEqual(
      Object.fromEntries(sizes.map((size, i) => [size, digests[i].toString('hex')])),
      Object.fromEntries(sizes.map((size, i) => [size, expected[i]])),
      `${way}, ${JSON.stringify(options)}`,
    );
  }
}

test('every algorithm, at every size around the chunk sizes, in every way', { timeout: 300_000 }, async (t) => {
  for (const algorithm of ALGORITHMS) {
    await t.test(algorithm, () => checkWays(SIZES, { algorithm }));
  }
  await t.test('no algorithm given is blake3', () => checkWays([0, 4 * MiB + 1], {}));
});

const bytes = (length, fill) => Buffer.alloc(length, fill);
const OPTIONS = [
  { algorithm: 'blake2b', length: 1 },
  { algorithm: 'blake2b', length: 20 },
  { algorithm: 'blake2b', key: bytes(1, 1) },
  { algorithm: 'blake2b', key: bytes(64, 2) },
  { algorithm: 'blake2b', salt: bytes(16, 3) },
  { algorithm: 'blake2b', personal: bytes(16, 4) },
  { algorithm: 'blake2b', length: 48, key: bytes(40, 5), salt: bytes(5, 6), personal: bytes(9, 7) },
  { algorithm: 'blake2bp', length: 32 },
  { algorithm: 'blake2bp', length: 7, key: bytes(64, 8) },
  { algorithm: 'blake2s', length: 16 },
  { algorithm: 'blake2s', key: bytes(32, 9) },
  { algorithm: 'blake2s', salt: bytes(8, 10) },
  { algorithm: 'blake2s', personal: bytes(8, 11) },
  { algorithm: 'blake2s', length: 1, key: bytes(3, 12), salt: bytes(1, 13), personal: bytes(8, 14) },
  { algorithm: 'blake2sp', length: 1 },
  { algorithm: 'blake2sp', length: 31, key: bytes(32, 15) },
  { algorithm: 'blake3', length: 32 },
  { algorithm: 'blake3', key: bytes(32, 16) },
  { algorithm: 'blake3', deriveKey: 'blakekit files 2026-01-01 test context' },
  { algorithm: 'blake3', deriveKey: '' },
];

test('every option, inline and through a worker, in every way', { timeout: 300_000 }, async (t) => {
  for (const options of OPTIONS) {
    const { algorithm, ...rest } = options;
    const label = `${algorithm} ${Object.entries(rest).map(([name, value]) => `${name} ${typeof value === 'object' ? `${value.length} bytes` : JSON.stringify(value)}`).join(', ')}`;
    await t.test(label, () => checkWays([3, 4 * MiB + 1], options));
  }
});

test('option values in other forms: keys as typed arrays and DataViews, null for absent, an empty BLAKE2 key', async () => {
  const keyBytes = crypto.randomBytes(40);
  const backing = new Uint8Array(48);
  backing.set(keyBytes, 8);
  const cases = [
    [{ algorithm: 'blake2b', key: new DataView(backing.buffer, 8, 40) }, { algorithm: 'blake2b', key: keyBytes }],
    [{ algorithm: 'blake2s', key: new Uint16Array(backing.buffer, 8, 16) }, { algorithm: 'blake2s', key: keyBytes.subarray(0, 32) }],
    [{ algorithm: 'blake3', key: new Uint32Array(backing.buffer, 8, 8) }, { algorithm: 'blake3', key: keyBytes.subarray(0, 32) }],
    [{ algorithm: 'blake2b', key: null, salt: null, personal: null, signal: null }, { algorithm: 'blake2b' }],
    [{ algorithm: 'blake3', key: null, deriveKey: null }, {}],
    [{ algorithm: 'blake2sp', key: Buffer.alloc(0) }, { algorithm: 'blake2sp' }],
    // A signal of another realm, or of a library, is no instance of this realm's AbortSignal.
    [{ algorithm: 'blake2s', signal: Object.assign(new EventTarget(), { aborted: false }) }, { algorithm: 'blake2s' }],
  ];
  for (const [options, same] of cases) {
    for (const size of [3, 4 * MiB + 1]) {
      const expected = reference(bytesOf(size), same);
      assert.deepEqual(await hashFile(fileOf(size), options), expected, `hashFile ${size}`);
      assert.deepEqual(await hash(bytesOf(size), options), expected, `hash ${size}`);
    }
  }
});

test('a key, salt or personalisation changed after the call does not reach the hash', async () => {
  const key = bytes(64, 1);
  const salt = bytes(16, 2);
  const expected = reference(bytesOf(4 * MiB + 1), { algorithm: 'blake2b', key: bytes(64, 1), salt: bytes(16, 2) });
  const pending = [
    hashFile(fileOf(4 * MiB + 1), { algorithm: 'blake2b', key, salt }),
    hash(bytesOf(4 * MiB + 1), { algorithm: 'blake2b', key, salt }),
  ];
  key.fill(0);
  salt.fill(0);
  for (const digest of await Promise.all(pending)) assert.deepEqual(digest, expected);
});

test('the input forms of hash: strings as UTF-8, typed arrays and DataViews as their bytes', async () => {
  const text = 'naïve café ☕ 𝄞 '.repeat(8 * KiB);
  assert.ok(Buffer.byteLength(text) > 64 * KiB);
  const large = bytesOf(MiB + 8);
  const inputs = [
    ['a short string', 'abc', Buffer.from('abc')],
    ['a long string', text, Buffer.from(text, 'utf8')],
    ['a Buffer from the shared pool', Buffer.from('pooled'), Buffer.from('pooled')],
    ['a short DataView', new DataView(large.buffer, large.byteOffset + 1, 100), large.subarray(1, 101)],
    ['a long Uint32Array', new Uint32Array(large.buffer.slice(large.byteOffset + 8, large.byteOffset + MiB + 8)), large.subarray(8, MiB + 8)],
    ['a long DataView of shared memory', new DataView(shared.buffer, 5, 2 * MiB), Buffer.from(shared.buffer, 5, 2 * MiB)],
  ];
  for (const [what, input, same] of inputs) {
    assert.deepEqual(await hash(input, { algorithm: 'blake2s' }), reference(same, { algorithm: 'blake2s' }), what);
  }
});

test('hashFile takes a path as a string, a Buffer or a file: URL', async () => {
  const file = fileOf(MiB + 1);
  const expected = reference(bytesOf(MiB + 1));
  for (const form of [file, Buffer.from(file), pathToFileURL(file)]) assert.deepEqual(await hashFile(form), expected);
});

test('the ES module entry: the CommonJS functions as named and default exports, with the same digests', { timeout: 60_000 }, async () => {
  const source = `
    import files, * as named from 'blakekit/files';
    import { createRequire } from 'node:module';
    import { readFileSync, createReadStream } from 'node:fs';
    import { pipeline } from 'node:stream/promises';
    import { join } from 'node:path';
    // (import.meta.url of code given to -e is undefined on Node 18.0.0.)
    const required = createRequire(join(process.cwd(), 'eval.js'))('blakekit/files');
    const [small, large] = JSON.parse(process.argv[1]);
    const digests = {};
    for (const algorithm of ${JSON.stringify(ALGORITHMS)}) {
      const options = algorithm === 'blake3' ? { deriveKey: 'esm' } : { algorithm, length: 16, key: Buffer.alloc(8, 1) };
      const bytes = readFileSync(large);
      const view = new Uint8Array(new SharedArrayBuffer(bytes.length));
      view.set(bytes);
      const stream = named.createHashStream(options);
      await pipeline(createReadStream(small), stream);
      const listed = [];
      for await (const { digest } of named.hashFiles([small, large], options)) listed.push(digest.toString('hex'));
      digests[algorithm] = [
        (await named.hashFile(small, options)).toString('hex'),
        (await named.hash(bytes, options)).toString('hex'),
        (await files.hash(view, options)).toString('hex'),
        (await stream.digest()).toString('hex'),
        ...listed,
      ];
    }
    process.stdout.write(JSON.stringify({
      defaultIsRequired: files === required,
      named: Object.keys(named).filter((name) => name !== 'default').sort(),
      differ: Object.keys(required).filter((name) => named[name] !== required[name]),
      poolSize: named.getPoolSize() === required.getPoolSize(),
      digests,
    }));`;
  const small = fileOf(3);
  const large = fileOf(4 * MiB + 1);
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['--input-type=module', '-e', source, JSON.stringify([small, large])], { cwd: root, timeout: 60_000 }, (error, out, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(out);
    });
  });
  const seen = JSON.parse(stdout);
  assert.equal(seen.defaultIsRequired, true);
  assert.deepEqual(seen.named, Object.keys(files).sort());
  assert.deepEqual(seen.differ, []);
  assert.equal(seen.poolSize, true);
  for (const algorithm of ALGORITHMS) {
    const options = algorithm === 'blake3' ? { deriveKey: 'esm' } : { algorithm, length: 16, key: Buffer.alloc(8, 1) };
    const of = (size) => reference(bytesOf(size), options).toString('hex');
    assert.deepEqual(seen.digests[algorithm], [of(3), of(4 * MiB + 1), of(4 * MiB + 1), of(3), of(3), of(4 * MiB + 1)], algorithm);
  }
});

// --- refused arguments --------------------------------------------------------------------------

// Counts the tasks handed to the pool while `fn` runs.
async function submitsDuring(fn) {
  const original = defaultPool.submit;
  let count = 0;
  defaultPool.submit = function submit(task) {
    count++;
    return original.call(this, task);
  };
  try {
    await fn();
  } finally {
    defaultPool.submit = original;
  }
  return count;
}

// An assert.throws/rejects check: an Error with `code`, and, when a call of the main entry is
// given, that call's very code and message.
function refusal(code, sameAs) {
  let expected = { code };
  if (sameAs) {
    try {
      sameAs();
      assert.fail('the main entry accepts the value');
    } catch (error) {
      expected = { code: error.code, message: error.message };
    }
  }
  return (error) => {
    assert.ok(error instanceof Error, `an Error, not ${error}`);
    if (expected.code === null) assert.equal(typeof error.code, 'string', error.message);
    else assert.equal(error.code, expected.code, error.message);
    if (expected.message !== undefined) assert.equal(error.message, expected.message);
    return true;
  };
}

// A call that must be refused asynchronously: it returns a promise rather than throwing.
async function rejects(call, check, what) {
  let promise;
  assert.doesNotThrow(() => {
    promise = call();
  }, what);
  assert.ok(promise instanceof Promise, what);
  await assert.rejects(promise, check, what);
}

const { Blake2BParam, Blake2BpParam, Blake2SParam, Blake2SpParam } = blakekit;
const BAD_OPTIONS = [
  // what, options, the main entry's call that refuses the same value (else the code is InvalidArg)
  ['an unknown algorithm', { algorithm: 'sha256' }],
  ['an algorithm in capitals', { algorithm: 'BLAKE3' }],
  ['an algorithm that is no string', { algorithm: 3 }],
  ['options that are a string', 'blake2b'],
  ['length 0', { algorithm: 'blake2b', length: 0 }],
  ['length 65 for blake2b', { algorithm: 'blake2b', length: 65 }],
  ['length 33 for blake2sp', { algorithm: 'blake2sp', length: 33 }],
  ['length 1.5', { algorithm: 'blake2s', length: 1.5 }],
  ['length as a string', { algorithm: 'blake2bp', length: '32' }],
  ['length 16 for blake3', { length: 16 }],
  ['length 64 for blake3', { algorithm: 'blake3', length: 64 }],
  ['a key that is a string', { algorithm: 'blake2b', key: 'secret' }],
  ['a blake2b key of 65 bytes', { algorithm: 'blake2b', key: bytes(65) }, () => new Blake2BParam().key(bytes(65))],
  ['a blake2bp key of 65 bytes', { algorithm: 'blake2bp', key: bytes(65) }, () => new Blake2BpParam().key(bytes(65))],
  ['a blake2s key of 33 bytes', { algorithm: 'blake2s', key: bytes(33) }, () => new Blake2SParam().key(bytes(33))],
  ['a blake2sp key of 33 bytes', { algorithm: 'blake2sp', key: bytes(33) }, () => new Blake2SpParam().key(bytes(33))],
  ['a blake2b salt of 17 bytes', { algorithm: 'blake2b', salt: bytes(17) }, () => new Blake2BParam().salt(bytes(17))],
  ['a blake2s salt of 9 bytes', { algorithm: 'blake2s', salt: bytes(9) }, () => new Blake2SParam().salt(bytes(9))],
  ['a blake2b personal of 17 bytes', { algorithm: 'blake2b', personal: bytes(17) }, () => new Blake2BParam().personal(bytes(17))],
  ['a blake2s personal of 9 bytes', { algorithm: 'blake2s', personal: bytes(9) }, () => new Blake2SParam().personal(bytes(9))],
  ['a blake3 key of 31 bytes', { key: bytes(31) }],
  ['a blake3 key of 33 bytes', { algorithm: 'blake3', key: bytes(33) }],
  ['a salt for blake2bp', { algorithm: 'blake2bp', salt: bytes(8) }],
  ['a personal for blake2sp', { algorithm: 'blake2sp', personal: bytes(8) }],
  ['a salt for blake3', { salt: bytes(8) }],
  ['deriveKey for blake2b', { algorithm: 'blake2b', deriveKey: 'context' }],
  ['deriveKey that is no string', { deriveKey: 5 }],
  ['a key together with deriveKey', { key: bytes(32), deriveKey: 'context' }],
  ['a signal that is a plain object', { signal: {} }],
  ['a signal that is a string', { signal: 'abort' }],
  ['a signal whose aborted is no boolean', { signal: { aborted: 0, addEventListener() {} } }],
  ['a signal without removeEventListener', { signal: { aborted: false, addEventListener() {} } }],
  ['a signal whose removeEventListener is no function', { signal: { aborted: false, addEventListener() {}, removeEventListener: true } }],
  ['a signal without addEventListener', { signal: { aborted: false, removeEventListener() {} } }],
  ['an object of AbortSignal.prototype that no AbortSignal made', { signal: Object.create(AbortSignal.prototype) }],
];

test('bad options: every function refuses them with a coded Error and hands nothing to the pool', async (t) => {
  const file = fileOf(3);
  const large = bytesOf(4 * MiB + 1);
  // The count sees the pool the entry uses.
  assert.equal(await submitsDuring(() => hashFile(file)), 1);
  for (const [what, options, sameAs] of BAD_OPTIONS) {
    await t.test(what, async () => {
      const check = refusal('InvalidArg', sameAs);
      const submitted = await submitsDuring(async () => {
        await rejects(() => hashFile(file, options), check, 'hashFile');
        await rejects(() => hash('abc', options), check, 'hash, inline');
        await rejects(() => hash(large, options), check, 'hash, large');
        assert.throws(() => hashFiles([file], options), check, 'hashFiles');
        assert.throws(() => createHashStream(null, options), check, 'createHashStream(null, options)');
        if (typeof options === 'object') assert.throws(() => createHashStream(options), check, 'createHashStream(options)');
      });
      assert.equal(submitted, 0);
    });
  }
  await t.test("createHashStream's algorithm argument", () => {
    for (const algorithm of ['sha256', 'Blake2b', 5]) assert.throws(() => createHashStream(algorithm), refusal('InvalidArg'));
    assert.throws(() => createHashStream('blake2s', { length: 33 }), refusal('InvalidArg'));
  });
});

test('bad paths, inputs and concurrency are refused with a coded Error, before any work', async (t) => {
  const file = fileOf(3);
  const submitted = await submitsDuring(async () => {
    await t.test('paths', async () => {
      // null: any code (a file: URL is the only kind of URL that names a file).
      const paths = [[123], [null], [undefined], [''], [{}], [['a.bin']], [new URL('https://example.com/a.bin'), null]];
      for (const [bad, code = 'InvalidArg'] of paths) {
        await rejects(() => hashFile(bad), refusal(code), `hashFile(${String(bad)})`);
        // hashFiles takes its paths as it goes: a bad one fails the iteration in its place, and the
        // paths after it are never taken.
        for (const algorithm of ['blake3', 'blake2b']) {
          const iteration = hashFiles([bad, file], { algorithm })[Symbol.asyncIterator]();
          await assert.rejects(iteration.next(), refusal(code), `hashFiles([${String(bad)}, file]), ${algorithm}`);
          assert.deepEqual(await iteration.next(), { done: true, value: undefined });
        }
      }
    });
    await t.test('the paths of hashFiles', () => {
      // A string is iterable, but it is one path, not a list of them.
      for (const bad of [file, null, undefined, 5, {}]) assert.throws(() => hashFiles(bad), refusal('InvalidArg'), String(bad));
    });
    await t.test('inputs of hash', async () => {
      for (const bad of [5, null, undefined, {}, [1, 2, 3], new ArrayBuffer(8), new SharedArrayBuffer(8)]) {
        await rejects(() => hash(bad), refusal('InvalidArg'), String(bad));
      }
    });
    await t.test('concurrency', () => {
      for (const bad of [0, -1, 1.5, '2', NaN, Infinity]) assert.throws(() => hashFiles([file], { concurrency: bad }), refusal('InvalidArg'), String(bad));
    });
  });
  assert.equal(submitted, 0);
});

test('setPoolSize takes whole numbers from 1 to 1024 and refuses the rest', () => {
  const size = getPoolSize();
  assert.ok(Number.isInteger(size) && size >= 1);
  for (const bad of [0, -1, 1.5, '2', NaN, undefined, null, 1025, Infinity]) {
    assert.throws(() => setPoolSize(bad), refusal('InvalidArg'), String(bad));
    assert.equal(getPoolSize(), size);
  }
  for (const good of [1, 1024, size]) {
    setPoolSize(good);
    assert.equal(getPoolSize(), good);
  }
});
