'use strict';
// Run by test/files-spread.test.js as `node --expose-gc test/support/spread-input-changes.js`:
// large BLAKE3 hashes of ArrayBuffer views, each through blakekit/files' hash() and through the
// parallel addon's hashBytes, whose buffer is taken away while the hash runs, in every way this
// Node has: shrunk (a resizable ArrayBuffer, under a view of fixed length and under one that
// tracks the length), transferred to a shorter one or whole (ArrayBuffer.prototype.transfer,
// Node 21 on), and transferred by structuredClone and by postMessage (the copy then dropped). Each
// change comes at one delay of many: at once, in a microtask, in setImmediate, after 1 to 20 ms,
// so that some come while the pieces are read and some after the promise settled. Garbage is
// collected between hashes, so that the memory given up is freed and reused. Only the first MiB of
// each input is written (7s; the rest stays zero): writing it all would fault in every page, for
// a test that needs only the digest to change if any byte read was not the input's.
//
// Prints one JSON line: { trials: [{ what, changedAfterSettling, digest | code, expected }] }. A
// separate process, because a read of freed memory that the addon failed to guard would end it.
const path = require('node:path');
const { MessageChannel } = require('node:worker_threads');

const root = path.join(__dirname, '..', '..');
const blakekit = require(root);
const files = require(path.join(root, 'files.js'));
const { loadParallelAddon } = require(path.join(root, 'lib', 'native', 'load.js'));

const MiB = 1 << 20;
const SIZES = [16 * MiB, 64 * MiB, 256 * MiB, 32 * MiB];
// A resizable ArrayBuffer is slow to make (hundreds of ms for 256 MiB, its pages made ready at
// once): smaller ones.
const RESIZABLE_SIZES = [16 * MiB, 64 * MiB, 32 * MiB];
const DELAYS = ['at once', 'microtask', 'setImmediate', ...Array.from({ length: 20 }, (_, i) => i + 1)];
const threads = require('node:os').availableParallelism?.() ?? require('node:os').cpus().length;

const port = new MessageChannel().port1;
port.unref();
// way: [the sizes, how the buffer is made, how it is taken away, the view's kind]
const resizable = (size) => new ArrayBuffer(size, { maxByteLength: size });
const plain = (size) => new ArrayBuffer(size);
const WAYS = {
  'shrunk, a view of fixed length': [RESIZABLE_SIZES, resizable, (buffer) => buffer.resize(4096), 'fixed'],
  'shrunk, a view that tracks the length': [RESIZABLE_SIZES, resizable, (buffer) => buffer.resize(4096)],
  'transferred to a shorter one': [SIZES, plain, (buffer) => buffer.transfer(4096)],
  'transferred whole': [SIZES, plain, (buffer) => buffer.transfer()],
  'transferred by structuredClone': [SIZES, plain, (buffer) => structuredClone(buffer, { transfer: [buffer] })],
  'transferred by postMessage': [SIZES, plain, (buffer) => port.postMessage(buffer, [buffer])],
};
// Node 18 has no resizable ArrayBuffer (the option is ignored), and only Node 21 on has transfer().
if (typeof ArrayBuffer.prototype.resize !== 'function') {
  delete WAYS['shrunk, a view of fixed length'];
  delete WAYS['shrunk, a view that tracks the length'];
}
if (typeof ArrayBuffer.prototype.transfer !== 'function') {
  delete WAYS['transferred to a shorter one'];
  delete WAYS['transferred whole'];
}
const CALLS = {
  'hash()': (view) => files.hash(view),
  hashBytes: (view) => loadParallelAddon().hashBytes(view, null, null, threads, 512 << 10, null),
};

const WRITTEN = MiB;
const expected = new Map([...new Set([...SIZES, ...RESIZABLE_SIZES])].map((size) => [size, blakekit.blake3(Buffer.alloc(size).fill(7, 0, WRITTEN)).toString('hex')]));

function later(delay, action) {
  if (delay === 'at once') action();
  else if (delay === 'microtask') queueMicrotask(action);
  else if (delay === 'setImmediate') setImmediate(action);
  else setTimeout(action, delay);
}

async function trial(way, callName, delay, size) {
  const [, make, takeAway, viewKind] = WAYS[way];
  const buffer = make(size);
  const view = viewKind === 'fixed' ? new Uint8Array(buffer, 0, size) : new Uint8Array(buffer);
  view.fill(7, 0, WRITTEN);
  let settled = false;
  const outcome = CALLS[callName](view).then(
    (digest) => ({ digest: digest.toString('hex') }),
    (error) => ({ code: error.code, message: error.message }),
  );
  outcome.then(() => {
    settled = true;
  });
  const changed = new Promise((resolve) => later(delay, () => {
    const changedAfterSettling = settled;
    takeAway(buffer);
    resolve(changedAfterSettling);
  }));
  const [result, changedAfterSettling] = await Promise.all([outcome, changed]);
  global.gc();
  return { what: `${callName}, ${way}, ${delay}${typeof delay === 'number' ? ' ms' : ''}, ${size / MiB} MiB`, changedAfterSettling, ...result, expected: expected.get(size) };
}

(async () => {
  const trials = [];
  let round = 0;
  const callNames = Object.keys(CALLS);
  for (const way of Object.keys(WAYS)) {
    for (const delay of DELAYS) {
      const sizes = WAYS[way][0];
      trials.push(await trial(way, callNames[round % callNames.length], delay, sizes[(round >> 1) % sizes.length]));
      round += 1;
    }
  }
  process.stdout.write(`${JSON.stringify({ trials })}\n`);
})().catch((error) => {
  process.stdout.write(`${JSON.stringify({ error: String(error && error.stack) })}\n`);
});
