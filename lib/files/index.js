'use strict';
// blakekit/files: hashing of files, large inputs and streams that leaves the event loop free.
// Files and large inputs are hashed by a pool of worker threads (pool.js) that load the main
// entry; the digests are the main entry's, for the same bytes and parameters.
const { setMaxListeners } = require('node:events');
const { Writable } = require('node:stream');

const { defaultPool, MAX_POOL_SIZE } = require('./pool');
const { invalidArg, describe, readHashSpec, readSignal, makeHasher } = require('./options');
const { spreaderFor, spreadBytes, hashSmallFiles, fsErrorOf } = require('./spread');

// Inputs up to this size are hashed on the calling thread: a trip to a worker costs more than
// hashing them (a round trip is some tens of microseconds; 64 KiB hash in as long).
const INLINE_BYTES = 64 << 10;
// A file is read, and an input that is not shared memory is copied to a worker, in chunks of this
// size; two of them are in flight at a time. For a 1 GiB file in the page cache, 4 MiB reads
// matched 1 MiB ones at the median and halved the worst times of a busy machine (1 MiB: 233 ms
// median, 544 ms worst; 4 MiB: 242 and 369; 256 KiB: 445 and 658).
const CHUNK_BYTES = 4 << 20;
const COPY_CHUNK_BYTES = 4 << 20;

let nextId = 1;
function taskId() {
  const id = nextId;
  nextId = nextId >= 0x7fffffff ? 1 : nextId + 1;
  return id;
}

function abortError(signal) {
  return Object.assign(new Error('The operation was aborted'), { name: 'AbortError', code: 'ABORT_ERR', cause: signal?.reason });
}

// Runs a task on the pool: resolves with its digest, rejects with its error, or with an
// AbortError once `signal` aborts (a queued task is withdrawn, a running one told to stop).
function runTask(message, { signal = null, transfer, start } = {}) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(signal));
      return;
    }
    let onAbort = null;
    const task = {
      message,
      transfer,
      worker: null,
      settled: false,
      settle(error, digest, aborted) {
        if (task.settled) return;
        task.settled = true;
        if (onAbort !== null) signal.removeEventListener('abort', onAbort);
        if (aborted) reject(abortError(signal));
        else if (error !== null) reject(error);
        else resolve(digest);
      },
    };
    if (signal !== null) {
      // The promise rejects at once; a running task is told to stop, and its worker takes no other
      // task until it has.
      onAbort = () => {
        if (!defaultPool.withdraw(task)) {
          task.onAbort?.();
          task.worker?.stop(task);
        }
        task.settle(null, null, true);
      };
      signal.addEventListener('abort', onAbort, { once: true });
    }
    start?.(task);
    defaultPool.submit(task);
  });
}

// Runs `start(stopWord)`, a hash of the parallel addon, and settles with it; once `signal`
// aborts, rejects at once with an AbortError and stores 1 in the stop word, which the addon's
// threads read between pieces.
function runSpread(start, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError(signal));
      return;
    }
    const stopWord = new Int32Array(new SharedArrayBuffer(4));
    let settled = false;
    const settle = (error, digest) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', onAbort);
      if (error !== null) reject(error);
      else resolve(digest);
    };
    const onAbort = () => {
      Atomics.store(stopWord, 0, 1);
      settle(abortError(signal));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      start(stopWord).then((digest) => settle(null, digest), (error) => settle(error));
    } catch (error) {
      settle(error);
    }
  });
}

function readPath(path) {
  if (path instanceof URL) {
    if (path.protocol !== 'file:') throw invalidArg(`a URL path must be a file: URL, not ${path.protocol} (${String(path).slice(0, 80)})`);
    return path;
  }
  if (typeof path === 'string' || Buffer.isBuffer(path)) {
    if (path.length === 0) throw invalidArg('the path must not be empty');
    return path;
  }
  throw invalidArg(`a path must be a string, a Buffer or a file: URL, not ${describe(path)}`);
}

// file: URLs become paths here: a worker receives a string or bytes.
function portablePath(path) {
  if (path instanceof URL) return require('node:url').fileURLToPath(path);
  return path;
}

async function hashFile(path, options) {
  const spec = readHashSpec(options);
  const signal = readSignal(options);
  const file = portablePath(readPath(path));
  return runTask(fileTask(spec, file), { signal });
}

