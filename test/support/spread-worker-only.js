'use strict';
// Run by test/files-spread.test.js as `node test/support/spread-worker-only.js FILE`: a worker
// thread loads blakekit/files, the only thread of this process that ever does, and hashes FILE
// (BLAKE3, large enough for the parallel addon) with hashFile and, read into a Buffer, with hash.
// Prints one JSON line: the worker's exit code and digests, whether the parallel addon had been
// loaded into the process once the file was hashed and into the worker once the Buffer was, and
// what of the package this (main) thread loaded, which must be nothing.
const fs = require('node:fs');
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const root = path.join(__dirname, '..', '..');

// Whether the parallel addon is loaded into the process, by any thread (null: no Linux /proc here;
// under wine /proc/self/maps is wine's, whose mappings of a DLL need not carry its name).
function mapped() {
  if (process.platform !== 'linux' || !fs.existsSync('/proc/self/maps')) return null;
  return /blakekit_parallel\.node/.test(fs.readFileSync('/proc/self/maps', 'utf8'));
}

if (!isMainThread) {
  (async () => {
    const files = require(path.join(workerData.root, 'files.js'));
    const file = await files.hashFile(workerData.file);
    // The file first: then only the pool's worker can have loaded the addon into the process.
    const mappedForFile = mapped();
    const buffer = await files.hash(fs.readFileSync(workerData.file));
    parentPort.postMessage({
      file: file.toString('hex'),
      buffer: buffer.toString('hex'),
      mappedForFile,
      loadedForBuffer: Object.keys(require.cache).some((name) => path.basename(name) === 'blakekit_parallel.node'),
    });
  })().catch((error) => parentPort.postMessage({ error: String(error && error.stack) }));
  return;
}

// A module preloaded through NODE_OPTIONS (the checked runs' swap of addons) is not the package.
const preloaded = new Set((process.env.NODE_OPTIONS ?? '').split(/\s+/).flatMap((option, i, all) => (all[i - 1] === '--require' || all[i - 1] === '-r' ? [require.resolve(option)] : [])));

const worker = new Worker(__filename, { workerData: { root, file: process.argv[2] } });
let seen = null;
worker.on('message', (message) => {
  seen = message;
});
worker.on('error', (error) => {
  seen = { error: String(error && error.stack) };
});
worker.on('exit', (code) => {
  const loaded = Object.keys(require.cache).filter((name) => name !== __filename && !preloaded.has(name) && (name.startsWith(root) || name.endsWith('.node')));
  process.stdout.write(`${JSON.stringify({ code, loaded, ...seen })}\n`);
});
