'use strict';
// A worker of the files pool (pool.js). It loads the package's main entry and runs one task at a
// time, as the pool sends them:
//   { id, kind: 'file', spec, path, chunkBytes, threads }
//                                                  a file, read in chunks of chunkBytes; the next
//                                                  read runs while the last chunk hashes (a large
//                                                  BLAKE3 file: on up to `threads` threads of the
//                                                  parallel addon, spread.js)
//   { id, kind: 'shared', spec, view }             a view of a SharedArrayBuffer, hashed in place
//   { id, kind: 'stream', spec }                   chunks follow as { id, kind: 'chunk', bytes }
//                                                  (bytes transferred, and handed back in the
//                                                  acknowledgement), then { id, kind: 'end' }
// and answers { id, digest } or { id, error } once per task, { id, ack, bytes } per chunk. The
// pool asks a task to stop by storing its id in the shared control word; the worker looks at it
// between chunks, and a stopped task answers { id, aborted: true }.
const fs = require('node:fs');
const { parentPort, workerData } = require('node:worker_threads');

const { makeHasher } = require('./options');
const { SPREAD_MIN_BYTES, spreaderFor, spreadFile, asFsError } = require('./spread');

const control = new Int32Array(workerData.control);
// Between two looks at the control word a shared view is hashed this far.
const SHARED_STEP_BYTES = 16 << 20;

class Stopped extends Error {}

function checkStopped(id) {
  if (Atomics.load(control, 0) === id) throw new Stopped();
}

// The parts of an error that cross to the pool: fs errors keep their code, errno, syscall and path.
function errorMessage(error) {
  const { message, code, errno, syscall, path } = error ?? {};
  return { message: String(message ?? error), name: error?.name, code, errno, syscall, path: typeof path === 'string' ? path : undefined };
}

// A regular file is read at explicit positions, from 0: the file position of a descriptor is not
// the worker's to trust (the parallel addon reads by position, and a file it gives back is read
// again). A pipe, a FIFO or a device has no positions (a positioned read fails with ESPIPE): it is
// read from where it is, `position` null throughout.
const read = (fd, buffer, position) =>
  new Promise((resolve, reject) => {
    fs.read(fd, buffer, 0, buffer.length, position, (error, count) => (error ? reject(error) : resolve(count)));
  });

// Two read buffers per worker, reused by every file task.
let readBuffers = null;
function buffersOf(chunkBytes) {
  if (readBuffers === null || readBuffers[0].length !== chunkBytes) {
    readBuffers = [Buffer.allocUnsafeSlow(chunkBytes), Buffer.allocUnsafeSlow(chunkBytes)];
  }
  return readBuffers;
}

// Reads to the end on this thread: for a file that fits a chunk, the worker's own thread is the
// parallelism, and each asynchronous call would be a trip through libuv's thread pool, which all
// the workers of the process share (four threads by default). As in every read loop here, the
// end is a read that gives 0 bytes: a short read is not the end (a pipe, or a /proc file, whose
// size says 0, gives short reads).
function hashSmallFile(id, fd, hasher, buffer, start) {
  let filled = 0;
  let position = start;
  for (;;) {
    if (filled === buffer.length) {
      // Not so small after all (a file that grows, a device): stop if asked to.
      checkStopped(id);
      hasher.update(buffer);
      filled = 0;
    }
    const count = fs.readSync(fd, buffer, filled, buffer.length - filled, position);
    if (count === 0) break;
    filled += count;
    if (position !== null) position += count;
  }
  if (filled !== 0) hasher.update(buffer.subarray(0, filled));
}

// Large files: the next chunk is read (by libuv's thread pool) while this thread hashes the last.
async function hashLargeFile(id, fd, hasher, buffers, start) {
  const chunkBytes = buffers[0].length;
  let current = 0;
  let position = start;
  let pending = read(fd, buffers[current], position);
  for (;;) {
    const count = await pending;
    if (count === 0) break;
    if (position !== null) position += count;
    checkStopped(id);
    pending = read(fd, buffers[current ^ 1], position);
    hasher.update(count === chunkBytes ? buffers[current] : buffers[current].subarray(0, count));
    current ^= 1;
  }
}

