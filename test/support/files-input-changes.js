'use strict';
// Run by test/files-changed.test.js as a child (so that under valgrind, which does not follow
// children, the hashes run at full speed): hash() of inputs whose memory is transferred away or
// resized at many moments after the call, for every algorithm. Prints one JSON line:
// { trials: [{ algorithm, way, moment, settledFirst, changes, digest | code, message,
// digestAtCall }], skipped: [{ algorithm, way }], after: [{ algorithm, same }] }.
const crypto = require('node:crypto');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const blakekit = require(root);
const { hash } = require(path.join(root, 'files.js'));
const { untilIdle } = require('./files-watch.js');

const MiB = 1 << 20;
const ALGORITHMS = ['blake3', 'blake2b', 'blake2bp', 'blake2s', 'blake2sp'];
// Large enough that the hash is still running at the later moments: BLAKE3 goes over all cores,
// the others are copied to one worker 4 MiB at a time.
const SIZES = { blake3: 64 * MiB, blake2b: 12 * MiB, blake2bp: 12 * MiB, blake2s: 12 * MiB, blake2sp: 12 * MiB };

const resizable = (() => {
  try {
    return new ArrayBuffer(1, { maxByteLength: 2 }).resizable === true;
  } catch {
    return false;
  }
})();

// A random block over and over (random bytes everywhere would make the copies the test's cost).
const block = crypto.randomBytes(MiB + 7);
function filled(buffer, size) {
  const bytes = new Uint8Array(buffer, 0, size);
  for (let at = 0; at < size; at += block.length) bytes.set(block.subarray(0, Math.min(block.length, size - at)), at);
  return buffer;
}

// Each way a caller takes its memory from under a hash: a fresh input of `size` bytes (the
// block's) and the change. `changes` false: the view's bytes stay as they were.
const ways = [
  ['transfer(), the new owner writing', { skip: typeof ArrayBuffer.prototype.transfer !== 'function' }, (size) => {
    const buffer = filled(new ArrayBuffer(size), size);
    return { view: new Uint8Array(buffer), change: () => new Uint8Array(buffer.transfer()).fill(0x55) };
  }],
  ['structuredClone with transfer, a DataView, the new owner writing', {}, (size) => {
    const buffer = filled(new ArrayBuffer(size), size);
    return { view: new DataView(buffer), change: () => new Uint8Array(structuredClone(buffer, { transfer: [buffer] })).fill(0x55) };
  }],
  ['postMessage with transfer, a Float64Array', {}, (size) => {
    const buffer = filled(new ArrayBuffer(size), size);
    return {
      view: new Float64Array(buffer),
      change: () => {
        const { port1, port2 } = new MessageChannel();
        port1.postMessage(buffer, [buffer]);
        port1.close();
        port2.close();
      },
    };
  }],
  ['a resizable one shrunk, a view of fixed length', { skip: !resizable }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: size }), size);
    return { view: new Uint8Array(buffer, 0, size), change: () => buffer.resize(size / 2) };
  }],
  ['a resizable one shrunk, a length-tracking view at an offset', { skip: !resizable }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: size }), size);
    return { view: new Uint8Array(buffer, 8), change: () => buffer.resize(size - 4096) };
  }],
  ['a resizable one grown, a length-tracking view', { skip: !resizable }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: 2 * size }), size);
    return { view: new Uint8Array(buffer), change: () => buffer.resize(size + 1) };
  }],
  ['a resizable one grown, a view of fixed length', { skip: !resizable, changes: false }, (size) => {
    const buffer = filled(new ArrayBuffer(size, { maxByteLength: 2 * size }), size);
    return { view: new Uint8Array(buffer, 0, size), change: () => buffer.resize(2 * size) };
  }],
];

// When the change comes, after the call.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const moments = [
  ['at once', null],
  ['after a microtask', () => Promise.resolve()],
  ['at setImmediate', () => new Promise(setImmediate)],
  ...[1, 2, 3, 5, 8, 13, 20].map((ms) => [`after ${ms} ms`, () => sleep(ms)]),
];

const bytesOf = (view) => Buffer.from(view.buffer, view.byteOffset, view.byteLength);

async function main() {
  const trials = [];
  const skipped = [];
  for (const algorithm of ALGORITHMS) {
    const size = SIZES[algorithm];
    const expected = blakekit[algorithm](Buffer.from(filled(new ArrayBuffer(size), size))).toString('hex');
    const offsetExpected = blakekit[algorithm](Buffer.from(filled(new ArrayBuffer(size), size), 8)).toString('hex');
    for (const [way, { skip = false, changes = true }, make] of ways) {
      if (skip) {
        skipped.push({ algorithm, way });
        continue;
      }
      for (const [moment, wait] of moments) {
        const { view, change } = make(size);
        const digestAtCall = view.byteOffset === 0 ? expected : offsetExpected;
        if (blakekit[algorithm](bytesOf(view)).toString('hex') !== digestAtCall) throw new Error(`${algorithm}, ${way}: the input is not what it should be`);
        let settled = false;
        const outcome = hash(view, { algorithm }).then(
          (digest) => ({ digest: digest.toString('hex') }),
          (error) => ({ code: error?.code, message: String(error?.message ?? error), isError: error instanceof Error }),
        );
        outcome.then(() => {
          settled = true;
        });
        if (wait !== null) await wait();
        const settledFirst = settled;
        change();
        trials.push({ algorithm, way, moment, settledFirst, changes, digestAtCall, ...(await outcome) });
      }
    }
  }
  // Work given up on leaves the pool free, and later hashes right.
  await untilIdle();
  const later = Buffer.from(filled(new ArrayBuffer(12 * MiB), 12 * MiB));
  const after = [];
  for (const algorithm of ALGORITHMS) after.push({ algorithm, same: (await hash(later, { algorithm })).equals(blakekit[algorithm](later)) });
  return { trials, skipped, after };
}

main().then(
  (result) => process.stdout.write(`${JSON.stringify(result)}\n`),
  (error) => process.stdout.write(`${JSON.stringify({ error: String(error?.stack ?? error) })}\n`),
);
