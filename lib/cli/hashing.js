'use strict';
// Where the inputs are hashed. Named files go to the worker pool of blakekit/files when the pool
// would finish sooner; the rest, and standard input always, is read on this thread in 1 MiB
// pieces into one reused buffer, with a progress bar for a large input on a terminal.
//
// A job: { path (a byte string, or '-' for standard input), algorithm, bytes, label (the name
// for the progress bar) }; mode: { key, context }. A result: { digest } or { error }, one per
// job, in the order of the jobs.
const fs = require('node:fs');

const { makeHasher, filesOptions } = require('./algorithms');
const { readSome } = require('./io');
const { latin1 } = require('./names');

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

// Feeds everything from fd to the hasher; a progress bar for a large input on a terminal, asked
// for only once the input is large (node:tty, which tells a terminal, takes milliseconds to load).
function absorb(fd, hasher, label) {
  const stat = fs.fstatSync(fd);
  if (stat.isDirectory()) throw directoryError();
  chunk ??= Buffer.allocUnsafe(CHUNK_BYTES);
  const { Progress, THRESHOLD } = require('./progress');
  const total = stat.isFile() ? stat.size : null;
  const started = process.hrtime.bigint();
  let progress;
  let done = 0;
  try {
    for (;;) {
      const count = readSome(fd, chunk);
      if (count === 0) break;
      hasher.update(count === chunk.length ? chunk : chunk.subarray(0, count));
      done += count;
      if (progress === undefined && (done >= THRESHOLD || (total ?? 0) >= THRESHOLD)) {
        progress = Progress.wanted() ? new Progress(label, total, { started, done: done - count }) : null;
      }
      progress?.advance(count);
    }
  } finally {
    progress?.clear();
  }
}

// The job's digest, hashed on this thread.
function hashHere(job, mode, stdinTaken) {
  const hasher = makeHasher(job.algorithm, { bytes: job.bytes, ...mode });
  try {
    if (job.path === '-') {
      if (stdinTaken) throw Object.assign(new Error(stdinTaken), { code: 'STDIN_TAKEN', reason: stdinTaken });
      absorb(0, hasher, job.label);
    } else {
      const fd = fs.openSync(latin1(job.path), 'r');
      try {
        absorb(fd, hasher, job.label);
      } finally {
        fs.closeSync(fd);
      }
    }
  } catch (error) {
    return { error };
  }
  return { digest: hasher.digestBuffer() };
}

// Standard input, and an empty name (which the pool refuses; open says ENOENT), stay here.
const staysHere = (job) => job.path === '-' || job.path === '';

function* onThisThread(jobs, mode, stdinTaken) {
  for (const job of jobs) yield hashHere(job, mode, stdinTaken);
}

// Sizes are looked at for this many files at most, evenly spread; the rest are taken to be like
// them (a stat costs some microseconds, as much as hashing a small file).
const SAMPLE_FILES = 1024;

// How many workers to hash the jobs on: 0 when this thread alone is faster. threads: the most to
// use, 0 for one per core.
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
      stat = fs.statSync(latin1(job.path), { throwIfNoEntry: false });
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
async function* onThePool(jobs, mode, stdinTaken, workers) {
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
    run.paths.push(latin1(job.path));
    return run;
  });
  try {
    for (let i = 0; i < jobs.length; i++) {
      const run = plan[i];
      if (run === null) {
        yield hashHere(jobs[i], mode, stdinTaken);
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

// The results of the jobs, in their order. threads: the most to use, 0 for one per core, 1 for
// this thread alone.
function hashJobs(jobs, mode, stdinTaken, threads) {
  const workers = workersFor(jobs, threads);
  return workers === 0 ? onThisThread(jobs, mode, stdinTaken) : onThePool(jobs, mode, stdinTaken, workers);
}

module.exports = { hashJobs, COST };
