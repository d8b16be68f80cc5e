'use strict';
// The worker pool behind blakekit/files: abort (mid-work, before, while queued) frees the worker
// and leaks no descriptor; a worker that dies fails only its task; and, in child processes
// (test/support/files-child.js), the event loop stays free during large hashes, a process exits
// with work queued or with idle workers, and the entry works from a worker thread alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { getEventListeners } = require('node:events');

const blakekit = require('..');
const { hashFile, hash, hashFiles, setPoolSize, getPoolSize } = require('blakekit/files');
const { defaultPool } = require('../lib/files/pool.js');
const { watchTasks } = require('./support/files-watch.js');
const { heldDescriptors } = require('./support/descriptors.js');

const MiB = 1 << 20;
const child = path.join(__dirname, 'support', 'files-child.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-files-pool-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

// 512 MiB, a random block of 1 MiB over and over, written 64 MiB at a time.
const BIG_SIZE = 512 * MiB;
const block = crypto.randomBytes(MiB);
const big = path.join(dir, 'big.bin');
const BIG_BLAKE2B = (() => {
  const slab = Buffer.allocUnsafeSlow(64 * MiB).fill(block);
  const hasher = new blakekit.Blake2BHasher();
  const fd = fs.openSync(big, 'w');
  for (let at = 0; at < BIG_SIZE; at += slab.length) {
    fs.writeSync(fd, slab);
    hasher.update(slab);
  }
  fs.closeSync(fd);
  return hasher.digestBuffer().toString('hex');
})();
const small = path.join(dir, 'small.bin');
fs.writeFileSync(small, 'a small file');
// Inputs that take a worker a while: copied to it, or shared with it.
const inputs = { copied: Buffer.alloc(256 * MiB, 7), sharedView: new Uint8Array(new SharedArrayBuffer(256 * MiB)).fill(7) };

const busy = () => defaultPool.workers.filter((worker) => worker.task !== null);

function runChild(scenario, file, timeout = 60_000) {
  return new Promise((resolve) => {
    execFile(process.execPath, [child, scenario, file], { timeout, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, signal: error ? error.signal : null, stdout, stderr });
    });
  });
}

// The aborts, each given a signal and the function that aborts it with a known reason, and what
// became of the tasks they handed to the pool. They run one after another on a pool of one worker,
// so that the last case sees what the others left. The pool hands a task to its idle worker within
// the call, so the first three abort a running task at once: a wait before the abort would race
// the worker, which under valgrind can finish the whole input before this thread runs again.
const abortCases = [
  ['a file, mid-read', ['aborted'], async ({ signal, abort }) => {
    const pending = hashFile(big, { algorithm: 'blake2b', signal });
    abort();
    return pending;
  }],
  ['a Buffer, mid-copy', ['aborted'], async ({ signal, abort }, { copied }) => {
    const pending = hash(copied, { algorithm: 'blake2b', signal });
    abort();
    return pending;
  }],
  ['a SharedArrayBuffer view, mid-hash', ['aborted'], async ({ signal, abort }, { sharedView }) => {
    const pending = hash(sharedView, { algorithm: 'blake2b', signal });
    abort();
    return pending;
  }],
  ['a task still queued behind another', ['digest', 'withdrawn'], async ({ signal, abort }) => {
    const first = hashFile(big, { algorithm: 'blake2b' });
    let firstDone = false;
    first.then(() => {
      firstDone = true;
    }, () => {});
    const second = hashFile(small, { signal });
    assert.equal(defaultPool.queue.length, 1, 'the second waits');
    abort();
    assert.equal(defaultPool.queue.length, 0, 'and leaves the queue at once');
    await assert.rejects(second, { name: 'AbortError' });
    assert.equal(firstDone, false, 'before the first is done');
    assert.equal((await first).toString('hex'), BIG_BLAKE2B);
    return second;
  }],
  // The first result comes; the next file is then running and the one after it queued.
  ['hashFiles, mid-run', ['digest', 'aborted', 'withdrawn'], async ({ signal, abort }) => {
    const seen = [];
    const pending = (async () => {
      for await (const result of hashFiles([small, big, big, big], { algorithm: 'blake2b', concurrency: 2, signal })) {
        seen.push(result);
        abort();
      }
    })();
    await pending.catch(() => {});
    assert.deepEqual(seen.map(({ path: file, error }) => [file, error]), [[small, undefined]]);
    return pending;
  }],
];
const abortedAlready = [
  ['hashFile', (signal) => hashFile(small, { signal })],
  ['hash, inline', (signal) => hash('abc', { signal })],
  ['hash, a large Buffer', (signal, { copied }) => hash(copied, { signal })],
  ['hash, a large shared view', (signal, { sharedView }) => hash(sharedView, { signal })],
  ['hashFiles', async (signal) => {
    for await (const result of hashFiles([small, big], { signal })) assert.fail(`a result: ${result.path}`);
  }],
];