// A file's task: its worker hashes it, a large BLAKE3 file on up to as many threads as the pool has.
function fileTask(spec, path) {
  return { id: taskId(), kind: 'file', spec, path, chunkBytes: CHUNK_BYTES, threads: defaultPool.size };
}

function inputBytes(input) {
  if (typeof input === 'string') return Buffer.from(input, 'utf8');
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw invalidArg(`the input must be a string, a Buffer, a typed array or a DataView, not ${describe(input)}`);
}

function isShared(bytes) {
  return typeof SharedArrayBuffer === 'function' && bytes.buffer instanceof SharedArrayBuffer;
}

// The byte length a view has now: 0 once its memory is transferred away, or a resizable buffer
// is shrunk under it (where a DataView's getter throws).
function byteLengthNow(view) {
  try {
    return view.byteLength;
  } catch {
    return 0;
  }
}

function inputChanged(length, now) {
  return Object.assign(
    new Error(`the input was transferred away or its length changed while it was being hashed (${length} bytes at the call, ${now} now): no digest of it can be given`),
    { code: 'InputChanged' },
  );
}

// Watches a large input of hash() for the changes it can see: the memory transferred away (which
// also leaves any bytes read since to its new owner) or resized. Both the caller's view and the
// one made of it at the call are looked at: a length-tracking view follows its buffer's length,
// a view of fixed length reads 0 once out of bounds.
function inputWatch(input, bytes) {
  const { length } = bytes;
  const caller = typeof input === 'string' ? null : input;
  const now = () => {
    const own = bytes.byteLength;
    if (own !== length) return own;
    return caller === null ? length : byteLengthNow(caller);
  };
  return {
    changed: () => now() !== length,
    error: () => inputChanged(length, now()),
  };
}

// A large input that is not shared memory goes to the worker copied once, a chunk at a time, each
// copy into one of two buffers that go back and forth between the threads: the event loop turns
// between chunks, and no second copy of the whole input is ever made. Before each chunk the input
// is looked at: one changed meanwhile ends the task with InputChanged.
function streamToWorker(task, bytes, watch) {
  const { length: total } = bytes;
  let sent = 0;
  let stopped = false;
  const sendNext = (buffer) => {
    if (stopped || task.settled) return;
    if (watch.changed()) {
      task.onAbort();
      task.worker.stop(task);
      task.settle(watch.error(), null, false);
      return;
    }
    if (sent >= total) {
      if (buffer === null) return;
      stopped = true;
      task.worker.post({ id: task.message.id, kind: 'end' });
      return;
    }
    const length = Math.min(COPY_CHUNK_BYTES, total - sent);
    const chunk = buffer ?? new Uint8Array(COPY_CHUNK_BYTES);
    chunk.set(bytes.subarray(sent, sent + length));
    sent += length;
    task.worker.post({ id: task.message.id, kind: 'chunk', bytes: chunk, length }, [chunk.buffer]);
  };
  task.onAck = (buffer) => setImmediate(() => sendNext(buffer));
  task.onAbort = () => {
    if (stopped) return;
    stopped = true;
    task.worker?.post({ id: task.message.id, kind: 'cancel' });
  };
  task.onStart = () => {
    sendNext(null);
    sendNext(null);
  };
}

// The digest of a large input, by the parallel addon (BLAKE3) or a worker.
function hashLarge(bytes, spec, signal, watch) {
  // BLAKE3 is hashed in place by the parallel addon's threads: no copy, no trip to a worker.
  const spreader = spreaderFor(spec);
  if (spreader !== null) return runSpread((stopWord) => spreadBytes(spreader, bytes, spec, defaultPool.size, stopWord), signal);
  const id = taskId();
  if (isShared(bytes)) return runTask({ id, kind: 'shared', spec, view: bytes }, { signal });
  return runTask({ id, kind: 'stream', spec }, { signal, start: (task) => streamToWorker(task, bytes, watch) });
}

async function hash(input, options) {
  const spec = readHashSpec(options);
  const signal = readSignal(options);
  const bytes = inputBytes(input);
  if (signal?.aborted) throw abortError(signal);
  // Hashed at once: nothing can change the input meanwhile.
  if (bytes.length <= INLINE_BYTES) return makeHasher(spec).update(bytes).digestBuffer();
  const watch = inputWatch(input, bytes);
  const digest = await hashLarge(bytes, spec, signal, watch);
  // Whatever hashed the bytes may have read some after the caller lost them: such a digest is
  // of bytes that were not the input's, and is not given.
  if (watch.changed()) throw watch.error();
  return digest;
}

