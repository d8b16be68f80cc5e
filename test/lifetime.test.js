'use strict';
// Native objects and results are freed with their JavaScript objects: a child process creates and
// drops a million hashers, over a million parameter objects and two million result Buffers
// (test/support/lifetime.js), and its resident set size must settle.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFile } = require('node:child_process');

const { nativeOnly } = require('./support/wasm.js');

const MiB = 2 ** 20;
const script = path.join(__dirname, 'support', 'lifetime.js');

test('a million hashers, parameter objects and results come and go without the memory growing', {
  timeout: 180_000,
  ...nativeOnly("wasm memory never shrinks and emnapi's finalizers run later, so the resident set keeps its high-water mark"),
}, async (t) => {
  const output = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['--expose-gc', script], { maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
  const report = JSON.parse(output);
  const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;
  t.diagnostic(`${report.rounds} rounds in ${report.seconds.toFixed(1)} s; rss before ${mib(report.before)}, peak ${mib(report.peak)}, after ${mib(report.after)}`);
  t.diagnostic(`rss at the checkpoints: ${report.checkpoints.map(mib).join(', ')}`);

  assert.ok(report.after <= report.before + 64 * MiB, `after ${mib(report.after)} is within 64 MiB of before ${mib(report.before)}`);
  // No steady growth: from the third checkpoint (30% of the rounds) to the last, what a leak of
  // about 25 bytes a round would add.
  const [third, last] = [report.checkpoints[2], report.checkpoints.at(-1)];
  assert.ok(last <= third + 16 * MiB, `the last checkpoint ${mib(last)} is within 16 MiB of the third ${mib(third)}`);
});
