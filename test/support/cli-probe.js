'use strict';
// Preloaded (node -r) into a blakekit run by the CLI tests, to see what only the process shows:
// at exit it writes { workers, filesLoaded, addonLoaded } as JSON to descriptor 3 (the worker
// threads started, and whether blakekit/files and the addon were loaded). With
// BLAKEKIT_PROBE_POOL=1 it makes the pool look free, so that small files go to it: what the pool
// path prints can then be checked without hundreds of megabytes of input.
const fs = require('node:fs');
const path = require('node:path');
const workerThreads = require('node:worker_threads');

if (workerThreads.isMainThread) {
  const root = path.join(__dirname, '..', '..');
  let workers = 0;
  const { Worker } = workerThreads;
  workerThreads.Worker = class CountedWorker extends Worker {
    constructor(...args) {
      super(...args);
      workers++;
    }
  };
  if (process.env.BLAKEKIT_PROBE_POOL === '1') {
    const { COST } = require('../../lib/cli/hashing.js');
    COST.poolStartMs = -1e9;
    COST.workerStartMs = 0;
  }
  process.on('exit', () => {
    const loaded = (file) => Object.prototype.hasOwnProperty.call(require.cache, path.join(root, file));
    // The addon, however it came: through the main entry, or beside the parallel addon.
    // The native addon, or the WebAssembly build's loader (which instantiates it when required).
    const addonLoaded = Object.keys(require.cache).some((file) => path.basename(file) === 'blakekit.node' ||
      file.endsWith(path.join('wasm32-wasi', 'index.js')));
    const report = { workers, filesLoaded: loaded('lib/files/index.js'), addonLoaded };
    try {
      fs.writeSync(3, JSON.stringify(report));
    } catch {
      // Not run by a test that listens.
    }
  });
}
