'use strict';
// Run by test/worker-lifecycle.test.js as `node test/support/worker-only.js SCENARIO [MODULE]`
// (MODULE: the package folder to load, this checkout by default; scripts/test-prebuilt names an
// installed package with a prebuilt addon). The main
// thread of this process never loads the module: only workers do, the way a worker pool keeps it
// off the main thread. Each worker hashes a few known inputs and reports the digests, which the
// main thread checks against node:crypto (BLAKE2b-512, BLAKE2s-256) and the official BLAKE3 value
// of the empty input. Prints one JSON line with what it saw, except in the scenarios that end the
// process while a worker is still hashing, where the exit status is all there is to see.
const crypto = require('node:crypto');
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const modulePath = isMainThread
  ? (process.argv[3] ? path.resolve(process.argv[3]) : path.join(__dirname, '..', '..'))
  : workerData.modulePath;
const input = Buffer.from('worker only');
const BLAKE3_EMPTY = 'af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262';

function digestsOf(k) {
  return {
    blake2b: k.blake2b(input).toString('hex'),
    blake2s: new k.Blake2SHasher().update(input).digest(),
    blake3: new k.Blake3Hasher().digest(),
  };
}

if (!isMainThread) {
  const { loop, big, construct } = workerData;
  const k = require(modulePath);
  if (construct) {
    // Objects of every class made without pause until terminated: a terminate lands between the
    // steps of binding one now and then.
    const classes = Object.keys(k).filter((name) => /^[A-Z]/.test(name));
    parentPort.postMessage({ type: 'digests', digests: digestsOf(k) });
    for (let round = 0; ; round++) new k[classes[round % classes.length]]();
  }
  parentPort.postMessage({ type: 'digests', digests: digestsOf(k) });
  // Hashing without pause until terminated or until the process ends, in pieces big enough that a
  // terminate lands inside a native call now and then.
  const block = Buffer.alloc(big ? 1 << 22 : 4096, 7);
  for (let round = 0; loop; round++) {
    const hasher = new k.Blake2BpHasher();
    for (let i = 0; i < 8; i++) hasher.update(block);
    k.blake3(block);
    if (round % 16 === 0) parentPort.postMessage({ type: 'round', round, digest: hasher.digest() });
  }
  return;
}

const expected = {
  blake2b: crypto.createHash('blake2b512').update(input).digest('hex'),
  blake2s: crypto.createHash('blake2s256').update(input).digest('hex'),
  blake3: BLAKE3_EMPTY,
};

const summary = { workers: 0, mismatches: [], exits: [] };

function start(options = {}) {
  const worker = new Worker(__filename, { workerData: { ...options, modulePath } });
  const firstDigests = new Promise((resolve, reject) => {
    worker.on('message', (message) => {
      if (message.type !== 'digests') return;
      summary.workers++;
      for (const name of Object.keys(expected)) {
        if (message.digests[name] !== expected[name]) summary.mismatches.push(`${name}: ${message.digests[name]}`);
      }
      resolve();
    });
    worker.once('error', reject);
  });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  return { worker, firstDigests, exited };
}

// Workers, one after another, each loading the module afresh after the last one unloaded it.
async function oneAfterAnother() {
  for (let i = 0; i < 6; i++) {
    const { firstDigests, exited } = start();
    await firstDigests;
    summary.exits.push(await exited);
  }
}

// Eight at once; half hash in a loop and are terminated at moments that vary, the others end on
// their own. Then a second wave loads into a process whose first wave is gone.
async function eightAtOnce() {
  for (let wave = 0; wave < 2; wave++) {
    const pool = Array.from({ length: 8 }, (_, i) => ({ i, ...start({ loop: i % 2 === 1, big: i % 4 === 1 }) }));
    await Promise.all(pool.map(async ({ i, worker, firstDigests, exited }) => {
      await firstDigests;
      if (i % 2 === 1) {
        await new Promise((resolve) => setTimeout(resolve, i * 7));
        await worker.terminate();
      }
      summary.exits.push(await exited);
    }));
  }
}

// Workers terminated while they make module objects as fast as they can, eight at a time, at
// moments that vary.
async function terminatedConstructing() {
  for (let wave = 0; wave < 6; wave++) {
    await Promise.all(Array.from({ length: 8 }, async (_, i) => {
      const { worker, firstDigests, exited } = start({ construct: true });
      await firstDigests;
      await new Promise((resolve) => setTimeout(resolve, (i * 3 + wave) % 11));
      await worker.terminate();
      summary.exits.push(await exited);
    }));
  }
}

// The main thread ends while a worker is still hashing: by running out of work with the worker
// unref'd, or by process.exit(), or by process.exit() at once while the worker is still loading.
async function mainEnds(how) {
  const { worker, firstDigests } = start({ loop: true, big: true });
  if (how === 'exit-while-loading') process.exit(0);
  await firstDigests;
  await new Promise((resolve) => worker.once('message', resolve));
  if (how === 'exit') process.exit(0);
  worker.unref();
}

const scenarios = {
  'one-after-another': oneAfterAnother,
  'eight-at-once': eightAtOnce,
  'terminated-constructing': terminatedConstructing,
  'main-returns': () => mainEnds('return'),
  'main-exits': () => mainEnds('exit'),
  'exit-while-loading': () => mainEnds('exit-while-loading'),
};

const scenario = scenarios[process.argv[2]];
if (!scenario) throw new Error(`unknown scenario ${process.argv[2]}`);
scenario().then(() => {
  process.stdout.write(`${JSON.stringify(summary)}\n`);
}, (error) => {
  process.stdout.write(`${JSON.stringify({ error: String(error && error.stack) })}\n`);
  process.exitCode = 1;
});
