'use strict';
// Where the inputs are hashed. A large BLAKE3 file goes to the parallel addon of blakekit/files
// (lib/files/spread.js), which hashes it on all cores (at most --num-threads). Other named files go
// to the worker pool of blakekit/files when the pool would finish sooner; the rest, and standard
// input always, is read on this thread in 1 MiB pieces into one reused buffer, with a progress bar
// for a large input on a terminal.
//
// A job: { path (a byte string, or '-' for standard input), algorithm, bytes, label (the name
// for the progress bar) }; mode: { key, context }. A result: { digest } or { error }, one per
// job, in the order of the jobs.
const fs = require('node:fs');

const { makeHasher, filesOptions } = require('./algorithms');
const spread = require('../files/spread');
const { Progress, THRESHOLD } = require('./progress');
const { readSome } = require('./io');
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
    // A regular file ends at the first short read: no second read to learn that it has.
    this.regular = stat.isFile();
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

// Feeds everything from fd to the hasher, a blocking read at a time.
function absorb(fd, stat, hasher, label) {
  chunk ??= Buffer.allocUnsafe(CHUNK_BYTES);
  const feed = new Feed(stat, hasher, label);
  try {
    for (;;) {
      const count = readSome(fd, chunk);
      if (count === 0) break;
      feed.add(chunk, count);
      if (count < chunk.length && feed.regular) break;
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
// small file).
let reused = null;
function freshHasher(job, mode) {
  if (job.algorithm.name !== 'blake3') return makeHasher(job.algorithm, { bytes: job.bytes, ...mode });
  reused ??= makeHasher(job.algorithm, mode);
  reused.reset();
  return reused;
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
      throw spread.asFsError(error, job.path);
    });
  }
  const hasher = freshHasher(job, mode);
  if (stat.isFile() && stat.size >= READ_AHEAD_MIN_BYTES) return absorbAhead(fd, stat, hasher, job.label).then(() => hasher.digestBuffer());
  absorb(fd, stat, hasher, job.label);
  return hasher.digestBuffer();
}

