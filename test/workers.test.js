'use strict';
// The module in worker threads: loaded by eight workers and the main thread at once, hashing in
// all of them together, workers terminated mid-stream and while loading (test/support/workers.js,
// in a child process so that the first load of the process is the one that overlaps); and module
// objects sent to a worker arrive there as plain objects, refused like any other.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const blakekit = require('..');
const { jobs } = require('./support/worker-jobs');

test('eight workers and the main thread load at once, hash at once, and agree; terminated workers harm nothing', { timeout: 120_000 }, async (t) => {
  const output = await new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(__dirname, 'support', 'workers.js')], { maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
  const summary = JSON.parse(output);
  const loads = summary.loads.sort((a, b) => a.window[0] - b.window[0]);
  const first = loads[0].window[0];
  t.diagnostic(`loads (ms from the first start, start-end): ${loads.map(({ thread, window: [a, b] }) => `${thread} ${(a - first).toFixed(2)}-${(b - first).toFixed(2)}`).join(', ')}`);
  t.diagnostic(`${summary.compared} digests compared, ${summary.streamed} streamed results checked, ${summary.terminated.length} workers terminated`);

  assert.deepEqual(summary.mismatches, []);
  assert.equal(summary.atBarrier, 8, 'all eight workers stood at the barrier when the main thread loaded');
  assert.equal(loads.length, 9);
  assert.deepEqual(summary.keysDiffer, []);
  assert.equal(summary.compared, 8 * jobs(0).length + 2 * 40);
  assert.ok(summary.streamed >= 3 * 3, 'the looping workers got results out before they were terminated');
  assert.deepEqual(summary.terminated.map(({ index }) => index).sort((a, b) => a - b), [5, 6, 7, 100, 101]);
  for (const { index, code } of summary.terminated) assert.equal(code, 1, `worker ${index} ended by terminate()`);
  for (const [index, code] of summary.exits) {
    if (![5, 6, 7, 100, 101].includes(index)) assert.equal(code, 0, `worker ${index} ended on its own`);
  }
});

test('hashers and parameter objects sent to a worker arrive as plain objects and are refused there', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const k = require(workerData.root);
    const refusal = (call) => {
      try { call(); return 'accepted'; } catch (error) { return [error.message, error.code]; }
    };
    parentPort.once('message', (sent) => {
      parentPort.postMessage(sent.map(({ cls, value }) => {
        const Class = k[cls];
        const members = Object.keys(Class.prototype);
        return {
          cls,
          plain: Object.getPrototypeOf(value) === Object.prototype,
          keys: Object.keys(value),
          members: members.map((member) => refusal(() => Class.prototype[member].call(value, member === 'update' ? 'x' : 16))),
          asParam: Object.keys(k).filter((name) => typeof k[name].withParams === 'function')
            .map((hasher) => refusal(() => k[hasher].withParams(value))),
        };
      }));
    });`;
  const classes = ['Blake2BParam', 'Blake2SParam', 'Blake2BpParam', 'Blake2SpParam', 'Blake2BHasher', 'Blake2BpHasher',
    'Blake2SHasher', 'Blake2SpHasher', 'Blake3Hasher'];
  const natives = { Blake2BParam: 'Blake2bParam', Blake2SParam: 'Blake2sParam', Blake2BpParam: 'Blake2bpParam',
    Blake2SpParam: 'Blake2spParam', Blake2BHasher: 'Blake2bHasher', Blake2BpHasher: 'Blake2bpHasher',
    Blake2SHasher: 'Blake2sHasher', Blake2SpHasher: 'Blake2spHasher', Blake3Hasher: 'Blake3Hasher' };
  const sent = classes.map((cls) => {
    const value = new blakekit[cls]();
    if (cls.endsWith('Hasher')) value.update('fed before it was sent');
    return { cls, value };
  });
  class Sub extends blakekit.Blake2BHasher {}
  sent.push({ cls: 'Blake2BHasher', value: Sub.withParams(new blakekit.Blake2BParam()) });
  const digests = sent.filter(({ cls }) => cls.endsWith('Hasher')).map(({ value }) => value.digest());

  const worker = new Worker(source, { eval: true, workerData: { root: require.resolve('..') } });
  worker.postMessage(sent);
  const replies = await new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject));
  await worker.terminate();

  const withParams = Object.keys(blakekit).filter((name) => typeof blakekit[name].withParams === 'function');
  for (const reply of replies) {
    assert.equal(reply.plain, true, reply.cls);
    assert.deepEqual(reply.keys, [], reply.cls);
    const unwrap = [`Failed to unwrap exclusive reference of \`${natives[reply.cls]}\` type from napi value`, 'InvalidArg'];
    assert.deepEqual(reply.members, Object.keys(blakekit[reply.cls].prototype).map(() => unwrap), reply.cls);
    assert.deepEqual(reply.asParam, withParams.map((hasher) => [
      `Failed to recover \`${natives[blakekit[hasher].name.replace('Hasher', 'Param')]}\` type from napi value`, 'InvalidArg',
    ]), reply.cls);
  }
  // The originals are untouched by being sent.
  assert.deepEqual(sent.filter(({ cls }) => cls.endsWith('Hasher')).map(({ value }) => value.digest()), digests);
});
