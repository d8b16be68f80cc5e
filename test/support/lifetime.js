'use strict';
// Run by test/lifetime.test.js as `node --expose-gc test/support/lifetime.js [rounds]`: each round
// creates and drops one hasher (the five classes in turn, by constructor and by factory), one
// parameter object (the four classes in turn), a one-shot result and a digestBuffer result, so a
// million rounds make a million hashers, over a million parameter objects and two million result
// Buffers. Garbage is collected now and then; one JSON line reports the resident set size before,
// at the peak, after, and at ten checkpoints in between (bytes).
//
// The host runs the finalizers of native objects only after the event loop turns, so the loop
// yields regularly; without that nothing would be freed until it ends.
const blakekit = require('../..');

const ROUNDS = Number(process.argv[2] ?? 1_000_000);
const YIELD_EVERY = 2_000;
const CHECKPOINTS = 10;

const rss = () => process.memoryUsage.rss();
const turn = () => new Promise((resolve) => setImmediate(resolve));

async function settle() {
  for (let i = 0; i < 3; i++) {
    global.gc();
    await turn();
  }
}

const key = Buffer.alloc(32, 7);
const message = Buffer.from('the lifetime of every native object');
const paramClasses = [blakekit.Blake2BParam, blakekit.Blake2SParam, blakekit.Blake2BpParam, blakekit.Blake2SpParam];
const oneShots = [blakekit.blake2b, blakekit.blake2bp, blakekit.blake2s, blakekit.blake2sp, blakekit.blake3];
// Each hasher class, made by its constructor and by its factory.
const makers = [
  ...[[blakekit.Blake2BHasher, blakekit.Blake2BParam], [blakekit.Blake2BpHasher, blakekit.Blake2BpParam],
    [blakekit.Blake2SHasher, blakekit.Blake2SParam], [blakekit.Blake2SpHasher, blakekit.Blake2SpParam]]
    .flatMap(([Hasher, Param]) => [() => new Hasher(), () => {
      const param = new Param();
      param.hashLength(16);
      param.key(key);
      return Hasher.withParams(param);
    }]),
  () => new blakekit.Blake3Hasher(),
  () => blakekit.Blake3Hasher.newKeyed(key),
];

let sink = 0;
function round(i) {
  const hasher = makers[i % makers.length]();
  sink ^= hasher.update(message).update(i).digestBuffer()[0];
  const param = new paramClasses[i & 3]();
  param.hashLength(16);
  sink ^= oneShots[i % 5](message)[0];
}

async function main() {
  // Warm up: the code paths, the heap and the allocator reach their working sizes first.
  for (let i = 0; i < 20_000; i++) {
    round(i);
    if (i % YIELD_EVERY === 0) await turn();
  }
  await settle();
  const before = rss();
  let peak = before;
  const checkpoints = [];
  const start = process.hrtime.bigint();
  for (let i = 0; i < ROUNDS; i++) {
    round(i);
    if (i % YIELD_EVERY === YIELD_EVERY - 1) {
      peak = Math.max(peak, rss());
      await turn();
    }
    if (i % (ROUNDS / CHECKPOINTS) === ROUNDS / CHECKPOINTS - 1) {
      await settle();
      checkpoints.push(rss());
    }
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  await settle();
  const after = rss();
  const { heapUsed, external } = process.memoryUsage();
  process.stdout.write(`${JSON.stringify({ rounds: ROUNDS, seconds, before, peak, after, checkpoints, heapUsed, external, sink })}\n`);
}

main();
