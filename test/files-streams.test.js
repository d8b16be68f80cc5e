'use strict';
// hashFiles as a caller iterates it (order, per-file errors, leaving the loop early) and the
// Writable of createHashStream (its digest, backpressure, destruction, strings with encodings).
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { pathToFileURL } = require('node:url');
const { pipeline } = require('node:stream/promises');

const blakekit = require('..');
const { hashFiles, createHashStream, getPoolSize } = require('blakekit/files');
const { defaultPool } = require('../lib/files/pool.js');
const { idle, untilIdle, watchTasks } = require('./support/files-watch.js');

const MiB = 1 << 20;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-files-streams-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function writeFile(name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// Tasks in the pool: queued or running.
const inWork = () => defaultPool.queue.length + defaultPool.workers.filter((worker) => worker.task !== null).length;

test('hashFiles: results in the order of the paths at any concurrency; a file that cannot be read gives its error, the others their digests', { timeout: 120_000 }, async (t) => {
  // The first file is the largest: with more than one in work, later ones finish first.
  const contents = [crypto.randomBytes(24 * MiB), ...Array.from({ length: 9 }, (_, i) => crypto.randomBytes(i * 1000))];
  const good = contents.map((bytes, i) => writeFile(`order-${i}.bin`, bytes));
  const subdir = path.join(dir, 'a-directory');
  fs.mkdirSync(subdir);
  const entries = good.map((file, i) => ({ path: file, digest: blakekit.blake2b(contents[i]).toString('hex') }));
  entries.splice(2, 0, { path: subdir, code: 'EISDIR' });
  entries.splice(5, 0, { path: path.join(dir, 'missing.bin'), code: 'ENOENT' });
  // The path as given comes back, whatever its form.
  entries.splice(7, 0, { path: Buffer.from(good[3]), digest: entries.find((e) => e.path === good[3]).digest });
  entries.push({ path: pathToFileURL(good[4]), digest: entries.find((e) => e.path === good[4]).digest });
  // Root reads a file whatever its mode; on Windows a mode only sets the read-only flag.
  if (process.platform !== 'win32' && process.getuid?.() !== 0) {
    const locked = writeFile('locked.bin', 'locked');
    fs.chmodSync(locked, 0o000);
    entries.splice(1, 0, { path: locked, code: 'EACCES' });
  }
  for (const concurrency of [1, 3, undefined, 100]) {
    await t.test(`concurrency ${concurrency ?? 'by default'}`, async () => {
      const results = [];
      let most = 0;
      for await (const result of hashFiles(entries.map((entry) => entry.path), { algorithm: 'blake2b', concurrency })) {
        most = Math.max(most, inWork());
        results.push(result);
      }
      assert.equal(results.length, entries.length);
      results.forEach((result, i) => {
        const entry = entries[i];
        assert.equal(result.path, entry.path, `result ${i}`);
        if (entry.code) {
          assert.equal(result.digest, undefined);
          assert.ok(result.error instanceof Error, `result ${i} has an Error`);
          assert.equal(result.error.code, entry.code, `${result.error.message}`);
        } else {
          assert.equal(result.error, undefined, `result ${i}: ${result.error?.message}`);
          assert.equal(result.digest.toString('hex'), entry.digest, `result ${i}`);
        }
      });
      if (concurrency !== undefined) assert.ok(most <= concurrency, `${most} in work at once`);
      assert.ok(idle());
    });
  }
  await t.test('no paths, no results', async () => {
    for await (const result of hashFiles([])) assert.fail(`a result: ${result}`);
  });
});

test('hashFiles: leaving the loop early stops the files in work and starts no more', { timeout: 120_000 }, async (t) => {
  const small = writeFile('early-small.bin', 'first');
  const large = writeFile('early-large.bin', crypto.randomBytes(4 * MiB));
  // A file of 128 MiB without writing it out: the large one's bytes, 32 times over.
  const big = path.join(dir, 'early-big.bin');
  const block = fs.readFileSync(large);
  const fd = fs.openSync(big, 'w');
  for (let i = 0; i < 32; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  const paths = [small, ...Array(40).fill(big)];
  const concurrency = 2;
  const ways = {
    break: async (iterable) => {
      for await (const result of iterable) {
        assert.equal(result.digest.toString('hex'), blakekit.blake2b('first').toString('hex'));
        break;
      }
    },
    'a throw in the loop': async (iterable) => {
      await assert.rejects(async () => {
        for await (const result of iterable) throw new Error(`stop at ${result.path}`);
      }, /^Error: stop at /);
    },
  };
  // The watch sees the pool's answers through a worker that exists.
  for await (const result of hashFiles([small])) assert.ok(result.digest);
  for (const [way, leave] of Object.entries(ways)) {
    await t.test(way, async () => {
      const { tasks } = await watchTasks(() => leave(hashFiles(paths, { algorithm: 'blake2b', concurrency })));
      // The first file hashed; the others given to the pool were stopped or never started.
      assert.ok(tasks.length <= concurrency + 1, `${tasks.length} tasks started`);
      const [first, ...rest] = tasks.map(({ outcome }) => outcome);
      assert.equal(first, 'digest');
      assert.deepEqual(rest.filter((outcome) => outcome !== 'aborted' && outcome !== 'withdrawn'), [], rest.join(', '));
    });
  }
});

// Paths from a source that counts how many were taken and whether it was let go (its return()),
// synchronous or asynchronous, of `length` paths (endless by default); at `throwAt` its next()
// throws, at `badAt` it gives a number. One that is read through whole fails (a list read at the
// call never ends).
function countedSource(kind, pathAt, { length = Infinity, throwAt = -1, badAt = -1 } = {}) {
  const state = { taken: 0, returned: false };
  const step = () => {
    const index = state.taken;
    if (index >= length) return { done: true, value: undefined };
    if (index >= 100_000) throw new Error('the source was read far ahead of the hashing');
    state.taken++;
    if (index === throwAt) throw new Error(`the source failed at ${index}`);
    return { done: false, value: index === badAt ? 42 : pathAt(index) };
  };
  const letGo = () => {
    state.returned = true;
    return { done: true, value: undefined };
  };
  const iterable =
    kind === 'async'
      ? { [Symbol.asyncIterator]: () => ({ next: async () => step(), return: async () => letGo() }) }
      : { [Symbol.iterator]: () => ({ next: step, return: letGo }) };
  return { iterable, state };
}

// Small files of different bytes, and their digests.
const cycle = Array.from({ length: 7 }, (_, i) => writeFile(`cycle-${i}.bin`, crypto.randomBytes(100 * i + 1)));
const cycleDigests = { blake3: cycle.map((file) => blakekit.blake3(fs.readFileSync(file))), blake2b: cycle.map((file) => blakekit.blake2b(fs.readFileSync(file))) };
const withAddon = require('../lib/native/load.js').loadParallelAddon() !== null;

test('hashFiles takes its paths as it goes, no further ahead of each result than concurrency (BLAKE3 by default: 1,024), from iterables and async iterables, endless ones too', { timeout: 60_000 }, async (t) => {
  for (const algorithm of ['blake2b', 'blake3']) {
    for (const kind of ['sync', 'async']) {
      for (const concurrency of [1, 4, undefined]) {
        const lists = algorithm === 'blake3' && withAddon;
        const lookahead = concurrency ?? (lists ? 1024 : Math.max(2, 2 * getPoolSize()));
        // Past a few lists of the longest lookahead.
        const wanted = lists && concurrency === undefined ? 2500 : 50;
        await t.test(`${algorithm}, ${kind}, concurrency ${concurrency ?? 'by default'}`, async () => {
          const { iterable, state } = countedSource(kind, (i) => cycle[i % cycle.length]);
          let seen = 0;
          let mostAhead = 0;
          for await (const result of hashFiles(iterable, { algorithm, concurrency })) {
            assert.equal(result.path, cycle[seen % cycle.length]);
            assert.deepEqual(result.digest, cycleDigests[algorithm][seen % cycle.length], `result ${seen}: ${result.error?.message}`);
            seen++;
            mostAhead = Math.max(mostAhead, state.taken - seen);
            if (seen === wanted) break;
          }
          assert.ok(mostAhead <= lookahead, `${mostAhead} paths taken ahead of a result`);
          assert.equal(state.returned, true, 'the source was let go');
          await untilIdle();
        });
      }
    }
  }
});

test('hashFiles: leaving the loop, or a path that cannot be taken, lets the source go; the results before a failed path come first', { timeout: 60_000 }, async (t) => {
  const endings = [
    // what, source options, how the loop goes (results -> void), the results seen, the error
    ['a break after the second result', {}, (result, i) => i === 1 && 'break', 2, null],
    ['a throw in the loop at the second result', {}, (result, i) => {
      if (i === 1) throw new Error('the loop failed');
    }, 2, /^Error: the loop failed$/],
    ["the source's next() throws at its third path", { throwAt: 2 }, () => {}, 2, /^Error: the source failed at 2$/],
    ['the source gives a number as its third path', { badAt: 2 }, () => {}, 2, { code: 'InvalidArg' }],
    ['the source ends', { length: 5 }, () => {}, 5, null],
  ];
  for (const algorithm of ['blake2b', 'blake3']) {
    for (const kind of ['sync', 'async']) {
      for (const [what, options, body, count, error] of endings) {
        await t.test(`${algorithm}, ${kind}: ${what}`, async () => {
          const { iterable, state } = countedSource(kind, (i) => cycle[i % cycle.length], { length: 50, ...options });
          const seen = [];
          const loop = async () => {
            for await (const result of hashFiles(iterable, { algorithm, concurrency: 4 })) {
              assert.deepEqual(result.digest, cycleDigests[algorithm][seen.length % cycle.length], result.error?.message);
              if (body(result, seen.push(result.path) - 1) === 'break') break;
            }
          };
          if (error === null) await loop();
          else await assert.rejects(loop, error);
          assert.deepEqual(seen, cycle.slice(0, count));
          // A source that ran out needs no letting go.
          assert.equal(state.returned, options.length === undefined, 'the source let go');
          await untilIdle();
        });
      }
    }
  }
});

test('hashFiles of an async generator walking a directory', async () => {
  const top = path.join(dir, 'walked');
  fs.mkdirSync(path.join(top, 'inner', 'deeper'), { recursive: true });
  const written = ['a.bin', 'inner/b.bin', 'inner/deeper/c.bin', 'inner/d.bin'].map((name, i) => writeFile(path.join('walked', name), crypto.randomBytes(1000 * i)));
  async function* walk(folder) {
    for await (const entry of await fs.promises.opendir(folder)) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) yield* walk(full);
      else yield full;
    }
  }
  for (const algorithm of ['blake2b', 'blake3']) {
    const digests = {};
    for await (const { path: file, digest, error } of hashFiles(walk(top), { algorithm })) {
      assert.equal(error, undefined);
      digests[file] = digest.toString('hex');
    }
    assert.deepEqual(digests, Object.fromEntries(written.sort().map((file) => [file, blakekit[algorithm](fs.readFileSync(file)).toString('hex')])));
  }
});

