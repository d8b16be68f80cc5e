'use strict';
// The loader and the WebAssembly build (packages/wasm32-wasi): every load a new instance, the
// view's bytes alone taken from its memory, and in pieces, BLAKEKIT_WASM without the package, and an install
// step that never fails for want of a compiler. The suite as a whole runs against the WebAssembly
// build too (`npm run test:wasm`); these are the cases where it differs, or could.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');
const blakekit = require('..');
const { onWasm } = require('./support/wasm.js');

const wasmOnly = onWasm ? {} : { skip: 'the WebAssembly build only (npm run test:wasm)' };

function withTempDir(prefix, fn) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  try {
    return fn(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The main package's loader alone, in a folder of its own: no addon, no WebAssembly package.
function copyLoader(dir) {
  fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
  fs.cpSync(path.join(root, 'lib', 'native'), path.join(dir, 'lib', 'native'), { recursive: true });
}

// Requires the package again from a fresh cache: the loader and everything it loaded.
function requireFresh() {
  const saved = { ...require.cache };
  for (const file of Object.keys(require.cache)) {
    if (file.startsWith(path.join(root, 'lib', 'native')) || file === path.join(root, 'index.js') ||
      file.includes(`${path.sep}wasm32-wasi${path.sep}`) || path.basename(file) === 'blakekit.node') delete require.cache[file];
  }
  try {
    return require('..');
  } finally {
    Object.assign(require.cache, saved);
  }
}

test('a second load from a fresh cache gives new exports with classes of their own, which hash alike', () => {
  const again = requireFresh();
  assert.notEqual(again, blakekit);
  assert.notEqual(again.Blake3Hasher, blakekit.Blake3Hasher);
  assert.deepEqual(Object.keys(again), Object.keys(blakekit));
  const message = Buffer.alloc(3000, 'load');
  for (const name of ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3']) {
    assert.deepEqual(again[name](message), blakekit[name](message), name);
  }
  assert.equal(new again.Blake3Hasher().update(message).digest(), new blakekit.Blake3Hasher().update(message).digest());
});

test("an instance refuses another instance's objects with a coded Error, and goes on hashing", wasmOnly, () => {
  const again = requireFresh();
  const foreign = new again.Blake3Hasher();
  assert.throws(() => blakekit.Blake3Hasher.prototype.update.call(foreign, 'abc'), (error) =>
    error instanceof Error && typeof error.code === 'string');
  assert.equal(blakekit.blake3('abc').toString('hex'), '6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85');
});

test('a small view of a large ArrayBuffer is hashed as its own bytes, without the rest being read', () => {
  // 3 GiB, never touched: a build that copied the whole backing store could not.
  let backing;
  try {
    backing = new ArrayBuffer(3 * 2 ** 30);
  } catch {
    return; // a 32-bit host or a small address space: nothing to show
  }
  const view = new Uint8Array(backing, 2 ** 31 + 5, 3);
  view.set([0x61, 0x62, 0x63]);
  assert.equal(blakekit.blake3(view).toString('hex'), blakekit.blake3('abc').toString('hex'));
  const hasher = new blakekit.Blake2BHasher();
  hasher.update(new DataView(backing, 7, 3));
  assert.equal(hasher.digest(), blakekit.blake2b(Buffer.alloc(3)).toString('hex'));
});

// The native build, for digests to compare with: a checkout's build from source (`npm install`).
function nativeBuild() {
  return require(path.join(root, 'build', 'Release', 'blakekit.node'));
}

// Every way a view's bytes are hashed: the one-shot functions, each hasher's update (after a
// first update that puts the view's pieces off the block boundaries), and deriveKey's key material.
const viewHashings = [
  ...['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'].map((name) =>
    [name, (addon, view) => addon[name](view).toString('hex')]),
  ['blake3UrlSafeBase64', (addon, view) => addon.blake3UrlSafeBase64(view)],
  ...['Blake2BHasher', 'Blake2BpHasher', 'Blake2SHasher', 'Blake2SpHasher', 'Blake3Hasher'].map((name) =>
    [`${name} update`, (addon, view) => new addon[name]().update('lead').update(view).digest('hex')]),
  ['Blake3Hasher.deriveKey', (addon, view) => addon.Blake3Hasher.deriveKey('pieces', view).toString('hex')],
];

test('views read in pieces hash as in the native build at every piece boundary, through every kind of view', wasmOnly, () => {
  const native = nativeBuild();
  // The WebAssembly build copies a view into its memory 64 KiB at a time (kViewPieceBytes,
  // src/frame/convert.h); 128 and 64 bytes are a BLAKE2b and a BLAKE2s block.
  const piece = 64 * 1024;
  const sizes = [0, 1, 127, 129];
  for (const pieces of [1, 2, 3]) {
    for (const step of [-129, -128, -64, -1, 0, 1, 64, 128]) sizes.push(pieces * piece + step);
  }
  const room = 3 * piece + 128 + 16;
  const plain = new ArrayBuffer(room);
  const shared = new SharedArrayBuffer(room);
  const fill = new Uint8Array(plain);
  for (let i = 0; i < room; i++) fill[i] = (i * 131 + (i >>> 9)) & 0xff;
  new Uint8Array(shared).set(fill);
  const byteViews = [
    ['Uint8Array', (offset, size) => new Uint8Array(plain, offset, size)],
    ['Buffer', (offset, size) => Buffer.from(plain, offset, size)],
    ['DataView', (offset, size) => new DataView(plain, offset, size)],
    ['Uint8Array of a SharedArrayBuffer', (offset, size) => new Uint8Array(shared, offset, size)],
  ];
  const cases = [];
  for (const size of sizes) {
    for (const offset of [0, 3]) {
      const [kind, make] = byteViews[cases.length % byteViews.length];
      cases.push({ kind, size, offset, view: make(offset, size) });
    }
  }
  // Each typed array kind over two pieces and a block, at an offset its elements allow.
  const kinds = [Int8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
    Float32Array, Float64Array, BigInt64Array, BigUint64Array];
  if (typeof Float16Array === 'function') kinds.push(Float16Array);
  for (const Kind of kinds) {
    const size = 2 * piece + 136;
    cases.push({ kind: Kind.name, size, offset: 8, view: new Kind(plain, 8, size / Kind.BYTES_PER_ELEMENT) });
  }
  for (const { kind, size, offset, view } of cases) {
    for (const [hashing, hash] of viewHashings) {
      assert.equal(hash(blakekit, view), hash(native, view), `${hashing} of a ${kind} of ${size} bytes at ${offset}`);
    }
  }
});

// What a one-shot call gives back, or how it fails, in terms two builds can be compared in.
function outcome(call) {
  try {
    const result = call();
    return { digest: result.toString('hex'), isBuffer: Buffer.isBuffer(result), ownBytes: result.buffer.byteLength };
  } catch (error) {
    return { error: error.constructor.name, code: error.code, message: error.message };
  }
}

test('the one-shot functions called as the addon is: the same functions, results and refusals', wasmOnly, () => {
  const native = nativeBuild();
  const vm = require('node:vm');
  const detached = new Uint8Array(16);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  class Disguised extends Uint8Array {
    get byteLength() { return 1; }
    get [Symbol.toStringTag]() { return 'Uint16Array'; }
  }
  const messages = [
    ['a Buffer', Buffer.from('direct')],
    ['an empty Uint8Array', new Uint8Array(0)],
    ['a detached Uint8Array', detached],
    ['a Uint8Array of another realm', vm.runInNewContext('new Uint8Array([1, 2, 3, 4, 5])')],
    ['a subclass whose getters lie', new Disguised([9, 8, 7, 6])],
    ['a Proxy of a Uint8Array', new Proxy(new Uint8Array(4), {})],
    ['a Uint16Array', new Uint16Array([1, 2, 3])],
    ['a string', 'direct'],
    ['a number', 5],
    ['nothing', undefined],
  ];
  if (typeof ArrayBuffer.prototype.resize === 'function') {
    const resizable = new ArrayBuffer(64, { maxByteLength: 128 });
    const outOfBounds = new Uint8Array(resizable, 32, 16);
    resizable.resize(8);
    messages.push(['a view out of its shrunk buffer', outOfBounds]);
  }
  for (const name of ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3']) {
    const [ours, theirs] = [blakekit[name], native[name]];
    assert.deepEqual(Object.getOwnPropertyNames(ours), Object.getOwnPropertyNames(theirs), name);
    assert.deepEqual([ours.name, ours.length], [theirs.name, theirs.length], name);
    for (const [what, message] of messages) {
      assert.deepEqual(outcome(() => ours(message)), outcome(() => theirs(message)), `${name} of ${what}`);
    }
    assert.deepEqual(outcome(() => new ours(Buffer.from('new'))), outcome(() => new theirs(Buffer.from('new'))), `new ${name}`);
    assert.deepEqual(outcome(() => ours(Buffer.from('a'), 'extra')), outcome(() => theirs(Buffer.from('a'))), `${name} with more arguments`);
  }
});

test("the one-shot functions hash small messages right after the module's memory has grown", wasmOnly, () => {
  const native = nativeBuild();
  const small = Buffer.from('before and after');
  assert.deepEqual(blakekit.blake3(small), native.blake3(small));
  // A string is copied into the module whole, as its UTF-8 bytes: 48 MiB of them grow its memory.
  const large = 'grow'.repeat(12 * 2 ** 20);
  assert.deepEqual(blakekit.blake2s(large), native.blake2s(large));
  assert.deepEqual(blakekit.blake3(small), native.blake3(small));
  assert.deepEqual(blakekit.blake2b(small), native.blake2b(small));
});

// A copy of the whole input could not be made (the module's memory grows by less than 2 GiB at a
// time): it threw BLAKEKIT_WASM_OUT_OF_MEMORY.
test('an input larger than the WebAssembly memory can take at once is hashed in pieces, as in the native build', wasmOnly, () => {
  const size = 2.5 * 2 ** 30 + 3;
  let backing;
  try {
    backing = new ArrayBuffer(size);
  } catch {
    return; // a 32-bit host or a small address space: nothing to show
  }
  const view = new Uint8Array(backing);
  // Marks at the ends and around the 2 GiB offset, where a piece taken from the wrong place shows.
  for (const at of [0, 2 ** 31 - 1, 2 ** 31, 2 ** 31 + 1, size - 1]) view[at] = at & 0xff || 1;
  const hasher = new blakekit.Blake3Hasher().update('before').update(view);
  const nativeHasher = new (nativeBuild().Blake3Hasher)().update('before').update(view);
  assert.equal(hasher.digest(), nativeHasher.digest());
  assert.equal(hasher.update('after').digest(), nativeHasher.update('after').digest(), 'the hasher goes on');
});

test('BLAKEKIT_WASM without the WebAssembly package: BLAKEKIT_NOT_BUILT naming the package', () => {
  withTempDir('blakekit-wasm-missing-', (dir) => {
    copyLoader(dir);
    const before = process.env.BLAKEKIT_WASM;
    process.env.BLAKEKIT_WASM = '1';
    try {
      assert.throws(() => require(path.join(dir, 'index.js')), {
        code: 'BLAKEKIT_NOT_BUILT', message: /BLAKEKIT_WASM is set, but the WebAssembly build \(package @blakekit\/wasm32-wasi\) is not installed/,
      });
    } finally {
      if (before === undefined) delete process.env.BLAKEKIT_WASM;
      else process.env.BLAKEKIT_WASM = before;
    }
  });
});

test('the install step with no compiler succeeds and says in one line what will be used and how to build', () => {
  const cases = [
    { wasm: true, says: /the WebAssembly build \(@blakekit\/wasm32-wasi\) will be used.*npm rebuild blakekit/ },
    { wasm: false, says: /is not installed either: require\('blakekit'\) will throw until one is.*npm rebuild blakekit/ },
  ];
  for (const { wasm, says } of cases) {
    withTempDir('blakekit-install-', (dir) => {
      copyLoader(dir);
      if (wasm) {
        // Only found, never loaded, by the install step.
        const pkg = path.join(dir, 'node_modules', '@blakekit', 'wasm32-wasi');
        fs.mkdirSync(pkg, { recursive: true });
        fs.writeFileSync(path.join(pkg, 'package.json'), '{ "name": "@blakekit/wasm32-wasi", "main": "index.js" }\n');
        fs.writeFileSync(path.join(pkg, 'index.js'), "module.exports = { load() { throw new Error('not loaded here'); } };\n");
      }
      const env = { PATH: path.join(dir, 'no-tools') };
      const run = spawnSync(process.execPath, [path.join(dir, 'lib', 'native', 'install.js')], { cwd: dir, env, encoding: 'utf8' });
      assert.equal(run.status, 0, `wasm package ${wasm}: ${run.stderr}`);
      const lines = run.stderr.trim().split('\n');
      assert.equal(lines.length, 1, run.stderr);
      assert.match(lines[0], says);
    });
  }
});

test('a revoked Proxy is refused as the native addon refuses it, and many such calls leave the module sound', () => {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  const message = Buffer.alloc(5000, 'sound');
  const before = blakekit.blake2b(message).toString('hex');
  const hasher = new blakekit.Blake2BHasher().update(message);
  // Each refusal must leave the module as it was: an exception unwinding its frames would leave
  // its C stack pointer below them, and enough of them run it into the module's data.
  for (let i = 0; i < 50_000; i++) assert.throws(() => blakekit.blake3(proxy), Error);
  for (let i = 0; i < 1000; i++) assert.throws(() => blakekit.Blake3Hasher.deriveKey(proxy, message), TypeError);
  assert.equal(blakekit.blake2b(message).toString('hex'), before);
  assert.equal(hasher.digest(), before);
  assert.throws(() => blakekit.blake3(proxy), { code: 'InvalidArg', message: /Value is non of these types/ });
  assert.throws(() => new blakekit.Blake2BHasher().update(proxy), { code: 'InvalidArg' });
});