// options.concurrency, or null when it is not given.
function readConcurrency(options) {
  const value = options?.concurrency;
  if (value === undefined) return null;
  if (!Number.isInteger(value) || value < 1) throw invalidArg(`\`concurrency\` must be a whole number of at least 1, not ${describe(value)}`);
  return value;
}

// How many files hashFiles has in work on the pool at a time, when the caller does not say.
function defaultConcurrency() {
  return Math.max(2, 2 * defaultPool.size);
}

function isIterable(paths) {
  return paths !== null && typeof paths === 'object' && (typeof paths[Symbol.iterator] === 'function' || typeof paths[Symbol.asyncIterator] === 'function');
}

// The paths of hashFiles, taken from the caller's iterable (or async iterable) as they are needed:
// an endless one, or a directory walk, is read only as far as the hashing has got. Each is checked
// as it is taken.
class PathSource {
  #iterator;
  #isAsync;
  // More may be taken; the iterator is to be let go (it has not said it is done).
  #taking = true;
  #open = true;

  constructor(paths) {
    const asyncIterator = paths[Symbol.asyncIterator];
    this.#isAsync = typeof asyncIterator === 'function';
    this.#iterator = this.#isAsync ? asyncIterator.call(paths) : paths[Symbol.iterator]();
  }

  // Takes up to `count` more paths, handing each to `use` as it comes (as given, and as a worker
  // takes it); fewer once the iterator is done. Gives { failure: null }, or for a path that could
  // not be taken (a bad one, or an error of the iterator, which ends the taking) a promise that
  // rejects with its error, to be awaited in its place. A synchronous iterator is read without an
  // await per path: on the BLAKE3 lists those would cost more than the hashing.
  async take(count, use) {
    try {
      for (let taken = 0; this.#taking && taken < count; ) {
        const step = this.#isAsync ? await this.#iterator.next() : this.#iterator.next();
        if (step.done) {
          this.#taking = false;
          this.#open = false;
        } else {
          const given = readPath(step.value);
          use({ given, path: portablePath(given) });
          taken++;
        }
      }
      return { failure: null };
    } catch (error) {
      this.#taking = false;
      const failure = Promise.reject(error);
      failure.catch(() => {});
      return { failure };
    }
  }

  get exhausted() {
    return !this.#taking;
  }

