'use strict';
// Where the inputs are hashed. A large BLAKE3 file goes to the parallel addon of blakekit/files
// (lib/files/spread.js), which hashes it on all cores (at most --num-threads). Other named files go
// to the worker pool of blakekit/files when the pool would finish sooner; the rest, and standard
// input always, is read on this thread in 1 MiB pieces into one reused buffer, with a progress bar
// for a large input on a terminal. Every input is read to the read that returns 0 bytes: a short
// read is no end (a /proc file gives a page or so at a time, and a file may grow meanwhile).
//
// A job: { path (a byte string, '-' for standard input, or null for a job that is not hashed and
// only keeps its place, as a check line that names no file does), algorithm, bytes, label (the
// name for the progress bar) }; mode: { key, context }. A result: { job, digest }, { job, error },
// or { job } for a job that has no path, one per job, in the order of the jobs.
const fs = require('node:fs');

const { hasherMaker, oneShotOf, filesOptions } = require('./algorithms');
const spread = require('../files/spread');
const { Progress, THRESHOLD } = require('./progress');
const { readSome, standardInputStat } = require('./io');
const { fsPath } = require('./names');

const CHUNK_BYTES = 1024 * 1024;

// What a run costs, measured on page-cached files (15 cores with AVX-512): starting the pool and
// each of its workers, a file's trip on this thread with and without the pool, and the bytes
// hashed here per millisecond, reads included. The pool pays only for large inputs: BLAKE3
// hashes 3 GB/s here, and 15 workers take longer to start than 1,000 files of 64 KiB take to
// hash.
const COST = {
  poolStartMs: 40,
  workerStartMs: 15,
  fileMs: 0.03,
  poolFileMs: 0.05,
  bytesPerMs: { blake3: 3.1e6, blake2b: 0.86e6, blake2bp: 2.1e6, blake2s: 0.53e6, blake2sp: 2.2e6 },
};