test('createHashStream: from a pipeline, the digest event comes before finish and digest() gives the same', async () => {
  const bytes = crypto.randomBytes(3 * MiB + 5);
  const file = writeFile('piped.bin', bytes);
  const key = Buffer.alloc(32, 9);
  const stream = createHashStream('blake2s', { key, highWaterMark: 64 << 10 });
  const events = [];
  let fromEvent = null;
  stream.on('digest', (digest) => {
    events.push('digest');
    fromEvent = digest;
  });
  stream.on('finish', () => events.push('finish'));
  const early = stream.digest();
  await pipeline(fs.createReadStream(file, { highWaterMark: 100_000 }), stream);
  const param = new blakekit.Blake2SParam();
  param.key(key);
  const expected = blakekit.Blake2SHasher.withParams(param).update(bytes).digestBuffer();
  assert.deepEqual(events, ['digest', 'finish']);
  assert.deepEqual(fromEvent, expected);
  assert.deepEqual(await early, expected);
  assert.deepEqual(await stream.digest(), expected, 'digest() once finished');
});

test('createHashStream: write() says false once the buffered bytes reach highWaterMark, and drain follows', async () => {
  const stream = createHashStream({ algorithm: 'blake2bp', highWaterMark: 1024 });
  assert.equal(stream.writableHighWaterMark, 1024);
  const chunks = [];
  // Corked, writes wait in the buffer (uncorked, each is hashed at once and none ever waits).
  stream.cork();
  let accepted = 0;
  for (;;) {
    const chunk = crypto.randomBytes(100);
    chunks.push(chunk);
    if (!stream.write(chunk)) break;
    accepted++;
  }
  assert.equal(accepted, 10, 'ten chunks of 100 bytes stay below 1024, the eleventh does not');
  assert.equal(stream.writableNeedDrain, true);
  const drained = once(stream, 'drain');
  process.nextTick(() => stream.uncork());
  await drained;
  stream.end();
  assert.deepEqual(await stream.digest(), blakekit.blake2bp(Buffer.concat(chunks)));
});

