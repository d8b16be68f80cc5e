'use strict';
// The loader and the WebAssembly build (packages/wasm32-wasi): every load a new instance, the
// view's bytes alone taken from its memory, BLAKEKIT_WASM without the package, and an install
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

test('an input larger than the WebAssembly memory is refused with a coded RangeError, and hashing goes on', wasmOnly, () => {
  let backing;
  try {
    backing = new ArrayBuffer(2.5 * 2 ** 30);
  } catch {
    return;
  }
  const hasher = new blakekit.Blake3Hasher();
  hasher.update('before');
  assert.throws(() => hasher.update(new Uint8Array(backing)), {
    name: 'RangeError', code: 'BLAKEKIT_WASM_OUT_OF_MEMORY', message: /do not fit in the module's memory/,
  });
  assert.throws(() => blakekit.blake2b(new Uint8Array(backing)), { code: 'BLAKEKIT_WASM_OUT_OF_MEMORY' });
  assert.equal(hasher.digest(), blakekit.blake3('before').toString('hex'), 'the hasher is as it was');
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