  // Lets the caller's iterator go before its end, through its return() as for...of would; also
  // after it threw, so that one that holds something (an open directory) can let go of it.
  async close() {
    if (!this.#open) return;
    this.#open = false;
    this.#taking = false;
    await this.#iterator.return?.();
  }
}

// One file's task on the pool, as a hashFiles result: { path, digest } or { path, error }.
function fileResult(spec, { given, path }, signal) {
  return runTask(fileTask(spec, path), { signal }).then(
    (digest) => ({ path: given, digest }),
    (error) => ({ path: given, error }),
  );
}

// hashFiles on the pool: each file a task, at most `concurrency` of them in work, and no path
// taken further ahead of the one being yielded. A path that cannot be taken ends the iteration
// with its error, after the results of the paths before it.
async function* inWorkers(source, spec, controller, concurrency) {
  const inFlight = [];
  const fill = async () => {
    if (source.exhausted || inFlight.length >= concurrency) return;
    const { failure } = await source.take(concurrency - inFlight.length, (file) => inFlight.push(fileResult(spec, file, controller.signal)));
    if (failure !== null) inFlight.push(failure);
  };
  try {
    await fill();
    while (inFlight.length !== 0) {
      const result = await inFlight.shift();
      await fill();
      yield result;
    }
  } finally {
    if (inFlight.length !== 0) {
      controller.abort();
      await Promise.allSettled(inFlight);
    }
  }
}

// BLAKE3 files go to the parallel addon in lists; unless the caller sets `concurrency`, up to this
// many paths are taken ahead of the one being yielded: two lists of half as many, the next one
// taken and hashing while the results of the last are yielded.
const LIST_LOOKAHEAD = 1024;

// hashFiles of BLAKE3 on the parallel addon: each regular file under SPREAD_MIN_BYTES hashed whole
// by one of its threads (as many as the pool has), no JavaScript running per file; those it
// leaves (larger files, directories, devices) go to the pool as tasks, at most `concurrency` in
// work. No path is taken more than `lookahead` ahead of the one being yielded. An abort of the
// controller stops the lists at their next file.
async function* inLists(addon, source, spec, controller, concurrency, lookahead) {
  const listFiles = Math.max(1, Math.floor((lookahead + 1) / 2));
  const stopWord = new Int32Array(new SharedArrayBuffer(4));
  const stop = () => Atomics.store(stopWord, 0, 1);
  controller.signal.addEventListener('abort', stop, { once: true });
  // The next list: up to listFiles paths taken, and their hash begun. `last` once the source has
  // no more; `failure` for a path that could not be taken, after the list's paths.
  let taken = 0;
  const takeList = async () => {
    const files = [];
    const { failure } = await source.take(listFiles, (file) => files.push(file));
    const list = { at: taken, files, failure, last: source.exhausted, outcome: null };
    taken += files.length;
    if (files.length !== 0) list.outcome = hashSmallFiles(addon, files.map((file) => file.path), spec, defaultPool.size, stopWord);
    return list;
  };
  // The tasks of files the lists left: index -> promise of a result, started in order.
  const left = [];
  const tasks = new Map();
  let started = 0;
  const startTasks = () => {
    while (started < left.length && tasks.size < concurrency) {
      const { index, file } = left[started++];
      tasks.set(index, fileResult(spec, file, controller.signal));
    }
  };
  let current = null;
  let next = null;
  let finished = false;
  try {
    current = await takeList();
    while (current !== null) {
      next = current.last ? null : await takeList();
      const { at, files, outcome, failure } = current;
      const { digests, status } = outcome === null ? { digests: null, status: [] } : await outcome;
      for (let k = 0; k < files.length; k++) if (status[k] === -1) left.push({ index: at + k, file: files[k] });
      startTasks();
      for (let k = 0; k < files.length; k++) {
        const { given, path } = files[k];
        if (status[k] === 0) {
          yield { path: given, digest: Buffer.from(digests.subarray(32 * k, 32 * k + 32)) };
        } else if (status[k] > 0) {
          yield { path: given, error: fsErrorOf(status[k], 'open', path) };
        } else {
          startTasks();
          const result = await tasks.get(at + k);
          tasks.delete(at + k);
          startTasks();
          yield result;
        }
      }
      if (failure !== null) await failure;
      current = next;
      next = null;
    }
    finished = true;
  } finally {
    controller.signal.removeEventListener('abort', stop);
    if (!finished) {
      controller.abort();
      await Promise.allSettled([current?.outcome, next?.outcome, ...tasks.values()]);
    }
  }
}

// The digests of many files, in the order of `paths` (an iterable or an async iterable, taken as
// the hashing gets to them), at most `concurrency` of them in work at a time (BLAKE3: see
// inLists); a file that cannot be hashed gives { path, error } and the others go on.
function hashFiles(paths, options) {
  if (!isIterable(paths)) {
    throw invalidArg(`\`paths\` must be an iterable or an async iterable of paths, not ${describe(paths)}`);
  }
  const spec = readHashSpec(options);
  const signal = readSignal(options);
  const concurrency = readConcurrency(options);
  return {
    async *[Symbol.asyncIterator]() {
      if (signal?.aborted) throw abortError(signal);
      const source = new PathSource(paths);
      const inWork = concurrency ?? defaultConcurrency();
      // One controller for all: leaving the loop early, or the caller's signal, stops the rest.
      const controller = new AbortController();
      // Each file in work listens to it, and a file list.
      setMaxListeners(inWork + 2, controller.signal);
      const onAbort = () => controller.abort(signal.reason);
      signal?.addEventListener('abort', onAbort, { once: true });
      const lister = spreaderFor(spec);
      const results = lister === null ? inWorkers(source, spec, controller, inWork) : inLists(lister, source, spec, controller, inWork, concurrency ?? LIST_LOOKAHEAD);
      let failed = false;
      try {
        for await (const result of results) {
          if (signal?.aborted) throw abortError(signal);
          yield result;
        }
      } catch (error) {
        failed = true;
        throw error;
      } finally {
        signal?.removeEventListener('abort', onAbort);
        // As for...of: an error of return() is thrown unless one is on its way already.
        await source.close().catch((error) => {
          if (!failed) throw error;
        });
      }
    },
  };
}

// A Writable whose bytes are hashed as they come (on this thread: a stream's chunks are small,
// and hashing one takes less than a trip to a worker). Once finished it emits 'digest' with the
// digest Buffer, before 'finish'; digest() gives the same as a promise. The digest itself stays
// here: each listener, and each digest() call, gets a copy it may do with as it likes.
class HashStream extends Writable {
  #hasher;
  #digest = null;
  #promise = null;