test('createHashStream: destroyed or aborted before it finishes, digest() rejects', { timeout: 30_000 }, async (t) => {
  const failure = new Error('the source failed');
  const cases = [
    // what, how the stream ends, what digest() rejects with
    ['destroy()', (stream) => stream.destroy(), { code: 'ERR_STREAM_PREMATURE_CLOSE' }],
    ['destroy(error)', (stream) => stream.destroy(failure), failure],
    ['its signal aborted', (stream, controller) => controller.abort(), { name: 'AbortError' }],
  ];
  // digest() asked for before the end, between the end and 'close', and after 'close'.
  const moments = {
    before: async (stream, end) => {
      const digest = stream.digest();
      end();
      return digest;
    },
    'before close': async (stream, end) => {
      end();
      return stream.digest();
    },
    'after close': async (stream, end) => {
      end();
      // (events.once would reject on the 'error' that comes first.)
      await new Promise((resolve) => stream.once('close', resolve));
      return stream.digest();
    },
  };
  for (const [what, end, expected] of cases) {
    for (const [moment, digestAt] of Object.entries(moments)) {
      await t.test(`${what}, digest() ${moment}`, async () => {
        const controller = new AbortController();
        const stream = createHashStream({ signal: controller.signal });
        stream.on('error', () => {});
        stream.write('some bytes');
        const digest = digestAt(stream, () => end(stream, controller));
        // A promise that never settles would only show as the test's timeout.
        let timer;
        const pending = new Promise((resolve) => {
          timer = setTimeout(resolve, 1000, 'still pending');
        });
        const outcome = await Promise.race([digest.then(() => 'resolved', (error) => ({ error })), pending]);
        clearTimeout(timer);
        assert.equal(typeof outcome, 'object', `digest() is ${outcome}`);
        if (expected instanceof Error) assert.equal(outcome.error, expected);
        else assert.equal(outcome.error[Object.keys(expected)[0]], Object.values(expected)[0], outcome.error.message);
      });
    }
  }
  await t.test('an aborted signal at the start', async () => {
    const stream = createHashStream({ signal: AbortSignal.abort() });
    stream.on('error', () => {});
    await assert.rejects(stream.digest(), { name: 'AbortError' });
  });
});