// A large BLAKE3 file is hashed by the parallel addon's threads from its length when opened. The
// control word is the stop word: the pool zeroes it before each task and stores the task's id to
// stop it. Null when the file turned out not to have that length any more (it ended before it,
// or went on past it): the pieces read are of no one version of it, and it is to be read again.
async function spreadOpenFile(spreader, fd, length, spec, threads, path) {
  try {
    return await spreadFile(spreader, fd, length, spec, threads, control);
  } catch (error) {
    if (error?.code === 'Stopped') throw new Stopped();
    if (error?.code === 'FileChanged') return null;
    throw asFsError(error, path);
  }
}

// Reads the file from its start (a pipe or device from where it is) to the read that gives 0
// bytes; the size is a hint only.
async function readToEnd(id, fd, hasher, stat, chunkBytes) {
  const buffers = buffersOf(chunkBytes);
  const start = stat.isFile() ? 0 : null;
  if (stat.size < chunkBytes) hashSmallFile(id, fd, hasher, buffers[0], start);
  else await hashLargeFile(id, fd, hasher, buffers, start);
}

async function hashFile({ id, spec, path, chunkBytes, threads }) {
  const hasher = makeHasher(spec);
  // A Buffer path arrives as a plain Uint8Array, which fs does not take.
  if (path instanceof Uint8Array && !Buffer.isBuffer(path)) path = Buffer.from(path.buffer, path.byteOffset, path.byteLength);
  const fd = fs.openSync(path, 'r');
  try {
    const stat = fs.fstatSync(fd);
    if (stat.isDirectory()) throw Object.assign(new Error(`EISDIR: illegal operation on a directory, read '${path}'`), { code: 'EISDIR', errno: -21, syscall: 'read', path: String(path) });
    const spreader = stat.isFile() && stat.size >= SPREAD_MIN_BYTES ? spreaderFor(spec) : null;
    if (spreader !== null) {
      const digest = await spreadOpenFile(spreader, fd, stat.size, spec, threads, path);
      if (digest !== null) return digest;
      // Changed while its pieces were read: read to its end on this thread, as b3sum reads a
      // file, so that the digest is of what a read through it gives, never of a part of it.
    }
    await readToEnd(id, fd, hasher, stat, chunkBytes);
  } finally {
    fs.closeSync(fd);
  }
  return hasher.digestBuffer();
}

function hashShared({ id, spec, view }) {
  const hasher = makeHasher(spec);
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  for (let at = 0; at < bytes.length; at += SHARED_STEP_BYTES) {
    checkStopped(id);
    hasher.update(bytes.subarray(at, Math.min(bytes.length, at + SHARED_STEP_BYTES)));
  }
  return hasher.digestBuffer();
}

// The stream task in progress, if any: { id, hasher }.
let stream = null;

function answer(id, result) {
  if (result.digest) {
    const digest = new Uint8Array(result.digest);
    parentPort.postMessage({ id, digest });
  } else {
    parentPort.postMessage({ id, ...result });
  }
}

function fail(id, error) {
  if (error instanceof Stopped) answer(id, { aborted: true });
  else answer(id, { error: errorMessage(error) });
}

parentPort.on('message', (task) => {
  const { id, kind } = task;
  try {
    switch (kind) {
      case 'file':
        hashFile(task).then((digest) => answer(id, { digest }), (error) => fail(id, error));
        return;
      case 'shared':
        answer(id, { digest: hashShared(task) });
        return;
      case 'stream':
        stream = { id, hasher: makeHasher(task.spec) };
        return;
      case 'chunk': {
        if (stream === null || stream.id !== id) return;
        checkStopped(id);
        stream.hasher.update(task.bytes.subarray(0, task.length));
        parentPort.postMessage({ id, ack: true, bytes: task.bytes }, [task.bytes.buffer]);
        return;
      }
      case 'end': {
        if (stream === null || stream.id !== id) return;
        const { hasher } = stream;
        stream = null;
        answer(id, { digest: hasher.digestBuffer() });
        return;
      }
      case 'cancel':
        if (stream !== null && stream.id === id) stream = null;
        answer(id, { aborted: true });
        return;
      default:
        throw new Error(`unknown task kind ${kind}`);
    }
  } catch (error) {
    if (kind === 'chunk' || kind === 'end') stream = null;
    fail(id, error);
  }
});
