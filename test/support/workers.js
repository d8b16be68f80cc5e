'use strict';
// Run by test/workers.test.js as `node test/support/workers.js`. Eight workers start, wait at a
// barrier, and load the module the moment the main thread is released to load it too, so that
// the first loads overlap. Then all of them hash at once (test/support/worker-jobs.js) and the
// main thread checks every worker's digest against its own. Three workers go on hashing in a loop
// and are terminated mid-stream; two are terminated while they load; two more load after that.
// Prints one JSON line: what was compared, what differed, and the load windows.
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { performance } = require('node:perf_hooks');
const { jobs } = require('./worker-jobs');

const root = path.join(__dirname, '..', '..');
const now = () => performance.timeOrigin + performance.now();

if (!isMainThread) {
  const { index, sync, loop, count } = workerData;
  const gate = new Int32Array(sync);
  Atomics.add(gate, 0, 1);
  Atomics.notify(gate, 0);
  Atomics.wait(gate, 1, 0);
  const started = now();
  const blakekit = require(root);
  parentPort.postMessage({ type: 'loaded', index, keys: Object.keys(blakekit), window: [started, now()] });
  const list = jobs(index);
  const limit = count ?? list.length;
  parentPort.postMessage({ type: 'results', index, results: list.slice(0, limit).map(([label, run]) => [label, run(blakekit)]) });
  // Hashing without pause until terminated, reporting every result it gets to.
  for (let round = 0; loop; round++) {
    const [label, run] = list[(round * 7) % list.length];
    parentPort.postMessage({ type: 'stream', index, label, round, text: run(blakekit) });
  }
  return;
}

const WORKERS = 8;
const LOOPING = new Set([5, 6, 7]);
const summary = { compared: 0, streamed: 0, mismatches: [], loads: [], terminated: [], exits: [], keysDiffer: [] };

function start(index, sync, options = {}) {
  const worker = new Worker(__filename, { workerData: { index, sync, ...options } });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  worker.on('error', (error) => summary.mismatches.push(`worker ${index} failed: ${error.stack}`));
  return { index, worker, exited };
}

function barrier(count) {
  const sync = new SharedArrayBuffer(8);
  const gate = new Int32Array(sync);
  return {
    sync,
    // Waits (at most 30 s) until `count` workers stand at the barrier, then lets them all go.
    release() {
      const deadline = Date.now() + 30_000;
      while (Atomics.load(gate, 0) < count && Date.now() < deadline) Atomics.wait(gate, 0, Atomics.load(gate, 0), 50);
      Atomics.store(gate, 1, 1);
      Atomics.notify(gate, 1);
      return Atomics.load(gate, 0);
    },
  };
}

const expectedFor = new Map();
function expected(blakekit, index) {
  if (!expectedFor.has(index)) expectedFor.set(index, new Map(jobs(index).map(([label, run]) => [label, run(blakekit)])));
  return expectedFor.get(index);
}

function check(blakekit, message) {
  const want = expected(blakekit, message.index);
  const pairs = message.type === 'stream' ? [[message.label, message.text]] : message.results;
  for (const [label, text] of pairs) {
    if (want.get(label) !== text) summary.mismatches.push(`worker ${message.index}, ${label}: ${text} != ${want.get(label)}`);
  }
  if (message.type === 'stream') summary.streamed++;
  else summary.compared += pairs.length;
}

async function main() {
  const first = barrier(WORKERS);
  const workers = Array.from({ length: WORKERS }, (_, index) => start(index, first.sync, { loop: LOOPING.has(index) }));
  summary.atBarrier = first.release();
  const started = now();
  const blakekit = require(root);
  summary.loads.push({ thread: 'main', window: [started, now()] });
  const keys = JSON.stringify(Object.keys(blakekit));

  await Promise.all(workers.map(({ index, worker, exited }) => new Promise((resolve) => {
    let streamed = 0;
    let terminating = false;
    worker.on('message', (message) => {
      if (message.type === 'loaded') {
        summary.loads.push({ thread: index, window: message.window });
        if (JSON.stringify(message.keys) !== keys) summary.keysDiffer.push(index);
        return;
      }
      // Once terminate() is called, the worker's runtime refuses the module what it asks for its
      // result (a string), so the call in work gives undefined; JavaScript there may still get as
      // far as sending it before it stops. No other text is ever let through.
      if (terminating && message.type === 'stream' && message.text === undefined) return;
      check(blakekit, message);
      if (message.type === 'results' && !LOOPING.has(index)) resolve();
      // A looping worker is terminated after a few streamed results, at a moment that varies.
      if (message.type === 'stream' && ++streamed === 3 + index) {
        setTimeout(async () => {
          terminating = true;
          summary.terminated.push({ index, code: await worker.terminate() });
          resolve();
        }, index * 3);
      }
    });
    exited.then(resolve);
  })));
  // The main thread keeps hashing meanwhile and after: its own results stay right.
  for (const [label, run] of jobs(99).slice(0, 60)) {
    if (run(blakekit) !== expected(blakekit, 99).get(label)) summary.mismatches.push(`main, ${label}`);
  }

  // Workers terminated while they load the module, then two that load after those.
  const second = barrier(2);
  const doomed = [start(100, second.sync, { count: 0 }), start(101, second.sync, { count: 0 })];
  second.release();
  await Promise.all(doomed.map(async ({ index, worker }) => summary.terminated.push({ index, code: await worker.terminate() })));
  const third = barrier(2);
  const late = [start(200, third.sync, { count: 40 }), start(201, third.sync, { count: 40 })];
  third.release();
  await Promise.all(late.map(({ worker, exited }) => {
    worker.on('message', (message) => {
      if (message.type === 'results') check(blakekit, { ...message, results: message.results });
    });
    return exited;
  }));
  for (const { index, exited } of [...workers, ...doomed, ...late]) summary.exits.push([index, await exited]);
  process.stdout.write(`${JSON.stringify(summary)}\n`);
}

main();