test('createHashStream: once digest() is asked for, it takes every error the stream emits, the first its rejection', async (t) => {
  const first = new Error('the first failure');
  const later = new Error('a later failure');
  const cases = [
    // what, what is done to a fresh stream (with no 'error' listener of its own) and returns
    // digest(), and what that promise gives
    ['destroy(error), then digest() in the same tick', (stream) => {
      stream.destroy(first);
      return stream.digest();
    }, { error: first }],
    ['digest(), destroy(error), and another error emitted later', (stream) => {
      const digest = stream.digest();
      stream.destroy(first);
      setImmediate(() => stream.emit('error', later));
      return digest;
    }, { error: first }],
    ['end(), a write after it, then digest()', (stream) => {
      stream.end();
      stream.write('after the end');
      return stream.digest();
    }, { code: 'ERR_STREAM_WRITE_AFTER_END' }],
    ['digest() given, then a write after the end', async (stream) => {
      stream.end('abc');
      await stream.digest();
      stream.write('after the end');
      return stream.digest();
    }, { digest: blakekit.blake3('some bytesabc') }],
  ];
  for (const [what, act, expected] of cases) {
    await t.test(what, async () => {
      const stream = createHashStream();
      stream.write('some bytes');
      const outcome = await act(stream).then((digest) => ({ digest }), (error) => ({ error }));
      // An 'error' nobody takes would end the process: give it the time to come.
      if (!stream.closed) await once(stream, 'close');
      await new Promise(setImmediate);
      if (expected.digest) assert.deepEqual(outcome, { digest: expected.digest });
      else if (expected.error) assert.equal(outcome.error, expected.error);
      else assert.equal(outcome.error?.code, expected.code, outcome.error?.message);
    });
  }
});

test("createHashStream: each 'digest' listener gets a digest of its own, and digest() one that no listener touched", async () => {
  const expected = blakekit.blake2b('abc');
  const stream = createHashStream('blake2b');
  const seen = [];
  // Listeners that scribble on what they are given.
  stream.on('digest', (digest) => {
    seen.push(Buffer.from(digest));
    digest.fill(0);
  });
  stream.once('digest', (digest) => {
    seen.push(Buffer.from(digest));
    digest.fill(1);
  });
  const early = stream.digest();
  stream.on('digest', (digest) => seen.push(Buffer.from(digest)));
  stream.end('abc');
  const digests = [await early, await stream.digest()];
  assert.deepEqual(seen, [expected, expected, expected]);
  assert.deepEqual(digests, [expected, expected]);
  digests[0].fill(2);
  assert.deepEqual(await stream.digest(), expected, 'a digest() taken after one was scribbled on');
});

test('createHashStream: strings are hashed as the bytes their encoding gives', async () => {
  const writes = [
    ['616263ff00', 'hex'],
    ['3q2+7w==', 'base64'],
    ['_-8', 'base64url'],
    ['naïve ☕', 'utf8'],
    ['naïve', 'latin1'],
    ['ünï', 'utf16le'],
    ['𝄞 by default', undefined],
  ];
  const stream = createHashStream('blake3');
  for (const [text, encoding] of writes) stream.write(text, encoding);
  stream.setDefaultEncoding('hex');
  stream.end('c0ffee');
  const bytes = Buffer.concat([...writes.map(([text, encoding]) => Buffer.from(text, encoding)), Buffer.from('c0ffee', 'hex')]);
  assert.deepEqual(await stream.digest(), blakekit.blake3(bytes));
});
