'use strict';
// Blocking reads and writes on file descriptors, and the system's words for an error.
const fs = require('node:fs');

const pause = new Int32Array(new SharedArrayBuffer(4));

function sleep(milliseconds) {
  Atomics.wait(pause, 0, 0, milliseconds);
}

// Reads into buffer from the current position; 0 at the end. A descriptor that was left in
// non-blocking mode (a shared terminal or pipe) answers EAGAIN while it has nothing yet: wait.
function readSome(fd, buffer) {
  for (;;) {
    try {
      return fs.readSync(fd, buffer, 0, buffer.length, null);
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
      if (error.code === 'EPIPE' && fd === 1) throw new OutputClosed();
      throw error;
    }
  }
}

// Writes text in the given encoding: 'utf8' for names that came from the command line, 'latin1'
// for names read from a check file (their bytes, whatever they are, go out as they came).
function write(fd, text, encoding = 'utf8') {
  writeAll(fd, Buffer.from(text, encoding));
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
  ENXIO: 'No such device or address',
  ENODEV: 'No such device',
  EINVAL: 'Invalid argument',
  EBADF: 'Bad file descriptor',
  ENOMEM: 'Cannot allocate memory',
};

// "No such file or directory" for ENOENT, as strerror says it; libuv's own words otherwise.
function reason(error) {
  if (error && MESSAGES[error.code]) return MESSAGES[error.code];
  const text = String((error && error.message) || error);
  const match = /^[A-Z0-9_]+: ([^,]+)/.exec(text);
  const words = match ? match[1] : text;
  return words.charAt(0).toUpperCase() + words.slice(1);
}

module.exports = { readSome, write, OutputClosed, reason };
