'use strict';
// Inputs and files that change while blakekit/files hashes them. hash() of memory the caller
// transfers away or resizes meanwhile rejects with code InputChanged unless it had settled before
// the change: a digest is of the bytes the view held at the call or there is none. A file that
// grows or shrinks under the parallel addon is read again to its end, as b2sum and b3sum would.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');

const blakekit = require('..');

const MiB = 1 << 20;
const root = path.join(__dirname, '..');

// A digest of hash() is of the bytes the view held at the call, or there is none: every way a
// caller can take the memory away or resize it, at many moments after the call, for every
// algorithm (test/support/files-input-changes.js, in a child). A change that came once the promise
// had settled leaves the digest; one before gives InputChanged; a change that leaves the view's
// bytes as they were (a fixed view of a buffer that grows) leaves the digest too.
test('hash() of memory transferred or resized while it hashes: the digest of the bytes at the call if it settled first, else InputChanged', { timeout: 300_000 }, async (t) => {
  const script = path.join(__dirname, 'support', 'files-input-changes.js');
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, [script], { timeout: 280_000, maxBuffer: 16 << 20 }, (error, out, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(out)));
  });
  const { trials, skipped, after, error } = JSON.parse(stdout);
  assert.equal(error, undefined);
  const groups = new Map();
  for (const trial of trials) {
    const name = `${trial.algorithm}: ${trial.way}`;
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(trial);
  }
  for (const { algorithm, way } of skipped) await t.test(`${algorithm}: ${way}`, { skip: 'not in this Node' }, () => {});
  for (const [name, group] of groups) {
    await t.test(name, () => {
      for (const { moment, settledFirst, changes, digest, digestAtCall, code, message, isError } of group) {
        if (settledFirst || !changes) {
          assert.equal(code, undefined, `${moment}: ${message}`);
          assert.equal(digest, digestAtCall, moment);
        } else {
          assert.equal(digest, undefined, `${moment}: resolved with ${digest === digestAtCall ? 'the digest at the call' : 'another digest'} after the change`);
          assert.ok(isError, moment);
          assert.equal(code, 'InputChanged', `${moment}: ${message}`);
          assert.match(message, /transferred|length|taken away/, moment);
        }
      }
    });
  }
  assert.ok(groups.size >= 10, `${groups.size} ways tried`);
  assert.deepEqual(after.filter(({ same }) => !same), [], 'later hashes right');
});

// In a child whose parallel addon finds each file changed under it (test/support/files-changing-
// file.js): the worker reads such a file again, from its start to its end, and gives the digest of
// what it read, which is what the file holds once the child is done.
const withAddon = require('../lib/native/load.js').loadParallelAddon() !== null;
test('a large BLAKE3 file that grows or shrinks while the parallel addon reads it is read again to its end', { skip: (!withAddon || process.platform !== 'linux' || !fs.existsSync('/proc/self/fd')) && 'needs the parallel addon and Linux /proc/self/fd', timeout: 60_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-files-changed-'));
  try {
    const key = Buffer.alloc(32, 3);
    const cases = [
      // file name, size, options, through hashFile or hashFiles (which leaves it to the pool)
      ['grows-within-a-chunk.bin', 3 * MiB, {}, 'hashFile'],
      ['grows-past-chunks.bin', 9 * MiB + 1, { key }, 'hashFile'],
      ['shrinks.bin', 9 * MiB, { deriveKey: 'blakekit files test' }, 'hashFile'],
      ['grows-listed.bin', 5 * MiB, {}, 'hashFiles'],
      ['steady.bin', 3 * MiB, {}, 'hashFile'],
    ];
    const block = require('node:crypto').randomBytes(MiB + 7);
    for (const [name, size] of cases) fs.writeFileSync(path.join(dir, name), Buffer.alloc(size).fill(block));
    const source = `
      const files = require(require('node:path').join(process.argv[1], 'files.js'));
      const cases = JSON.parse(process.argv[2]);
      (async () => {
        const digests = {};
        for (const [file, , options, way] of cases) {
          if (options.key) options.key = Buffer.from(options.key);
          try {
            if (way === 'hashFile') digests[file] = (await files.hashFile(file, options)).toString('hex');
            else for await (const { digest, error } of files.hashFiles([file], options)) digests[file] = digest ? digest.toString('hex') : error.code;
          } catch (error) {
            digests[file] = error.code;
          }
        }
        process.stdout.write(JSON.stringify(digests));
      })();`;
    const named = cases.map(([name, size, options, way]) => [path.join(dir, name), size, options, way]);
    const stdout = await new Promise((resolve, reject) => {
      const stub = path.join(__dirname, 'support', 'files-changing-file.js');
      execFile(process.execPath, ['-r', stub, '-e', source, root, JSON.stringify(named)], { timeout: 50_000 }, (error, out, err) => (error ? reject(new Error(`${error.message}\n${err}`)) : resolve(out)));
    });
    const expected = {};
    for (const [file, size, options] of named) {
      const bytes = fs.readFileSync(file);
      if (path.basename(file) !== 'steady.bin') assert.notEqual(bytes.length, size, `${file} changed`);
      let hasher = new blakekit.Blake3Hasher();
      if (options.key) hasher = blakekit.Blake3Hasher.newKeyed(key);
      if (options.deriveKey) hasher = blakekit.Blake3Hasher.newDeriveKey(options.deriveKey);
      expected[file] = hasher.update(bytes).digest();
    }
    assert.deepEqual(JSON.parse(stdout), expected);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
