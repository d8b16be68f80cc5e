'use strict';
// Run by test/files-spread.test.js as `node test/support/spread-teardown.js MODE SPARSE SMALL`:
// hashes that would take minutes (SPARSE: a sparse file of hundreds of GiB) are in flight on the
// parallel addon when their environment ends, which must not wait for them.
//
// - MODE "exit": this (main) thread starts a hashFile of SPARSE through blakekit/files (in a
//   worker of its pool) and, on the addon itself, a hashFile of it, a list holding it (hashed
//   whole by one thread) and a hashBytes of a Buffer a KiB at a time on one thread; then calls
//   process.exit(0). Prints { exitCalledAt } (Date.now()) first.
// - MODE "workers": a worker starts the same three hashes on the addon and is terminated; another
//   starts them and calls process.exit(0) itself. Then the addon's threads serve later calls: this
//   thread and a new worker hash SMALL (hashFile, hashFileList, hashBytes of its bytes). Prints
//   { terminateMs, selfExitMs, later: { main, worker } } (digests in hex).
const fs = require('node:fs');
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const root = path.join(__dirname, '..', '..');
const MiB = 1 << 20;

// The three kinds of call, on SPARSE, none of which can end soon.
function startLongHashes(addon, sparse) {
  const fd = fs.openSync(sparse, 'r');
  const { size } = fs.fstatSync(fd);
  const slowBytes = Buffer.alloc(256 * MiB, 1);
  return [
    addon.hashFile(fd, size, null, null, 4, 512 << 10, null),
    addon.hashFileList([sparse], null, null, 1, 2 ** 53, null),
    addon.hashBytes(slowBytes, null, null, 1, 1024, null),
  ];
}

// The digests of SMALL by every call of the addon.
async function hashSmall(addon, small) {
  const fd = fs.openSync(small, 'r');
  try {
    const { size } = fs.fstatSync(fd);
    const listed = await addon.hashFileList([small], null, null, 4, 2 ** 53, null);
    return {
      file: (await addon.hashFile(fd, size, null, null, 4, 64 << 10, null)).toString('hex'),
      list: [listed.status[0], listed.digests.toString('hex')],
      bytes: (await addon.hashBytes(fs.readFileSync(small), null, null, 4, 64 << 10, null)).toString('hex'),
    };
  } finally {
    fs.closeSync(fd);
  }
}

function addonOf(rootFolder) {
  return require(path.join(rootFolder, 'lib', 'native', 'load.js')).loadParallelAddon();
}

if (!isMainThread) {
  const addon = addonOf(workerData.root);
  if (workerData.job === 'hash small') {
    hashSmall(addon, workerData.small).then((digests) => parentPort.postMessage(digests));
  } else {
    const pending = startLongHashes(addon, workerData.sparse);
    for (const promise of pending) promise.then(() => parentPort.postMessage('a long hash ended'), () => {});
    // The calls are on their threads: the reads have begun.
    setTimeout(() => {
      parentPort.postMessage({ started: Date.now() });
      if (workerData.job === 'exit itself') process.exit(0);
    }, 200);
  }
  return;
}

const [mode, sparse, small] = process.argv.slice(2);
const print = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);

function runWorker(job) {
  const worker = new Worker(__filename, { workerData: { root, sparse, small, job } });
  const messages = [];
  const exited = new Promise((resolve) => worker.once('exit', () => resolve(Date.now())));
  const started = new Promise((resolve, reject) => {
    worker.on('message', (message) => {
      messages.push(message);
      if (message?.started || job === 'hash small') resolve(message);
    });
    worker.once('error', reject);
  });
  return { worker, started, exited, messages };
}

if (mode === 'exit') {
  const files = require(path.join(root, 'files.js'));
  files.hashFile(sparse).then(() => print('hashFile ended'), () => {});
  startLongHashes(addonOf(root), sparse);
  setTimeout(() => {
    print({ exitCalledAt: Date.now() });
    process.exit(0);
  }, 300);
} else {
  (async () => {
    const terminated = runWorker('terminate');
    await terminated.started;
    const before = Date.now();
    await terminated.worker.terminate();
    const terminateMs = Date.now() - before;

    const selfExit = runWorker('exit itself');
    const { started } = await selfExit.started;
    const selfExitMs = (await selfExit.exited) - started;

    const main = await hashSmall(addonOf(root), small);
    const later = runWorker('hash small');
    const worker = await later.started;
    await later.exited;
    const ended = [...terminated.messages, ...selfExit.messages].filter((message) => message === 'a long hash ended');
    print({ terminateMs, selfExitMs, ended: ended.length, later: { main, worker } });
  })().catch((error) => print({ error: String(error && error.stack) }));
}
