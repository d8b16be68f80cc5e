'use strict';
// The installed package's internal addon, blakekit_parallel.node, which blakekit/files uses to
// hash one large BLAKE3 input on several threads: it loads from beside the main addon, and a
// random input hashed on 4 threads in pieces of 1 KiB (an odd number of them, the last one short),
// from memory and from a file, gives the main entry's digest, plain, keyed and derived. Run from
// the tested project:
//
//   node parallel.js PLATFORM_PACKAGE               on the main thread, after require('blakekit')
//   node parallel.js PLATFORM_PACKAGE worker-only   in a worker thread that alone loads the
//                                                   module: the main thread never does, and the
//                                                   process must then end by itself
const { Worker, isMainThread, parentPort, workerData, threadId } = require('node:worker_threads');

// Runs the checks on this thread; resolves to [{ what, problem }], problem null when it passed.
async function run(platformPackage) {
  const assert = require('node:assert');
  const crypto = require('node:crypto');
  const fs = require('node:fs');
  const path = require('node:path');
  const results = [];
  const record = async (what, fn) => {
    try {
      await fn();
      results.push({ what, problem: null });
    } catch (error) {
      results.push({ what, problem: error instanceof Error ? error.message : String(error) });
    }
  };

  // The main entry first: the loader finds the internal addon in the folder the main one came from.
  let kit;
  let parallel = null;
  const where = isMainThread ? 'the main thread' : 'a worker';
  await record(`loadParallelAddon() on ${where} gives ${platformPackage}/blakekit_parallel.node (Node ${process.version} ${process.arch})`, () => {
    kit = require('blakekit');
    // The package exports no subpath but its entries: the loader is reached by its file.
    const load = require(path.join(path.dirname(require.resolve('blakekit')), 'lib', 'native', 'load.js'));
    parallel = load.loadParallelAddon();
    assert.ok(parallel !== null, 'it is null');
    assert.strictEqual(typeof parallel.hashBytes, 'function');
    const folder = fs.realpathSync(path.join(__dirname, 'node_modules', ...platformPackage.split('/')));
    const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node')).sort();
    assert.deepStrictEqual(loaded, ['blakekit.node', 'blakekit_parallel.node'].map((name) => path.join(folder, name)));
  });
  if (!parallel) return results;

  const input = crypto.randomBytes(7 * 1024 + 123);
  const key = crypto.randomBytes(32);
  const context = 'blakekit install test 2026-01-01 parallel';
  // Kept when a digest is wrong, to hash again by hand.
  const file = path.join(__dirname, `parallel-input-${process.pid}-${threadId}.bin`);
  fs.writeFileSync(file, input);
  const modes = [
    ['plain', null, null, () => kit.blake3(input).toString('hex')],
    ['keyed', key, null, () => kit.Blake3Hasher.newKeyed(key).update(input).digest()],
    ['derive-key', null, context, () => kit.Blake3Hasher.newDeriveKey(context).update(input).digest()],
  ];
  const fd = fs.openSync(file, 'r');
  let wrong = 0;
  try {
    for (const [mode, modeKey, modeContext, expected] of modes) {
      await record(`hashBytes and hashFile, ${mode}: the main entry's digest`, async () => {
        const got = {
          hashBytes: (await parallel.hashBytes(input, modeKey, modeContext, 4, 1024, null)).toString('hex'),
          hashFile: (await parallel.hashFile(fd, input.length, modeKey, modeContext, 4, 1024, null)).toString('hex'),
        };
        const want = expected();
        const bad = Object.entries(got).filter(([, digest]) => digest !== want);
        wrong += bad.length;
        assert.deepStrictEqual(bad, [], `expected ${want} (input ${file}, key ${key.toString('hex')})`);
      });
    }
  } finally {
    fs.closeSync(fd);
    if (wrong === 0) fs.unlinkSync(file);
  }
  return results;
}

const [platformPackage, mode] = process.argv.slice(2);
if (!isMainThread) {
  run(workerData).then((results) => parentPort.postMessage(results));
} else if (mode === 'worker-only') {
  const assert = require('node:assert');
  const { check } = require('./check.js');
  let results = [];
  let failure = null;
  const worker = new Worker(__filename, { workerData: platformPackage });
  worker.on('message', (message) => {
    results = message;
  });
  worker.on('error', (error) => {
    failure = error;
  });
  worker.on('exit', (code) => {
    for (const { what, problem } of results) {
      check(what, () => {
        if (problem !== null) throw new Error(problem);
      });
    }
    check(`a worker alone loads the internal addon, hashes and ends (Node ${process.version} ${process.arch})`, () => {
      if (failure) throw failure;
      assert.strictEqual(code, 0, `the worker exited with ${code}`);
      assert.ok(results.length > 0, 'the worker sent no result');
    });
    check('the main thread never loaded the module', () => {
      assert.deepStrictEqual(Object.keys(require.cache).filter((file) => /[\\/]node_modules[\\/]@?blakekit[\\/]/.test(file)), []);
    });
  });
} else {
  const { check } = require('./check.js');
  run(platformPackage).then((results) => {
    for (const { what, problem } of results) {
      check(what, () => {
        if (problem !== null) throw new Error(problem);
      });
    }
  });
}