function defaultThreads() {
  const os = require('node:os');
  return Math.max(1, typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
}

let chunk = null;

const directoryError = () => Object.assign(new Error('is a directory'), { code: 'EISDIR' });

// The parallel addon when it hashes this job's file: BLAKE3, a regular file of SPREAD_MIN_BYTES
// or more, and a build that has the addon. Its size is taken when it is opened.
function spreaderOf(job, stat) {
  if (job.algorithm.name !== 'blake3' || !stat.isFile() || stat.size < spread.SPREAD_MIN_BYTES) return null;
  return spread.spreaderFor({ algorithm: 'blake3' });
}

// Hands the bytes read to the hasher, with a progress bar for a large input on a terminal, asked
// for only once the input is large (node:tty, which tells a terminal, takes milliseconds to load;
// progress.js itself loads nothing more).
class Feed {
  constructor(stat, hasher, label) {
    this.hasher = hasher;
    this.label = label;
    this.total = stat.isFile() ? stat.size : null;
    this.started = process.hrtime.bigint();
    this.done = 0;
    this.progress = undefined;
  }

  add(buffer, count) {
    this.hasher.update(count === buffer.length ? buffer : buffer.subarray(0, count));
    this.done += count;
    if (this.progress === undefined && (this.done >= THRESHOLD || (this.total ?? 0) >= THRESHOLD)) {
      this.progress = Progress.wanted() ? new Progress(this.label, this.total, { started: this.started, done: this.done - count }) : null;
    }
    this.progress?.advance(count);
  }

  end() {
    this.progress?.clear();
  }
}

// Feeds everything from fd to the hasher, a blocking read at a time, from its current position
// or from `position`, to the read that returns 0 bytes.
function absorb(fd, stat, hasher, label, position = null) {
  chunk ??= Buffer.allocUnsafe(CHUNK_BYTES);
  const feed = new Feed(stat, hasher, label);
  try {
    for (;;) {
      const count = readSome(fd, chunk, position);
      if (count === 0) break;
      if (position !== null) position += count;
      feed.add(chunk, count);
    }
  } finally {
    feed.end();
  }
}

// Regular files from this size are read ahead: the next read runs on libuv's thread pool while
// this thread hashes the last one, and the copies out of the page cache no longer add to the
// hashing time.
const READ_AHEAD_MIN_BYTES = 8 << 20;
const READ_AHEAD_CHUNK_BYTES = 4 << 20;
let aheadBuffers = null;

const readAt = (fd, buffer) =>
  new Promise((resolve, reject) => {
    fs.read(fd, buffer, 0, buffer.length, null, (error, count) => (error ? reject(error) : resolve(count)));
  });

async function absorbAhead(fd, stat, hasher, label) {
  aheadBuffers ??= [Buffer.allocUnsafe(READ_AHEAD_CHUNK_BYTES), Buffer.allocUnsafe(READ_AHEAD_CHUNK_BYTES)];
  const feed = new Feed(stat, hasher, label);
  let current = 0;
  let pending = readAt(fd, aheadBuffers[current]);
  try {
    for (;;) {
      const count = await pending;
      if (count === 0) break;
      pending = readAt(fd, aheadBuffers[current ^ 1]);
      feed.add(aheadBuffers[current], count);
      current ^= 1;
    }
  } finally {
    // A read still in flight (the hasher failed) must land before its buffer is used again.
    await pending.catch(() => {});
    feed.end();
  }
}

// A hasher with nothing absorbed for the job. A run's inputs are hashed one after the other, in
// one mode: a BLAKE3 hasher is made once and reset for each (making one costs more than hashing a
// small file), and BLAKE2 hashers of one algorithm and length share one parameter object.
const hashersOfMode = new WeakMap();
function freshHasher(job, mode) {
  let hashers = hashersOfMode.get(mode);
  if (hashers === undefined) {
    hashers = new Map();
    hashersOfMode.set(mode, hashers);
  }
  const id = `${job.algorithm.name}/${job.bytes}`;
  let hasher = hashers.get(id);
  if (hasher === undefined) {
    const make = hasherMaker(job.algorithm, { bytes: job.bytes, ...mode });
    hasher = job.algorithm.name === 'blake3' ? { reused: make(), make: null } : { reused: null, make };
    hashers.set(id, hasher);
  }
  if (hasher.make !== null) return hasher.make();
  hasher.reused.reset();
  return hasher.reused;
}

// The digest of a regular file that may fit the reused buffer, in a mode the algorithm's one-shot
// function computes: read whole (to the read that returns 0) and hashed at once, with no hasher
// made (making a BLAKE2 hasher costs more than hashing 4 KiB). null, with nothing read, when
// there is no such function; a file that fills the buffer goes on in a hasher.
function digestWhole(fd, stat, job, mode) {
  const oneShot = job.algorithm.family === 'blake3' ? null : oneShotOf(job.algorithm, { bytes: job.bytes, ...mode });
  if (oneShot === null) return null;
  chunk ??= Buffer.allocUnsafe(CHUNK_BYTES);
  let filled = 0;
  while (filled < chunk.length) {
    const count = readSome(fd, filled === 0 ? chunk : chunk.subarray(filled));
    if (count === 0) return oneShot(chunk.subarray(0, filled));
    filled += count;
  }
  const hasher = freshHasher(job, mode);
  hasher.update(chunk);
  absorb(fd, stat, hasher, job.label);
  return hasher.digestBuffer();
}

// The digest of the whole file, read on this thread from its first byte to the read that returns
// 0 bytes.
function digestFromStart(fd, stat, job, mode) {
  const hasher = freshHasher(job, mode);
  absorb(fd, stat, hasher, job.label, 0);
  return hasher.digestBuffer();
}

// The digest of what fd holds: a large BLAKE3 file on the parallel addon, another large file read
// ahead (both a promise), the rest read here.
function digestOf(fd, job, mode, threads) {
  const stat = fs.fstatSync(fd);
  if (stat.isDirectory()) throw directoryError();
  const spreader = spreaderOf(job, stat);
  if (spreader !== null) {
    const spec = { algorithm: 'blake3', key: mode.key ?? null, deriveKey: mode.context ?? null };
    return spread.spreadFile(spreader, fd, stat.size, spec, threads || defaultThreads(), null).catch((error) => {
      // The addon hashes the length the file had when it was opened, and refuses a file that
      // turns out shorter or longer: what it holds now is hashed here, to its end, as b2sum
      // would read it. Never the prefix it once had.
      if (error?.code === 'FileChanged') return digestFromStart(fd, stat, job, mode);
      throw spread.asFsError(error, job.path);
    });
  }
  if (stat.isFile() && stat.size >= READ_AHEAD_MIN_BYTES) {
    const hasher = freshHasher(job, mode);
    return absorbAhead(fd, stat, hasher, job.label).then(() => hasher.digestBuffer());
  }
  if (stat.isFile() && stat.size < CHUNK_BYTES) {
    const digest = digestWhole(fd, stat, job, mode);
    if (digest !== null) return digest;
  }
  const hasher = freshHasher(job, mode);
  absorb(fd, stat, hasher, job.label);
  return hasher.digestBuffer();
}

// The job's result, hashed from this thread: { job, digest } or { job, error }, or a promise of
// one.
function hashHere(job, mode, stdinTaken, threads) {
  let fd = null;
  try {
    if (job.path === '-') {
      if (stdinTaken) throw Object.assign(new Error(stdinTaken), { code: 'STDIN_TAKEN', reason: stdinTaken });
      const hasher = freshHasher(job, mode);
      absorb(0, standardInputStat(), hasher, job.label);
      return { job, digest: hasher.digestBuffer() };
    }
    fd = fs.openSync(fsPath(job.path), 'r');
    const digest = digestOf(fd, job, mode, threads);
    if (!(digest instanceof Promise)) return { job, digest };
    // The file stays open until the addon is done with it.
    const open = fd;
    fd = null;
    return digest.then(
      (value) => ({ job, digest: value }),
      (error) => ({ job, error }),
    ).finally(() => fs.closeSync(open));
  } catch (error) {
    return { job, error };
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}

// Standard input, and an empty name (which the pool refuses; open says ENOENT), stay here.
const staysHere = (job) => job.path === '-' || job.path === '';

// Sizes are looked at for this many files of a window at most, evenly spread; the rest are taken
// to be like them (a stat costs 5 to 10 µs, more than hashing a small file: 1,024 of them were a
// tenth of a run over 2,000 small files).
const SAMPLE_FILES = 128;

// How many workers to hash the files on: 0 when this thread alone is faster. threads: the most
// to use, 0 for one per core. (BLAKE3 files are not planned here: they go to the parallel addon's
// lists where the build has it.)
function workersFor(files, threads) {
  if (threads === 1) return 0;
  const step = Math.max(1, files.length / SAMPLE_FILES);
  let sampledMs = 0;
  let largestMs = 0;
  let sampled = 0;
  for (let at = 0; at < files.length; at += step) {
    const job = files[Math.floor(at)];
    let stat;
    try {
      stat = fs.statSync(fsPath(job.path), { throwIfNoEntry: false });
    } catch {
      // Its error comes when it is opened.
    }
    const ms = stat?.isFile() ? stat.size / COST.bytesPerMs[job.algorithm.name] : 0;
    sampledMs += ms;
    largestMs = Math.max(largestMs, ms);
    sampled++;
  }
  const hereMs = files.length * COST.fileMs + (sampled ? (sampledMs * files.length) / sampled : 0);
  let best = 0;
  let bestMs = hereMs;
  // One worker saves nothing (the reads overlap the hashing, no more): two at least.
  for (let workers = 2; workers <= Math.min(files.length, threads || defaultThreads()); workers++) {
    const ms = COST.poolStartMs + COST.workerStartMs * workers + Math.max(largestMs, hereMs / workers, files.length * COST.poolFileMs);
    if (ms < bestMs) {
      best = workers;
      bestMs = ms;
    }
  }
  return best;
}

// Named BLAKE3 files go to the parallel addon as lists of this many at most (the most it takes).
const LIST_FILES = 4096;
// Jobs are taken from their iterable a window at a time, this many at most, and no more than the
// window hashing and the next one are ever held: a check list of millions of lines is read as
// it is checked. A window's named BLAKE3 files are one list of the addon, which hashes while the
// last window's results are given.
const WINDOW_JOBS = LIST_FILES;

let systemErrors = null;

// A file the addon's list could not open or read, as fs tells it: { code, errno, syscall, path,
// message }. Made without a stack and with one look-up of the errno (a list of a million missing
// files spent most of its time making Errors and the system's table of errnos for each).
function listError(errno, path) {
  systemErrors ??= require('node:util').getSystemErrorMap();
  const [code, description] = systemErrors.get(-errno) ?? ['EIO', 'i/o error'];
  return { code, errno: -errno, syscall: 'open', path, message: `${code}: ${description}, open '${path}'` };
}

// A job the addon's file lists take: a named BLAKE3 file.
const listable = (job) => job.algorithm.name === 'blake3' && !staysHere(job);

// Takes the jobs of an iterable, sync (an array) or async, a window at a time: take() resolves
// to the next window, empty at the end.
function windowsOf(jobs) {
  if (typeof jobs[Symbol.iterator] === 'function') {
    const iterator = jobs[Symbol.iterator]();
    let done = false;
    return {
      take: async () => {
        const window = [];
        while (!done && window.length < WINDOW_JOBS) {
          const step = iterator.next();
          if (step.done) done = true;
          else window.push(step.value);
        }
        return window;
      },
      close: () => (done ? undefined : iterator.return?.()),
    };
  }
  const iterator = jobs[Symbol.asyncIterator]();
  let done = false;
  return {
    take: async () => {
      const window = [];
      while (!done && window.length < WINDOW_JOBS) {
        const step = await iterator.next();
        if (step.done) done = true;
        else window.push(step.value);
      }
      return window;
    },
    close: () => (done ? undefined : iterator.return?.()),
  };
}

// One window of jobs on its way: its named BLAKE3 files started as a list of the addon, its other
// files planned for the pool or this thread. run: { mode, stdinTaken, threads, addon } of the
// whole run (addon: undefined until a window needs it).
class Window {
  constructor(jobs, run) {
    this.jobs = jobs;
    this.run = run;
    // The job's place in the window's list, or -1.
    this.listAt = new Int32Array(jobs.length).fill(-1);
    this.list = null;
    this.outcome = null;
    // The pool's runs, by algorithm and length (hashFiles takes one hash for all its files), each
    // started when its first file comes up; the job's run, or undefined.
    this.runs = new Map();
    this.runOf = [];
    this.startList();
    this.planPool();
  }

  startList() {
    const { jobs, run } = this;
    const paths = [];
    for (let i = 0; i < jobs.length; i++) {
      const job = jobs[i];
      if (job.path === null || !listable(job)) continue;
      run.addon ??= spread.spreaderFor({ algorithm: 'blake3' });
      if (run.addon === null) return;
      this.listAt[i] = paths.length;
      paths.push(fsPath(job.path));
    }
    if (paths.length === 0) return;
    const spec = { algorithm: 'blake3', key: run.mode.key ?? null, deriveKey: run.mode.context ?? null };
    this.list = spread.hashSmallFiles(run.addon, paths, spec, run.threads || defaultThreads());
  }

  planPool() {
    const { jobs, run } = this;
    const files = jobs.filter((job, i) => job.path !== null && this.listAt[i] === -1 && !staysHere(job));
    if (files.length === 0) return;
    const workers = workersFor(files, run.threads);
    if (workers === 0) return;
    const filesEntry = require('../files');
    filesEntry.setPoolSize(workers);
    for (let i = 0; i < jobs.length; i++) {
      const job = jobs[i];
      if (job.path === null || this.listAt[i] !== -1 || staysHere(job)) continue;
      const id = `${job.algorithm.name}/${job.bytes}`;
      let pooled = this.runs.get(id);
      if (pooled === undefined) {
        pooled = { options: filesOptions(job.algorithm, { bytes: job.bytes, ...run.mode }), paths: [], results: null };
        this.runs.set(id, pooled);
      }
      pooled.paths.push(fsPath(job.path));
      this.runOf[i] = pooled;
    }
  }

  // True when the result of job i waits for the window's list, which has not come yet.
  waitsForList(i) {
    return this.listAt[i] !== -1 && this.outcome === null;
  }

  // The result of job i, or a promise of it; the list's outcome has come if the job is listed.
  resultOf(i) {
    const job = this.jobs[i];
    if (job.path === null) return { job };
    const at = this.listAt[i];
    if (at !== -1) {
      const status = this.outcome.status[at];
      if (status === 0) return { job, digest: this.outcome.digests.subarray(32 * at, 32 * at + 32) };
      if (status > 0) return { job, error: listError(status, job.path) };
      // -1: left to this thread (a large file, a directory, a device, a pipe).
    }
    const pooled = this.runOf[i];
    if (pooled !== undefined) return this.fromPool(pooled, job);
    return hashHere(job, this.run.mode, this.run.stdinTaken, this.run.threads);
  }

  async fromPool(pooled, job) {
    pooled.results ??= require('../files').hashFiles(pooled.paths, pooled.options)[Symbol.asyncIterator]();
    const { value } = await pooled.results.next();
    return value.error ? { job, error: value.error } : { job, digest: value.digest };
  }

  // Stopped early (standard output gone): the pool drops what is still in work.
  async stop() {
    for (const pooled of this.runs.values()) await pooled.results?.return();
  }
}

// The results of the jobs (an iterable or an async iterable of them, taken as they are needed),
// in their order. threads: the most to use, 0 for one per core, 1 for one thread.
async function* hashJobs(jobs, mode, stdinTaken, threads) {
  const source = windowsOf(jobs);
  const run = { mode, stdinTaken, threads, addon: undefined };
  const start = (taken) => (taken.length === 0 ? null : new Window(taken, run));
  let window = start(await source.take());
  let next;
  try {
    while (window !== null) {
      next = undefined;
      for (let i = 0; i < window.jobs.length; i++) {
        if (window.waitsForList(i)) {
          window.outcome = await window.list;
          // The next window's list hashes while this one's results are given.
          next = start(await source.take());
        }
        yield window.resultOf(i);
      }
      // A turn of the event loop between windows: the hashers of the last one are let go only
      // there (Node-API objects are finalized on the loop), and a list of a million BLAKE2 files
      // otherwise held them all.
      await new Promise(setImmediate);
      window = next !== undefined ? next : start(await source.take());
      next = undefined;
    }
  } finally {
    if (window !== null) await window.stop();
    if (next) await next.stop();
    await source.close();
  }
}

module.exports = { hashJobs, COST, WINDOW_JOBS };