  constructor(spec, options) {
    super({ highWaterMark: options?.highWaterMark ?? 1 << 20, signal: readSignal(options) ?? undefined });
    this.#hasher = makeHasher(spec);
  }

  _write(chunk, encoding, callback) {
    try {
      this.#hasher.update(typeof chunk === 'string' ? Buffer.from(chunk, encoding) : chunk);
      callback();
    } catch (error) {
      callback(error);
    }
  }

  _writev(chunks, callback) {
    try {
      for (const { chunk, encoding } of chunks) this.#hasher.update(typeof chunk === 'string' ? Buffer.from(chunk, encoding) : chunk);
      callback();
    } catch (error) {
      callback(error);
    }
  }

  _final(callback) {
    try {
      this.#digest = this.#hasher.digestBuffer();
      this.#emitDigest();
      callback();
    } catch (error) {
      callback(error);
    }
  }

  // emit('digest', digest), but with a copy for each listener: one that fills its Buffer changes
  // neither another's nor what digest() gives. (The raw listeners, so that a once() listener still
  // goes once.)
  #emitDigest() {
    for (const listener of this.rawListeners('digest')) Reflect.apply(listener, this, [Buffer.from(this.#digest)]);
  }

  // The digest, once the stream has finished; rejects if it fails or is destroyed first.
  // Asking for it also takes the stream's 'error' events, from then on and all of them (one can
  // come in the tick after a destroy(error), or after the end from a write too many): the promise
  // rejects with the first, unless the digest came before it.
  digest() {
    this.#promise ??= this.#settledDigest();
    return this.#promise.then((digest) => Buffer.from(digest));
  }

  #settledDigest() {
    // Takes every 'error' from now on, for the stream's life: one nobody listens to would end the
    // process. The promise's own listener below takes the first, as long as it is waiting.
    this.on('error', () => {});
    return new Promise((resolve, reject) => {
      const prematureClose = () =>
        this.errored ?? Object.assign(new Error('the hash stream was destroyed before it finished'), { code: 'ERR_STREAM_PREMATURE_CLOSE' });
      if (this.errored) {
        reject(this.errored);
        return;
      }
      if (this.#digest !== null) {
        resolve(this.#digest);
        return;
      }
      if (this.destroyed) {
        reject(prematureClose());
        return;
      }
      const onDigest = () => {
        cleanup();
        resolve(this.#digest);
      };
      const onError = (error) => {
        cleanup();
        reject(error);
      };
      const onClose = () => {
        cleanup();
        if (this.#digest !== null) resolve(this.#digest);
        else reject(prematureClose());
      };
      const cleanup = () => {
        this.off('digest', onDigest);
        this.off('error', onError);
        this.off('close', onClose);
      };
      this.on('digest', onDigest);
      this.on('error', onError);
      this.on('close', onClose);
    });
  }
}

function createHashStream(algorithm, options) {
  if (algorithm !== undefined && algorithm !== null && typeof algorithm === 'object') {
    options = algorithm;
    algorithm = undefined;
  }
  return new HashStream(readHashSpec(options, algorithm ?? undefined), options);
}

function setPoolSize(size) {
  if (!Number.isInteger(size) || size < 1 || size > MAX_POOL_SIZE) {
    throw invalidArg(`the pool size must be a whole number from 1 to ${MAX_POOL_SIZE}, not ${describe(size)}`);
  }
  defaultPool.setSize(size);
}

function getPoolSize() {
  return defaultPool.size;
}

module.exports = { hashFile, hash, hashFiles, createHashStream, setPoolSize, getPoolSize, HashStream };