// The job's digest, hashed from this thread: { digest } or { error }, or a promise of one.
function hashHere(job, mode, stdinTaken, threads) {
  let fd = null;
  try {
    if (job.path === '-') {
      if (stdinTaken) throw Object.assign(new Error(stdinTaken), { code: 'STDIN_TAKEN', reason: stdinTaken });
      const hasher = freshHasher(job, mode);
      absorb(0, fs.fstatSync(0), hasher, job.label);
      return { digest: hasher.digestBuffer() };
    }
    fd = fs.openSync(fsPath(job.path), 'r');
    const digest = digestOf(fd, job, mode, threads);
    if (!(digest instanceof Promise)) return { digest };
    // The file stays open until the addon is done with it.
    const open = fd;
    fd = null;
    return digest.then(
      (value) => ({ digest: value }),
      (error) => ({ error }),
    ).finally(() => fs.closeSync(open));
  } catch (error) {
    return { error };
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}

// Standard input, and an empty name (which the pool refuses; open says ENOENT), stay here.
const staysHere = (job) => job.path === '-' || job.path === '';

async function* onThisThread(jobs, mode, stdinTaken, threads) {
  for (const job of jobs) yield hashHere(job, mode, stdinTaken, threads);
}

// Sizes are looked at for this many files at most, evenly spread; the rest are taken to be like
// them (a stat costs 5 to 10 µs, more than hashing a small file: 1,024 of them were a tenth of a
// run over 2,000 small files).
const SAMPLE_FILES = 128;

// How many workers to hash the jobs on: 0 when this thread alone is faster. threads: the most to
// use, 0 for one per core. (BLAKE3 files are not planned here: they go to the parallel addon's
// lists where the build has it, see onTheLists.)
function workersFor(jobs, threads) {
  if (threads === 1) return 0;
  const files = jobs.filter((job) => !staysHere(job));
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

// hashFiles takes one hash for all its files: one run per algorithm and length (a check list may
// mix them), each started when its first file comes up.
async function* onThePool(jobs, mode, stdinTaken, workers, threads) {
  const files = require('../files');
  files.setPoolSize(workers);
  const runs = new Map();
  const plan = jobs.map((job) => {
    if (staysHere(job)) return null;
    const id = `${job.algorithm.name}/${job.bytes}`;
    let run = runs.get(id);
    if (run === undefined) {
      run = { options: filesOptions(job.algorithm, { bytes: job.bytes, ...mode }), paths: [], results: null };
      runs.set(id, run);
    }
    run.paths.push(fsPath(job.path));
    return run;
  });
  try {
    for (let i = 0; i < jobs.length; i++) {
      const run = plan[i];
      if (run === null) {
        yield hashHere(jobs[i], mode, stdinTaken, threads);
        continue;
      }
      run.results ??= files.hashFiles(run.paths, run.options)[Symbol.asyncIterator]();
      const { value } = await run.results.next();
      yield value.error ? { error: value.error } : { digest: value.digest };
    }
  } finally {
    // Stopped early (standard output gone): the pool drops what is still in work.
    for (const run of runs.values()) await run.results?.return();
  }
}

// Named BLAKE3 files go to the parallel addon as lists of this many at most: one list is hashed
// while the last one's lines are written.
const LIST_FILES = 4096;

// A job the addon's file lists take: a named BLAKE3 file.
const listable = (job) => job.algorithm.name === 'blake3' && !staysHere(job);

// The jobs' results in order: the named BLAKE3 files hashed whole by the addon's threads (2,000
// files of 4 KiB in some milliseconds), those it leaves (large files, directories, devices) and
// the rest from this thread.
async function* onTheLists(jobs, mode, stdinTaken, threads, addon) {
  const spec = { algorithm: 'blake3', key: mode.key ?? null, deriveKey: mode.context ?? null };
  const listed = [];
  jobs.forEach((job, index) => {
    if (listable(job)) listed.push(index);
  });
  const lists = [];
  for (let at = 0; at < listed.length; at += LIST_FILES) lists.push(listed.slice(at, at + LIST_FILES));
  const startList = (list) => spread.hashSmallFiles(addon, list.map((index) => fsPath(jobs[index].path)), spec, threads || defaultThreads());
  const where = new Map();
  let pending = lists.length ? startList(lists[0]) : null;
  let next = 1;
  for (let index = 0; index < jobs.length; index++) {
    if (!where.has(index) && listable(jobs[index])) {
      const { digests, status } = await pending;
      const list = lists[next - 1];
      pending = next < lists.length ? startList(lists[next]) : null;
      next++;
      list.forEach((listedIndex, k) => where.set(listedIndex, { digests, status: status[k], at: 32 * k }));
    }
    const found = where.get(index);
    where.delete(index);
    if (found === undefined || found.status === -1) {
      yield hashHere(jobs[index], mode, stdinTaken, threads);
    } else if (found.status === 0) {
      yield { digest: found.digests.subarray(found.at, found.at + 32) };
    } else {
      yield { error: spread.fsErrorOf(found.status, 'open', jobs[index].path) };
    }
  }
}

// The results of the jobs, in their order. threads: the most to use, 0 for one per core, 1 for
// one thread.
function hashJobs(jobs, mode, stdinTaken, threads) {
  const addon = jobs.some(listable) ? spread.spreaderFor({ algorithm: 'blake3' }) : null;
  if (addon !== null) return onTheLists(jobs, mode, stdinTaken, threads, addon);
  const workers = workersFor(jobs, threads);
  return workers === 0 ? onThisThread(jobs, mode, stdinTaken, threads) : onThePool(jobs, mode, stdinTaken, workers, threads);
}

module.exports = { hashJobs, COST };
