'use strict';
// Run by test/files-pool.test.js as `node test/support/files-child.js SCENARIO FILE`: blakekit/files
// in a process of its own, for what only a whole process shows (how it ends, how long its event
// loop stalls, a main thread that never loads the addon). Prints one JSON line unless the scenario
// ends the process itself.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { pipeline } = require('node:stream/promises');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const root = path.join(__dirname, '..', '..');
const scenario = process.argv[2];
const file = isMainThread ? process.argv[3] : workerData.file;
const MiB = 1 << 20;

// The largest gap between two ticks of a 5 ms interval while `run` goes on.
async function gapWhile(run) {
  let last = performance.now();
  let gap = 0;
  const tick = () => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
  };
  const timer = setInterval(tick, 5);
  try {
    const digest = await run();
    tick();
    return { gap, digest: digest.toString('hex') };
  } finally {
    clearInterval(timer);
  }
}

// FILE is large (a repeated block of 1 MiB): it, and a Buffer of the same bytes, hashed while
// the interval runs.
async function eventLoop() {
  const files = require('blakekit/files');
  const size = fs.statSync(file).size;
  const block = Buffer.alloc(MiB);
  const fd = fs.openSync(file, 'r');
  fs.readSync(fd, block, 0, MiB, 0);
  fs.closeSync(fd);
  const bytes = Buffer.allocUnsafeSlow(size).fill(block);
  return {
    file: await gapWhile(() => files.hashFile(file, { algorithm: 'blake2b' })),
    buffer: await gapWhile(() => files.hash(bytes, { algorithm: 'blake2b' })),
  };
}

// Far more work than the pool can do soon, then process.exit(0): after the workers have started,
// or at once, while they still load.
function exitQueued(delay) {
  const files = require('blakekit/files');
  const bytes = Buffer.alloc(64 * MiB, 1);
  for (let i = 0; i < 100 * files.getPoolSize(); i++) {
    files.hashFile(file, { algorithm: 'blake2b' }).catch(() => {});
    files.hash(bytes, { algorithm: 'blake2b' }).catch(() => {});
  }
  const exit = () => {
    process.stdout.write('exiting\n');
    process.exit(0);
  };
  if (delay === 0) exit();
  else setTimeout(exit, delay);
}

// Every kind of task, one aborted, then nothing: the process must end by itself.
async function idleExit() {
  const files = require('blakekit/files');
  const bytes = Buffer.alloc(2 * MiB, 'idle');
  const stream = files.createHashStream();
  await pipeline(fs.createReadStream(file), stream);
  const listed = [];
  for await (const { digest } of files.hashFiles([file, file])) listed.push(digest.toString('hex'));
  const controller = new AbortController();
  const aborted = files.hash(Buffer.alloc(64 * MiB), { algorithm: 'blake2b', signal: controller.signal }).then(() => 'hashed', (error) => error.name);
  setTimeout(() => controller.abort(), 5);
  return {
    file: (await files.hashFile(file)).toString('hex'),
    bytes: (await files.hash(bytes)).toString('hex'),
    stream: (await stream.digest()).toString('hex'),
    listed,
    aborted: await aborted,
  };
}

// On a pool of one worker, a file that never ends (a device: FILE) aborted mid-read, then a small
// one: the worker must have stopped to take it.
async function abortEndless() {
  const files = require('blakekit/files');
  files.setPoolSize(1);
  const controller = new AbortController();
  const endless = files.hashFile(file, { signal: controller.signal }).then(() => 'hashed', (error) => error.name);
  setTimeout(() => controller.abort(), 20);
  return { aborted: await endless, next: (await files.hashFile(__filename)).toString('hex') };
}

// A worker that loads blakekit/files, hashes FILE and a large Buffer, and ends; this thread never
// loads the module and checks the digests with node:crypto.
// What `--require` preloaded before this script ran.
const preloaded = new Set((process.env.NODE_OPTIONS ?? '').split(/\s+/).flatMap((option, i, all) => (all[i - 1] === '--require' || all[i - 1] === '-r' ? [require.resolve(option)] : [])));

function workerOnly() {
  const worker = new Worker(__filename, { workerData: { inWorker: true, file } });
  let digests = null;
  worker.on('message', (message) => {
    digests = message;
  });
  return new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', (code) => {
      const bytes = Buffer.alloc(3 * MiB + 1, 'worker only');
      const contents = fs.readFileSync(file);
      resolve({
        code,
        // A module preloaded through NODE_OPTIONS (the sanitizer runs' swap of addons) is not the package.
        loaded: Object.keys(require.cache).filter((name) => name !== __filename && !preloaded.has(name) && (name.startsWith(root) || name.endsWith('.node'))),
        wrong: digests === null ? ['no digests'] : Object.entries({
          fileBlake2b: crypto.createHash('blake2b512').update(contents).digest('hex'),
          fileBlake2s: crypto.createHash('blake2s256').update(contents).digest('hex'),
          bytesBlake2b: crypto.createHash('blake2b512').update(bytes).digest('hex'),
        }).filter(([name, digest]) => digests[name] !== digest).map(([name]) => `${name}: ${digests[name]}`),
      });
    });
  });
}

async function inWorker() {
  const files = require('blakekit/files');
  const bytes = Buffer.alloc(3 * MiB + 1, 'worker only');
  const [fileBlake2b, fileBlake2s, bytesBlake2b] = await Promise.all([
    files.hashFile(file, { algorithm: 'blake2b' }),
    files.hashFile(file, { algorithm: 'blake2s' }),
    files.hash(bytes, { algorithm: 'blake2b' }),
  ]);
  parentPort.postMessage({ fileBlake2b: fileBlake2b.toString('hex'), fileBlake2s: fileBlake2s.toString('hex'), bytesBlake2b: bytesBlake2b.toString('hex') });
}

const scenarios = {
  'event-loop': eventLoop,
  'exit-queued': () => exitQueued(50),
  'exit-at-once': () => exitQueued(0),
  'idle-exit': idleExit,
  'abort-endless': abortEndless,
  'worker-only': workerOnly,
};

if (!isMainThread && workerData?.inWorker) {
  inWorker();
} else {
  const run = scenarios[scenario];
  if (!run) throw new Error(`unknown scenario ${scenario}`);
  Promise.resolve(run()).then((summary) => {
    if (summary !== undefined) process.stdout.write(`${JSON.stringify(summary)}\n`);
  }, (error) => {
    process.stdout.write(`${JSON.stringify({ error: String(error && error.stack) })}\n`);
    process.exitCode = 1;
  });
}
