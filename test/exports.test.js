'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..');
const blakekit = require('..');
const { nativeOnly } = require('./support/wasm.js');
const functionNames = ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3', 'blake3UrlSafeBase64'];
const classNames = ['Blake2BParam', 'Blake2SParam', 'Blake2BpParam', 'Blake2SpParam', 'Blake2BHasher',
  'Blake2BpHasher', 'Blake2SHasher', 'Blake2SpHasher', 'Blake3Hasher'];

test('the package exports the native exports object itself, functions first and in order',
  nativeOnly("the exports are the WebAssembly instance's, not build/Release/blakekit.node's"), () => {
  assert.equal(blakekit, require(path.join(root, 'build', 'Release', 'blakekit.node')));
  const keys = Object.keys(blakekit);
  assert.deepEqual(keys.slice(0, functionNames.length), functionNames);
  assert.deepEqual(keys.slice(functionNames.length).sort(), [...classNames].sort(), 'then the nine classes, in any order');
  for (const name of classNames) {
    assert.equal(typeof blakekit[name], 'function');
    assert.equal(blakekit[name].name, name);
  }
  for (const name of functionNames) {
    const descriptor = Object.getOwnPropertyDescriptor(blakekit, name);
    assert.equal(typeof descriptor.value, 'function');
    assert.equal(descriptor.value.name, name);
    assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [true, true, true]);
  }
});

test('the ES module entry gives the same values as named exports', async () => {
  const esm = await import(pathToFileURL(path.join(root, 'index.mjs')).href);
  for (const name of Object.keys(blakekit)) assert.equal(esm[name], blakekit[name], name);
  assert.equal(esm.default, blakekit);
  const byName = execFileSync(process.execPath, ['--input-type=module', '-e',
    "import { blake3 } from 'blakekit'; process.stdout.write(blake3('abc').toString('hex'))"], { cwd: root });
  assert.equal(byName.toString(), blakekit.blake3('abc').toString('hex'));
});

test('requiring the package without its binary says what it looked for and how to build it',
  nativeOnly('BLAKEKIT_WASM asks for the WebAssembly build, whose absence test/wasm.test.js checks'), () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-unbuilt-'));
  try {
    fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
    fs.cpSync(path.join(root, 'lib', 'native'), path.join(dir, 'lib', 'native'), { recursive: true });
    let thrown;
    assert.throws(() => require(path.join(dir, 'index.js')), (error) => (thrown = error) instanceof Error);
    assert.equal(thrown.code, 'BLAKEKIT_NOT_BUILT');
    assert.match(thrown.message, /\(package @blakekit\/[\w-]+\) is not installed|No prebuilt binary/);
    assert.ok(thrown.message.includes(path.join(dir, 'build', 'Release', 'blakekit.node')), thrown.message);
    const command = thrown.message.match(/`node ([^`]+)`/);
    assert.ok(command && fs.existsSync(command[1]), `a script that exists: ${thrown.message}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('eight workers load the module at once, each with its own functions, and hash alike', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const blakekit = require(workerData.root);
    const message = Buffer.alloc(100000, workerData.index);
    parentPort.postMessage({
      keys: Object.keys(blakekit),
      digests: ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'].map((name) => blakekit[name](message).toString('hex')),
      base64: blakekit.blake3UrlSafeBase64(message),
    });`;
  const workers = Array.from({ length: 8 }, (_, index) =>
    new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData: { root, index } });
      worker.once('message', resolve);
      worker.once('error', reject);
    }));
  const results = await Promise.all(workers);
  results.forEach((result, index) => {
    const message = Buffer.alloc(100000, index);
    assert.deepEqual(result.keys, Object.keys(blakekit));
    assert.deepEqual(result.digests, ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'].map((name) => blakekit[name](message).toString('hex')));
    assert.equal(result.base64, blakekit.blake3UrlSafeBase64(message));
  });
});
