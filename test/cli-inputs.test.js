'use strict';
// Inputs that do not come as one read of a file of fixed size: /proc files, whose reads give a
// page or so each (a short read is no end of file); large BLAKE3 files that shrink or grow while
// the parallel addon hashes them; FIFOs with a writer still writing; and thread counts beyond the
// addon's own limit. Every algorithm, named files, standard input and check lists.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const blakekit = require('..');
const { loadParallelAddon } = require('../lib/native/load.js');
const { NAMES, needB2, needB3, needBoth, workspace, outcome, moduleDigest } = require('./support/cli-tools');

const { dir, write, cli, b2sum, b3sum } = workspace('blakekit-cli-inputs-');

// A /proc file that reads the same twice, is longer than one read gives, and so ends only at the
// read that returns 0 bytes; or null.
function shortReadFile() {
  for (const file of ['/proc/kallsyms', '/proc/self/smaps_rollup', '/proc/cpuinfo']) {
    let whole;
    try {
      whole = fs.readFileSync(file);
      if (whole.length === 0 || !whole.equals(fs.readFileSync(file))) continue;
    } catch {
      continue;
    }
    const fd = fs.openSync(file, 'r');
    try {
      const first = Buffer.alloc(whole.length + 1);
      const count = fs.readSync(fd, first, 0, first.length, null);
      if (count < whole.length) return { file, whole, first: first.subarray(0, count) };
    } finally {
      fs.closeSync(fd);
    }
  }
  return null;
}
const proc = shortReadFile();
const needProc = proc ? {} : { skip: 'no stable /proc file here that gives short reads' };

test('a file that gives short reads is hashed to its end, named or on standard input, for every algorithm', needProc, () => {
  for (const algorithm of NAMES) {
    const digest = moduleDigest(algorithm, proc.whole);
    assert.deepEqual(outcome(cli(['-a', algorithm, proc.file])), { status: 0, stdout: `${digest}  ${proc.file}\n`, stderr: '' }, algorithm);
    const stdin = fs.openSync(proc.file, 'r');
    try {
      assert.deepEqual(outcome(cli(['-a', algorithm], { stdin })), { status: 0, stdout: `${digest}  -\n`, stderr: '' }, `${algorithm} < ${proc.file}`);
    } finally {
      fs.closeSync(stdin);
    }
  }
});

test('b2sum and b3sum read the same bytes of a file that gives short reads', { ...needProc, ...needBoth }, () => {
  assert.equal(cli([proc.file]).stdout, b3sum([proc.file]).stdout);
  assert.equal(cli(['-a', 'blake2b', proc.file]).stdout, b2sum([proc.file]).stdout);
  assert.equal(cli(['-a', 'blake2b', '-l', '128', '--tag', proc.file]).stdout, b2sum(['-l', '128', '--tag', proc.file]).stdout);
});

test('a check line of the whole of a file that gives short reads passes, one of its first read fails', needProc, () => {
  for (const algorithm of NAMES) {
    const args = algorithm === 'blake3' ? [] : ['-a', algorithm];
    write('whole.sums', `${moduleDigest(algorithm, proc.whole)}  ${proc.file}\n`);
    write('first-read.sums', `${moduleDigest(algorithm, proc.first)}  ${proc.file}\n`);
    assert.deepEqual(outcome(cli([...args, '-c', 'whole.sums'])), { status: 0, stdout: `${proc.file}: OK\n`, stderr: '' }, algorithm);
    assert.deepEqual(
      outcome(cli([...args, '-c', 'first-read.sums'])),
      { status: 1, stdout: `${proc.file}: FAILED\n`, stderr: 'blakekit: WARNING: 1 computed checksum did NOT match\n' },
      algorithm,
    );
  }
});

// The addon hashes a large BLAKE3 file from the length it had when it was opened, and rejects
// with FileChanged when the file turns out shorter or longer: the command hashes it again on its
// own thread, from the start to the read that returns 0 bytes. Here the addon's hashFile is made
// to change the file and answer so.
test('a large BLAKE3 file that shrinks or grows while the addon hashes it gives the digest of what it holds at the end', async (t) => {
  if (loadParallelAddon() === null) return t.skip('this build has no parallel addon');
  const spread = require('../lib/files/spread');
  const { hashJobs } = require('../lib/cli/hashing');
  const { ALGORITHMS } = require('../lib/cli/algorithms');
  const original = spread.spreadFile;
  const large = Buffer.alloc((3 << 20) + 123, 'large file ');
  const key = Buffer.alloc(32, 7);
  const cases = [
    { change: 'grows', apply: (file) => fs.appendFileSync(file, 'more bytes after the length at open'), mode: { key: null, context: null } },
    { change: 'shrinks', apply: (file) => fs.truncateSync(file, 2 << 20), mode: { key: null, context: null } },
    { change: 'shrinks below a piece', apply: (file) => fs.truncateSync(file, 1000), mode: { key, context: null } },
    { change: 'grows', apply: (file) => fs.appendFileSync(file, 'x'), mode: { key: null, context: 'blakekit 2026 changing files' } },
  ];
  try {
    for (const { change, apply, mode } of cases) {
      const file = path.join(dir, 'changing.bin');
      fs.writeFileSync(file, large);
      let calls = 0;
      spread.spreadFile = (addon, fd, length) => {
        calls++;
        assert.equal(length, large.length);
        apply(file);
        return Promise.reject(Object.assign(new Error('the file ended at byte 0, before the length it had when the hash began'), { code: 'FileChanged' }));
      };
      const job = { path: file, algorithm: ALGORITHMS.blake3, bytes: 32, label: 'changing.bin' };
      const results = [];
      for await (const result of hashJobs([job], mode, null, 0)) results.push(result);
      const now = fs.readFileSync(file);
      const hasher = mode.key ? blakekit.Blake3Hasher.newKeyed(mode.key) : mode.context !== null ? blakekit.Blake3Hasher.newDeriveKey(mode.context) : new blakekit.Blake3Hasher();
      assert.equal(calls, 1, change);
      assert.equal(results.length, 1);
      assert.equal(results[0].error, undefined, `${change}: ${results[0].error?.message}`);
      assert.equal(results[0].digest.toString('hex'), hasher.update(now).digest(), change);
    }
  } finally {
    spread.spreadFile = original;
  }
});