test('abort: rejects with an AbortError at once, stops the work, leaks no descriptor', { timeout: 120_000 }, async (t) => {
  const size = getPoolSize();
  setPoolSize(1);
  try {
    assert.equal((await hashFile(small)).toString('hex'), blakekit.blake3('a small file').toString('hex'));
    assert.deepEqual(heldDescriptors(dir), [], 'held before');
    for (const [what, outcomes, run] of abortCases) {
      await t.test(what, async () => {
        const controller = new AbortController();
        const reason = new Error(`stop: ${what}`);
        const { tasks } = await watchTasks(() => assert.rejects(run({ signal: controller.signal, abort: () => controller.abort(reason) }, inputs), (error) => {
          assert.equal(error.name, 'AbortError', error.message);
          assert.equal(error.code, 'ABORT_ERR');
          assert.equal(error.cause, reason);
          return true;
        }));
        // A task stopped by its worker, not hashed to the end.
        assert.deepEqual(tasks.map(({ outcome }) => outcome), outcomes);
      });
    }
    for (const [what, run] of abortedAlready) {
      await t.test(`an aborted signal: ${what}`, async () => {
        const reason = new Error('aborted already');
        const { tasks } = await watchTasks(() => assert.rejects(run(AbortSignal.abort(reason), inputs), { name: 'AbortError', code: 'ABORT_ERR', cause: reason }));
        assert.deepEqual(tasks, []);
      });
    }
    await t.test('afterwards the pool hashes as before', async () => {
      assert.equal(defaultPool.workers.length, 1);
      assert.equal((await hashFile(big, { algorithm: 'blake2b' })).toString('hex'), BIG_BLAKE2B);
      assert.equal((await hash(inputs.copied.subarray(0, 5 * MiB), { algorithm: 'blake2s' })).toString('hex'),
        blakekit.blake2s(inputs.copied.subarray(0, 5 * MiB)).toString('hex'));
      assert.deepEqual(heldDescriptors(dir), [], 'held afterwards');
    });
  } finally {
    setPoolSize(size);
  }
});

// In a child: a worker that never stopped would hold that process open, and this one with it.
test('abort stops a file that never ends, and its worker takes the next task', { skip: !fs.existsSync('/dev/zero') && 'no /dev/zero', timeout: 60_000 }, async () => {
  const { code, signal, stdout, stderr } = await runChild('abort-endless', '/dev/zero', 20_000);
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, `the child did not end: ${stdout}${stderr}`);
  assert.deepEqual(JSON.parse(stdout), { aborted: 'AbortError', next: blakekit.blake3(fs.readFileSync(child)).toString('hex') });
});

test('a signal that outlives its calls keeps none of their listeners', async () => {
  const { signal } = new AbortController();
  const calls = [
    hashFile(small, { signal }),
    hashFile(path.join(dir, 'missing.bin'), { signal }).catch((error) => assert.equal(error.code, 'ENOENT')),
    hash(inputs.copied.subarray(0, 5 * MiB), { signal }),
    hash(inputs.sharedView.subarray(0, 5 * MiB), { signal }),
    (async () => {
      for await (const result of hashFiles([small, small, dir], { signal, concurrency: 1 })) assert.ok(result);
    })(),
  ];
  await Promise.all(calls);
  assert.equal(getEventListeners(signal, 'abort').length, 0);
});

test('a worker that dies mid-task fails that task with WorkerExited; the next task gets a new one', { timeout: 120_000 }, async (t) => {
  const size = getPoolSize();
  setPoolSize(2);
  try {
    const tasks = {
      'a file': () => hashFile(big, { algorithm: 'blake2b' }),
      'a copied Buffer': () => hash(inputs.copied, { algorithm: 'blake2b' }),
      'a shared view': () => hash(inputs.sharedView, { algorithm: 'blake2b' }),
    };
    for (const [what, start] of Object.entries(tasks)) {
      await t.test(what, async () => {
        // Terminated at once: the task is on its worker from the call on, and a wait would race it.
        const pending = start();
        const [victim, ...others] = busy();
        assert.ok(victim, 'a worker is busy');
        assert.deepEqual(others, []);
        await victim.worker.terminate();
        await assert.rejects(pending, (error) => {
          assert.ok(error instanceof Error);
          assert.equal(error.code, 'WorkerExited', error.message);
          return true;
        });
        assert.ok(!defaultPool.workers.includes(victim));
        assert.equal((await hashFile(small, { algorithm: 'blake2b' })).toString('hex'), blakekit.blake2b('a small file').toString('hex'));
        assert.ok(defaultPool.workers.length <= 2);
      });
    }
  } finally {
    setPoolSize(size);
  }
});


test('the event loop keeps turning while a 512 MiB file and a 512 MiB Buffer hash', { timeout: 120_000 }, async (t) => {
  const { code, signal, stdout, stderr } = await runChild('event-loop', big, 110_000);
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, stderr);
  const seen = JSON.parse(stdout);
  t.diagnostic(`largest gaps between 5 ms ticks: file ${seen.file.gap.toFixed(1)} ms, Buffer ${seen.buffer.gap.toFixed(1)} ms`);
  for (const what of ['file', 'buffer']) {
    assert.equal(seen[what].digest, BIG_BLAKE2B, what);
    // Only gross blocking fails: hashed on this thread, the loop would stall for the whole hash.
    assert.ok(seen[what].gap < 100, `${what}: a gap of ${seen[what].gap} ms`);
  }
});

test('processes end as they should with the pool in them', { timeout: 120_000 }, async (t) => {
  const cases = [
    // scenario, its file, what its output must show
    ['exit-queued', big, (stdout) => assert.equal(stdout, 'exiting\n')],
    ['exit-at-once', big, (stdout) => assert.equal(stdout, 'exiting\n')],
    ['idle-exit', small, (stdout) => {
      const seen = JSON.parse(stdout);
      const digest = blakekit.blake3('a small file').toString('hex');
      const bytes = blakekit.blake3(Buffer.alloc(2 * MiB, 'idle')).toString('hex');
      assert.deepEqual(seen, { file: digest, bytes, stream: digest, listed: [digest, digest], aborted: 'AbortError' });
    }],
    ['worker-only', small, (stdout) => assert.deepEqual(JSON.parse(stdout), { code: 0, loaded: [], wrong: [] })],
  ];
  for (const [scenario, file, check] of cases) {
    await t.test(scenario, async () => {
      // With work queued for minutes, or idle workers kept alive, the child would hit the timeout.
      const { code, signal, stdout, stderr } = await runChild(scenario, file, 30_000);
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, stderr);
      check(stdout);
    });
  }
});
