'use strict';
// The module loaded only in worker threads, never on the main thread: each scenario runs in a
// child process (test/support/worker-only.js) so that this file's own process does not load the
// module either, and must end that process normally. When the last environment that loaded the
// addon went away, the addon used to be unloaded while threads still held its allocator's
// thread-exit hooks, and the process died with SIGSEGV as a worker ended; and a worker terminated
// while it bound an object could leave V8's count of external memory short, which Node 24 and
// later abort on.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFile } = require('node:child_process');

const script = path.join(__dirname, 'support', 'worker-only.js');
// This checkout, or the installed package scripts/test-prebuilt names.
const modulePath = process.env.BLAKEKIT_TEST_PACKAGE || path.join(__dirname, '..');

function run(scenario) {
  return new Promise((resolve) => {
    execFile(process.execPath, [script, scenario, modulePath], { timeout: 60_000 }, (error, stdout, stderr) => {
      resolve({ code: error ? error.code : 0, signal: error ? error.signal : null, stdout, stderr });
    });
  });
}

const cases = [
  // scenario, workers that report digests, exit codes of the workers
  ['one-after-another', 6, Array(6).fill(0)],
  ['eight-at-once', 16, null],
  // Terminated while binding objects: memory reported to V8 only after the type tag went missing
  // when the tag failed, and Node 24 and later abort when the count goes below zero.
  ['terminated-constructing', 48, Array(48).fill(1)],
  ['main-returns', 1, []],
];

for (const [scenario, workers, exits] of cases) {
  test(`workers only: ${scenario}`, { timeout: 90_000 }, async () => {
    const { code, signal, stdout, stderr } = await run(scenario);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, stderr);
    const summary = JSON.parse(stdout);
    assert.deepEqual(summary.mismatches, []);
    assert.equal(summary.workers, workers);
    if (exits) assert.deepEqual(summary.exits, exits);
    else assert.deepEqual([...new Set(summary.exits)].sort(), [0, 1], 'some ended on their own, some were terminated');
  });
}

test('workers only: process.exit() while a worker hashes or loads ends the process normally', { timeout: 90_000 }, async () => {
  for (const scenario of ['main-exits', 'exit-while-loading']) {
    const { code, signal, stderr } = await run(scenario);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, `${scenario}: ${stderr}`);
  }
});
