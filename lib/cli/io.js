'use strict';
// Blocking reads and writes on file descriptors, and the system's words for an error. Text is
// written as byte strings (latin1): names go out as the bytes they came as.
const fs = require('node:fs');

let pause = null;

function sleep(milliseconds) {
  pause ??= new Int32Array(new SharedArrayBuffer(4));
  Atomics.wait(pause, 0, 0, milliseconds);
}

// Reads into buffer from the current position (or from `position`); 0 at the end. A descriptor
// that was left in non-blocking mode (a shared terminal or pipe) answers EAGAIN while it has
// nothing yet: wait.
function readSome(fd, buffer, position = null) {
  for (;;) {
    try {
      return fs.readSync(fd, buffer, 0, buffer.length, position);
    } catch (error) {
      if (error.code === 'EAGAIN') {
        sleep(2);
        continue;
      }
      if (error.code === 'EOF') return 0;
      throw error;
    }
  }
}

// Raised when standard output is gone (for example piped into `head`): stop quietly.
class OutputClosed extends Error {}

// Raised when standard output cannot take what is written (a full disk, /dev/full).
class WriteError extends Error {
  constructor(cause) {
    super('write error');
    this.cause = cause;
  }
}

function writeAll(fd, data) {
  let at = 0;
  while (at < data.length) {
    try {
      at += fs.writeSync(fd, data, at, data.length - at);
    } catch (error) {
      if (error.code === 'EAGAIN') {
        sleep(2);
        continue;
      }
      if (error.code === 'EPIPE') throw new OutputClosed();
      throw new WriteError(error);
    }
  }
}

// Standard output, gathered into blocks when it is a file or a pipe (a line per write(2) would
// cost more than hashing a small file), at once when it is a terminal or another device. (fstat
// tells a device; telling a terminal would load node:tty, which costs more than a --version run.)
class Output {
  constructor(fd) {
    this.fd = fd;
    try {
      this.direct = fs.fstatSync(fd).isCharacterDevice();
    } catch {
      this.direct = false;
    }
    this.parts = [];
    this.size = 0;
    // Lines gather as text, made bytes once per block (a Buffer per line cost more than writing).
    this.text = '';
  }

  write(data) {
    if (this.direct) return writeAll(this.fd, typeof data === 'string' ? Buffer.from(data, 'latin1') : data);
    if (typeof data === 'string') {
      this.text += data;
      this.size += data.length;
    } else {
      this.takeText();
      this.parts.push(data);
      this.size += data.length;
    }
    if (this.size >= 64 * 1024) this.flush();
  }

  takeText() {
    if (this.text.length === 0) return;
    this.parts.push(Buffer.from(this.text, 'latin1'));
    this.text = '';
  }

  flush() {
    if (this.size === 0) return;
    this.takeText();
    const data = this.parts.length === 1 ? this.parts[0] : Buffer.concat(this.parts, this.size);
    this.parts = [];
    this.size = 0;
    writeAll(this.fd, data);
  }
}

// A message on standard error. There is nowhere to tell of a failure to write one, and it is no
// reason to stop the work: it is dropped.
function writeError(text) {
  try {
    writeAll(2, Buffer.from(text, 'latin1'));
  } catch {
    // Nothing more to do.
  }
}

const MESSAGES = {
  ENOENT: 'No such file or directory',
  EACCES: 'Permission denied',
  EPERM: 'Operation not permitted',
  EISDIR: 'Is a directory',
  ENOTDIR: 'Not a directory',
  ELOOP: 'Too many levels of symbolic links',
  ENAMETOOLONG: 'File name too long',
  EIO: 'Input/output error',
  EMFILE: 'Too many open files',
  ENFILE: 'Too many open files in system',
  ENXIO: 'No such device or address',
  ENODEV: 'No such device',
  EINVAL: 'Invalid argument',
  EBADF: 'Bad file descriptor',
  ENOMEM: 'Cannot allocate memory',
  ENOSPC: 'No space left on device',
  EDQUOT: 'Disk quota exceeded',
  EFBIG: 'File too large',
  EPIPE: 'Broken pipe',
  EROFS: 'Read-only file system',
  ETXTBSY: 'Text file busy',
  EAGAIN: 'Resource temporarily unavailable',
  ESTALE: 'Stale file handle',
};

// What standard input is. On Windows, libuv before 1.45 (Node 18) cannot stat a pipe and says
// EISDIR; later ones call it a FIFO. Standard input is never a directory there, so such an answer
// stands for a pipe: no regular file, read to its end as a stream.
const PIPE_STAT = Object.freeze({ isFile: () => false, isDirectory: () => false, isCharacterDevice: () => false, size: 0 });
function standardInputStat() {
  try {
    return fs.fstatSync(0);
  } catch (error) {
    if (process.platform === 'win32' && error?.code === 'EISDIR') return PIPE_STAT;
    throw error;
  }
}

// "No such file or directory" for ENOENT, as strerror says it; libuv's own words otherwise.
function reason(error) {
  if (error && MESSAGES[error.code]) return MESSAGES[error.code];
  const text = String((error && error.message) || error);
  const match = /^[A-Z0-9_]+: ([^,]+)/.exec(text);
  const words = match ? match[1] : text;
  return words.charAt(0).toUpperCase() + words.slice(1);
}

module.exports = { readSome, standardInputStat, Output, writeError, OutputClosed, WriteError, reason };
