'use strict';
// A worker thread that alone loads the module: it hashes, hands the digests back and ends; the
// main thread never loads the module, and the process must then exit by itself with status 0.
const { Worker, isMainThread, parentPort } = require('node:worker_threads');

if (!isMainThread) {
  const kit = require('blakekit');
  parentPort.postMessage({
    blake3: kit.blake3('abc').toString('hex'),
    blake2b: new kit.Blake2BHasher().update('abc').digest(),
  });
} else {
  const assert = require('node:assert');
  const { check } = require('./check.js');
  let digests = null;
  let failure = null;
  const worker = new Worker(__filename);
  worker.on('message', (message) => {
    digests = message;
  });
  worker.on('error', (error) => {
    failure = error;
  });
  worker.on('exit', (code) => {
    check(`a worker alone loads blakekit, hashes and ends (Node ${process.version} ${process.arch})`, () => {
      if (failure) throw failure;
      assert.strictEqual(code, 0, `the worker exited with ${code}`);
      assert.deepStrictEqual(digests, {
        blake3: '6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85',
        blake2b: 'ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923',
      });
    });
    check('the main thread never loaded the module', () => {
      assert.deepStrictEqual(Object.keys(require.cache).filter((file) => /[\\/]node_modules[\\/]@?blakekit[\\/]/.test(file)), []);
    });
  });
}
