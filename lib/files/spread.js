'use strict';
// BLAKE3 inputs hashed off the JavaScript thread by the internal parallel addon
// (src/parallel/): the input is cut into pieces of a power-of-two number of chunks, threads of
// the addon hash them side by side, and the root over their values is the digest, the same as
// one thread's. Builds that lack the addon
// (one against a system libblake3) hash each input on one thread, as before.
//
// Used by the files entry (index.js: large Buffers; worker.js: large files) and the command line
// (large files, and lists of small ones).
const { loadParallelAddon } = require('../native/load');

// From this size an input is spread over several threads; below it one thread of the addon (or
// the caller) hashes it. Waking the addon's sleeping threads costs about 100 µs on a machine with
// many cores, as much as hashing 300 KiB: on 15 cores, 2 MiB took 0.48 ms on one thread and on
// all, 4 MiB 0.84 ms and 0.37 ms.
const SPREAD_MIN_BYTES = 2 << 20;
// Each thread takes pieces of at most this size: for a file, a positioned read into the thread's
// window and its hash; for an ArrayBuffer's bytes, a copy into the window by the kernel (which
// turns memory taken away meanwhile into an error, not a crash) and its hash; a SharedArrayBuffer
// is read in place. On 15 cores, 1 GiB in the page cache took about 31 ms in pieces of 512 KiB to
// 1 MiB (37 ms in 4 MiB), 1 GiB of a Buffer 39 ms, of a SharedArrayBuffer 27 ms; a window larger
// than the core's cache costs more.
const FILE_PIECE_BYTES = 512 << 10;
const MEMORY_PIECE_BYTES = 512 << 10;
// At least this many pieces for each thread, so that a slow thread holds up little, and no
// smaller pieces than this.
const PIECES_PER_THREAD = 4;
const MIN_PIECE_BYTES = 64 << 10;
// The most threads the addon runs one call on (kMaxThreads, src/parallel/crew.h). A pool may be
// larger (setPoolSize takes up to 1024; the command's --num-threads any number): the addon would
// take more as this many, and the pieces are cut for the threads that will take them.
const ADDON_MAX_THREADS = 256;

// The addon for this hash, or null: BLAKE3 only.
function spreaderFor(spec) {
  if (spec.algorithm !== 'blake3') return null;
  return loadParallelAddon();
}

// The piece size for `length` bytes on `threads` threads: a power of two below the length.
function pieceBytesFor(length, threads, largest) {
  let piece = largest;
  while (piece > MIN_PIECE_BYTES && piece * threads * PIECES_PER_THREAD > length) piece /= 2;
  while (piece >= length && piece > 1024) piece /= 2;
  return piece;
}

// How many threads hash `length` bytes: several from SPREAD_MIN_BYTES on, one below.
function threadsFor(length, threads) {
  return length >= SPREAD_MIN_BYTES ? Math.min(threads, ADDON_MAX_THREADS) : 1;
}

// The key and the context string the addon takes for a HashSpec.
function modeOf(spec) {
  return [spec.key, spec.deriveKey];
}

// The digest of `bytes` (a Uint8Array longer than 1 KiB), never copied whole: the caller keeps
// them unchanged until the promise settles. stopWord: an Int32Array over shared memory, or null.
function spreadBytes(addon, bytes, spec, threads, stopWord) {
  const used = threadsFor(bytes.length, threads);
  const [key, context] = modeOf(spec);
  return addon.hashBytes(bytes, key, context, used, pieceBytesFor(bytes.length, used, MEMORY_PIECE_BYTES), stopWord);
}

// The digest of the first `length` bytes (more than 1 KiB) of the open file `fd`, which the
// caller closes once the promise settles, never before.
function spreadFile(addon, fd, length, spec, threads, stopWord) {
  const used = threadsFor(length, threads);
  const [key, context] = modeOf(spec);
  return addon.hashFile(fd, length, key, context, used, pieceBytesFor(length, used, FILE_PIECE_BYTES), stopWord);
}

// An errno of the addon as fs gives it: its code, message ("ENOENT: no such file or directory,
// open 'a'"), errno, syscall and path.
function fsErrorOf(errno, syscall, path, detail) {
  const [code, description] = require('node:util').getSystemErrorMap().get(-errno) ?? ['EIO', 'i/o error'];
  const shown = typeof path === 'string' ? path : String(path);
  return Object.assign(new Error(`${code}: ${detail ?? description}, ${syscall} '${shown}'`), { code, errno: -errno, syscall, path: shown });
}

// A read error of the addon as fs gives it; the other errors as they are.
function asFsError(error, path) {
  if (error?.code !== 'ReadFailed' || typeof error.errno !== 'number') return error;
  return fsErrorOf(error.errno, 'read', path, error.message);
}

// The digests of whole small files: the addon's threads open, read and hash each regular file of
// less than SPREAD_MIN_BYTES, one thread to a file; see hashFileList in src/parallel/addon.cc.
// Resolves to { digests, status }: status[i] 0 (digest i), an errno, or -1 (left to the caller).
function hashSmallFiles(addon, paths, spec, threads, stopWord = null) {
  const [key, context] = modeOf(spec);
  return addon.hashFileList(paths, key, context, Math.min(threads, ADDON_MAX_THREADS), SPREAD_MIN_BYTES - 1, stopWord);
}

module.exports = { SPREAD_MIN_BYTES, spreaderFor, spreadBytes, spreadFile, hashSmallFiles, asFsError, fsErrorOf };