// A FIFO named on the command line, its writer writing in two parts: the reader takes both and
// leaves the writer to finish (exit 0, not killed by SIGPIPE).
function withWriter(fifo, parts) {
  const script = parts.map((part) => `printf '%s' '${part}'`).join('; sleep 0.2; ');
  const writer = spawn('/bin/sh', ['-c', `{ ${script}; } > "$1"`, 'writer', fifo], { stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    writer.on('error', reject);
    writer.on('exit', (code, signal) => resolve({ code, signal }));
  });
}

function makeFifo(name) {
  const fifo = path.join(dir, name);
  fs.rmSync(fifo, { force: true });
  const made = require('node:child_process').spawnSync('mkfifo', [fifo]);
  return made.status === 0 ? fifo : null;
}

test('a FIFO with a writer still writing is hashed to its end, and its writer exits 0', { timeout: 60_000 }, async (t) => {
  if (makeFifo('probe.fifo') === null) return t.skip('mkfifo is not available');
  const parts = ['hel', 'lo, fifo'];
  const data = Buffer.from(parts.join(''));
  for (const algorithm of NAMES) {
    const fifo = makeFifo('hashed.fifo');
    const writer = withWriter(fifo, parts);
    const result = cli(['-a', algorithm, 'hashed.fifo', 'small-fifo-neighbour']);
    assert.deepEqual(await writer, { code: 0, signal: null }, algorithm);
    assert.equal(result.stdout, `${moduleDigest(algorithm, data)}  hashed.fifo\n`, algorithm);
    assert.equal(result.stderr, 'blakekit: small-fifo-neighbour: No such file or directory\n');
  }
  // Named in a check list, and a check list that is itself a FIFO.
  for (const algorithm of NAMES) {
    const args = algorithm === 'blake3' ? [] : ['-a', algorithm];
    write('fifo.sums', `${moduleDigest(algorithm, data)}  hashed.fifo\n`);
    let writer = withWriter(makeFifo('hashed.fifo'), parts);
    assert.deepEqual(outcome(cli([...args, '-c', 'fifo.sums'])), { status: 0, stdout: 'hashed.fifo: OK\n', stderr: '' }, algorithm);
    assert.deepEqual(await writer, { code: 0, signal: null });
    write('listed.txt', data);
    writer = withWriter(makeFifo('list.fifo'), [`${moduleDigest(algorithm, data).slice(0, 40)}`, `${moduleDigest(algorithm, data).slice(40)}  listed.txt\n`]);
    assert.deepEqual(outcome(cli([...args, '-c', 'list.fifo'])), { status: 0, stdout: 'listed.txt: OK\n', stderr: '' }, algorithm);
    assert.deepEqual(await writer, { code: 0, signal: null });
  }
});

test('--num-threads takes up to 1024, more threads than the addon has, with the digests of b3sum', needB3, () => {
  write('threads-large.bin', Buffer.alloc((5 << 20) + 77, 'threads'));
  write('threads-small.txt', 'a small file\n');
  const files = ['threads-large.bin', 'threads-small.txt'];
  const expected = b3sum(files);
  assert.equal(expected.status, 0);
  write('threads.sums', expected.stdout);
  for (const threads of ['256', '257', '1000', '1024']) {
    assert.deepEqual(outcome(cli(['--num-threads', threads, ...files])), outcome(expected), threads);
    assert.deepEqual(outcome(cli(['--num-threads', threads, '-c', 'threads.sums'])), { status: 0, stdout: 'threads-large.bin: OK\nthreads-small.txt: OK\n', stderr: '' }, threads);
    assert.equal(cli(['--num-threads', threads], { input: 'from standard input' }).stdout, b3sum([], { input: 'from standard input' }).stdout);
  }
  assert.equal(cli(['--num-threads', '1025', ...files]).status, 2);
});

test('--num-threads above the core count with BLAKE2 gives the digests of b2sum', needB2, () => {
  write('threads-small.txt', 'a small file\n');
  const files = ['threads-small.txt', 'threads-small.txt'];
  assert.deepEqual(outcome(cli(['-a', 'blake2b', '--num-threads', '1000', ...files])), outcome(b2sum(files)));
});
