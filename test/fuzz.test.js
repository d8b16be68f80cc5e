'use strict';
// The fuzzer (test/support/fuzz-model.js) on the main thread and, at the same time, in two worker
// threads, each with its own seed. Deterministic: the seed is fixed unless BLAKEKIT_FUZZ_SEED is
// set. Each run stops after BLAKEKIT_FUZZ_COUNT calls or BLAKEKIT_FUZZ_SECONDS seconds (default 4,
// half that in the workers), whichever comes first; the calls made are always a prefix of the same
// sequence. Longer by hand, e.g.
//   BLAKEKIT_FUZZ_SEED=7 BLAKEKIT_FUZZ_SECONDS=300 BLAKEKIT_FUZZ_COUNT=1e9 node --test test/fuzz.test.js
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const blakekit = require('..');
const { fuzz, objectsFromWorker, numberText } = require('./support/fuzz-model');

const SEED = Number(process.env.BLAKEKIT_FUZZ_SEED ?? 0x5eed2026) >>> 0;
const COUNT = Number(process.env.BLAKEKIT_FUZZ_COUNT ?? 200000);
const SECONDS = Number(process.env.BLAKEKIT_FUZZ_SECONDS ?? 4);

// Module objects of the main thread, as a worker receives them.
const sent = () => [new blakekit.Blake2BHasher().update('x'), new blakekit.Blake2SpParam(),
  blakekit.Blake3Hasher.newDeriveKey('sent'), { inside: new blakekit.Blake2SParam() }];

test('random calls of every member with random receivers and arguments keep the contract', async (t) => {
  const others = await objectsFromWorker();
  for (const value of others) assert.equal(Object.getPrototypeOf(value), Object.prototype, 'a plain object');
  // Two workers fuzz at the same time, with objects from this thread among their values.
  const inWorkers = [1, 2].map((n) => new Promise((resolve, reject) => {
    const worker = new Worker(path.join(__dirname, 'support', 'fuzz-worker.js'), {
      workerData: { seed: (SEED + n) >>> 0, count: COUNT, seconds: SECONDS / 2, others: sent() },
    });
    worker.once('message', resolve).once('error', reject);
  }));
  const { calls, seconds } = fuzz({ seed: SEED, count: COUNT, seconds: SECONDS, others });
  t.diagnostic(`seed ${SEED}: ${calls} calls in ${seconds.toFixed(1)} s`);
  for (const [n, outcome] of (await Promise.all(inWorkers)).entries()) {
    if (outcome.failure) assert.fail(`in a worker: ${outcome.failure}`);
    t.diagnostic(`worker, seed ${(SEED + n + 1) >>> 0}: ${outcome.calls} calls in ${outcome.seconds.toFixed(1)} s`);
  }
});

test('the number text model agrees with the module on every form', () => {
  const hasher = (input) => new blakekit.Blake3Hasher().update(input).digest();
  for (const [number, text] of [[1, '1.0'], [-0, '-0.0'], [NaN, 'NaN'], [-Infinity, '-inf'], [1e21, '1e21'],
    [1e16, '1e16'], [1e15, '1000000000000000.0'], [1.5e-5, '0.000015'], [1e-5, '0.00001'], [1.2e-6, '1.2e-6'], [5e-324, '5e-324'],
    [123.456, '123.456'], [2 ** 53, '9007199254740992.0']]) {
    assert.equal(numberText(number), text, String(number));
    assert.equal(hasher(number), hasher(text), String(number));
  }
});
