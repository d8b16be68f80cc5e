'use strict';
// blakekit: prints or checks BLAKE2 and BLAKE3 checksums in the line format of coreutils b2sum
// and of b3sum. Inputs are streamed through the package's incremental hashers in 1 MiB reads
// into one reused buffer; nothing is read whole into memory except check lists and keys.
const fs = require('node:fs');

const { makeHasher, algorithmTagged } = require('./algorithms');
const { escapeName, unescapeName, checkedName, quoteName } = require('./names');
const { readSome, write, OutputClosed, reason } = require('./io');
const { Progress } = require('./progress');
const { parseOptions, UsageError } = require('./options');

const PROGRAM = 'blakekit';
const CHUNK_BYTES = 1024 * 1024;

const USAGE = `Usage: ${PROGRAM} [OPTION]... [FILE]...
Print or check BLAKE2 and BLAKE3 checksums, in the line format of b2sum and b3sum.
With no FILE, or when FILE is -, read standard input.

  -a, --algorithm NAME  blake3 (the default), blake2b, blake2bp, blake2s or
                        blake2sp
  -l, --length BITS     BLAKE2 digest length, a multiple of 8: 8 to 512 for
                        blake2b and blake2bp, 8 to 256 for blake2s and blake2sp;
                        the maximum by default (BLAKE3 digests are 256 bits)
  -k, --key-file FILE   hash with the raw bytes of FILE (- for standard input)
                        as the key: 1 to 64 bytes for blake2b and blake2bp,
                        1 to 32 for blake2s and blake2sp, exactly 32 for blake3
      --keyed           BLAKE3 keyed mode, the 32-byte key read raw from
                        standard input (as b3sum --keyed); name the files
      --derive-key CONTEXT
                        BLAKE3 key derivation with this context string; the
                        input is the key material (as b3sum --derive-key)
      --base64          digests in Base64 instead of hex (also when checking)
      --tag             BSD-style lines: BLAKE2b-256 (FILE) = DIGEST
  -c, --check           read checksums from the FILEs and check them
  -h, --help            print this help and exit
      --version         print the version and exit

When checking:
      --ignore-missing  don't fail or report status for missing files
      --quiet           don't print OK for each successfully verified file
      --status          don't print anything, the exit status shows success
      --strict          exit non-zero for improperly formatted checksum lines
  -w, --warn            warn about improperly formatted checksum lines

Lines are "DIGEST  FILE"; a name holding a backslash or a newline (for BLAKE2
also a carriage return, as b2sum does) is written escaped, the line starting
with "\\". Checking takes the lines of b2sum (with -a blake2b; the digest length
comes from each line) and of b3sum, and a --tag line names its own algorithm
unless -a or a key is given.

Exit status: 0 if all went well; 1 if a file could not be read or a checksum
did not match; 2 for a usage error (a bad option or value, or a key that cannot
be read or does not fit), when nothing is hashed.
`;

class KeyError extends Error {}

const stderr = (text, encoding) => write(2, `${PROGRAM}: ${text}\n`, encoding);

let chunk = null;

// Feeds everything from fd to the hasher; a progress bar for large inputs on a terminal.
function absorb(fd, hasher, label) {
  const stat = fs.fstatSync(fd);
  if (stat.isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
  chunk ??= Buffer.allocUnsafe(CHUNK_BYTES);
  const progress = Progress.wanted() ? new Progress(label, stat.isFile() ? stat.size : null) : null;
  try {
    for (;;) {
      const count = readSome(fd, chunk);
      if (count === 0) break;
      hasher.update(count === chunk.length ? chunk : chunk.subarray(0, count));
      progress?.advance(count);
    }
  } finally {
    progress?.clear();
  }
}

// Hashes one named input ('-' is standard input); throws the system's error when it cannot.
function hashInput(path, hasher, label, stdinTaken) {
  if (path === '-') {
    if (stdinTaken) throw Object.assign(new Error(stdinTaken), { code: 'STDIN_TAKEN', reason: stdinTaken });
    absorb(0, hasher, label);
    return;
  }
  const fd = fs.openSync(path, 'r');
  try {
    absorb(fd, hasher, label);
  } finally {
    fs.closeSync(fd);
  }
}

const why = (error) => error.reason ?? reason(error);

// Reads at most limit bytes (and one more, to notice a longer input) from a descriptor.
function readUpTo(fd, limit) {
  const buffer = Buffer.alloc(limit + 1);
  let filled = 0;
  while (filled < buffer.length) {
    const count = readSome(fd, buffer.subarray(filled));
    if (count === 0) break;
    filled += count;
  }
  return buffer.subarray(0, filled);
}

// The key from --keyed (standard input) or --key-file, checked against the algorithm.
function readKey(options) {
  const algorithm = options.algorithm;
  if (options.keyed) {
    let key;
    try {
      key = readUpTo(0, 32);
    } catch (error) {
      throw new KeyError(`standard input: ${reason(error)}`);
    }
    if (key.length > 32) throw new KeyError('--keyed: more than 32 key bytes on standard input');
    if (key.length < 32) throw new KeyError(`--keyed: expected 32 key bytes on standard input, found ${key.length}`);
    return key;
  }
  if (options.keyFile === null) return null;
  const limit = algorithm.maxKey;
  const file = options.keyFile;
  let key;
  try {
    if (file === '-') {
      key = readUpTo(0, limit);
    } else {
      const fd = fs.openSync(file, 'r');
      try {
        if (fs.fstatSync(fd).isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
        key = readUpTo(fd, limit);
      } finally {
        fs.closeSync(fd);
      }
    }
  } catch (error) {
    throw new KeyError(`${quoteName(file)}: ${reason(error)}`);
  }
  const shown = file === '-' ? 'key on standard input' : `key file ${quoteName(file)}`;
  if (algorithm.family === 'blake3') {
    if (key.length !== 32) {
      throw new KeyError(`${shown}: BLAKE3 keys are exactly 32 bytes, found ${key.length > 32 ? 'more' : key.length}`);
    }
  } else if (key.length === 0) {
    throw new KeyError(`${shown} is empty`);
  } else if (key.length > limit) {
    throw new KeyError(`${shown}: ${algorithm.tag} keys are at most ${limit} bytes`);
  }
  return key;
}

function tagOf(algorithm, bytes) {
  return bytes === algorithm.maxBytes || algorithm.family === 'blake3' ? algorithm.tag : `${algorithm.tag}-${bytes * 8}`;
}

function hashAll(options, mode, stdinTaken) {
  const { algorithm, bytes } = options;
  const format = options.base64 ? 'base64' : 'hex';
  let status = 0;
  for (const file of options.files.length ? options.files : ['-']) {
    const { escaped, text } = escapeName(file, algorithm.family);
    const hasher = makeHasher(algorithm, { bytes, ...mode });
    try {
      hashInput(file, hasher, text, stdinTaken);
    } catch (error) {
      stderr(`${quoteName(file)}: ${why(error)}`);
      status = 1;
      continue;
    }
    const digest = hasher.digest(format);
    const prefix = escaped ? '\\' : '';
    write(1, options.tag ? `${prefix}${tagOf(algorithm, bytes)} (${text}) = ${digest}\n` : `${prefix}${digest}  ${text}\n`);
  }
  return status;
}

// The bytes of a digest as a check line writes them, or null.
function decodeDigest(text, base64) {
  if (base64) {
    if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]+={0,2}$/.test(text)) return null;
    const bytes = Buffer.from(text, 'base64');
    return bytes.toString('base64') === text ? bytes : null;
  }
  if (text.length % 2 !== 0 || !/^[0-9a-fA-F]+$/.test(text)) return null;
  return Buffer.from(text, 'hex');
}

const SKIP = Symbol('skip');
const TAGGED = /^(BLAKE2bp|BLAKE2b|BLAKE2sp|BLAKE2s|BLAKE3)(?:-(\d+))? ?\((.*)\) ?= ?(\S+)$/s;
const UNTAGGED = /^(\S+) [ *]?(.*)$/s;

// One line of a check list: { algorithm, bytes, expected, name }, SKIP for a blank line or a
// comment, or null when it is improperly formatted. Lines are latin1 text (their raw bytes).
function parseLine(raw, options, keyActive) {
  let line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
  line = line.replace(/^[ \t]+/, '');
  if (line === '' || line.startsWith('#')) return SKIP;
  const escaped = line.startsWith('\\');
  if (escaped) line = line.slice(1);

  let algorithm = options.algorithm;
  let bits = null;
  let tagged = false;
  let nameText;
  let digestText;
  const tag = TAGGED.exec(line);
  if (tag) {
    tagged = true;
    algorithm = algorithmTagged(tag[1]);
    if ((options.algorithmGiven || keyActive) && algorithm !== options.algorithm) return null;
    bits = tag[2] === undefined ? null : Number(tag[2]);
    nameText = tag[3];
    digestText = tag[4];
  } else {
    const plain = UNTAGGED.exec(line);
    if (!plain) return null;
    digestText = plain[1];
    nameText = plain[2];
  }

  const expected = decodeDigest(digestText, options.base64);
  if (!expected) return null;
  const bytes = expected.length;
  if (algorithm.family === 'blake3') {
    if (bytes !== 32 || (bits !== null && bits !== 256)) return null;
  } else if (bits !== null) {
    if (bits % 8 !== 0 || bits / 8 !== bytes || bytes < 1 || bytes > algorithm.maxBytes) return null;
  } else if (tagged ? bytes !== algorithm.maxBytes : bytes < 1 || bytes > algorithm.maxBytes) {
    return null;
  }

  const name = escaped ? unescapeName(nameText) : nameText;
  if (name === null || name === '') return null;
  return { algorithm, bytes, expected, name };
}

const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

// Checks the lines of one check list; true when it passes.
function checkList(listFile, options, mode, stdinTaken) {
  const keyActive = mode.key !== null || mode.context !== null;
  const listShown = listFile === '-' ? 'standard input' : Buffer.from(listFile).toString('latin1');
  let content;
  try {
    const parts = [];
    const read = (fd) => {
      if (fs.fstatSync(fd).isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
      for (;;) {
        const part = Buffer.allocUnsafe(64 * 1024);
        const count = readSome(fd, part);
        if (count === 0) break;
        parts.push(part.subarray(0, count));
      }
    };
    if (listFile === '-') {
      if (stdinTaken) throw Object.assign(new Error(stdinTaken), { reason: stdinTaken });
      read(0);
    } else {
      const fd = fs.openSync(listFile, 'r');
      try {
        read(fd);
      } finally {
        fs.closeSync(fd);
      }
    }
    content = Buffer.concat(parts).toString('latin1');
  } catch (error) {
    stderr(`${quoteName(listShown)}: ${why(error)}`, 'latin1');
    return false;
  }

  const lines = content.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  let formatted = 0;
  let misformatted = 0;
  let unreadable = 0;
  let mismatched = 0;
  let matched = false;
  const report = (text) => write(1, `${text}\n`, 'latin1');

  lines.forEach((line, index) => {
    const entry = parseLine(line, options, keyActive);
    if (entry === SKIP) return;
    if (entry === null) {
      misformatted++;
      if (options.warn) {
        stderr(`${quoteName(listShown)}: ${index + 1}: improperly formatted ${options.algorithm.tag} checksum line`, 'latin1');
      }
      return;
    }
    formatted++;
    const shown = checkedName(entry.name);
    const hasher = makeHasher(entry.algorithm, { bytes: entry.bytes, ...mode });
    const path = entry.name === '-' ? '-' : Buffer.from(entry.name, 'latin1');
    try {
      hashInput(path, hasher, shown, stdinTaken);
    } catch (error) {
      if (options.ignoreMissing && error.code === 'ENOENT') return;
      unreadable++;
      stderr(`${quoteName(entry.name)}: ${why(error)}`, 'latin1');
      if (!options.status) report(`${shown}: FAILED open or read`);
      return;
    }
    const ok = hasher.digestBuffer().equals(entry.expected);
    if (ok) matched = true;
    else mismatched++;
    if (!options.status && (!ok || !options.quiet)) report(`${shown}: ${ok ? 'OK' : 'FAILED'}`);
  });

  if (formatted === 0) {
    stderr(`${quoteName(listShown)}: no properly formatted checksum lines found`, 'latin1');
    return false;
  }
  if (!options.status) {
    if (misformatted) stderr(`WARNING: ${plural(misformatted, 'line is', 'lines are')} improperly formatted`);
    if (unreadable) stderr(`WARNING: ${plural(unreadable, 'listed file', 'listed files')} could not be read`);
    if (mismatched) stderr(`WARNING: ${plural(mismatched, 'computed checksum', 'computed checksums')} did NOT match`);
  }
  if (options.ignoreMissing && !matched && !options.status) {
    stderr(`${quoteName(listShown)}: no file was verified`, 'latin1');
  }
  return (matched || !options.ignoreMissing) && !mismatched && !unreadable && !(options.strict && misformatted);
}

function checkAll(options, mode, stdinTaken) {
  let status = 0;
  for (const file of options.files.length ? options.files : ['-']) {
    if (!checkList(file, options, mode, stdinTaken)) status = 1;
  }
  return status;
}

function main(argv) {
  let options;
  try {
    options = parseOptions(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    write(2, `${PROGRAM}: ${error.message}\nTry '${PROGRAM} --help' for more information.\n`);
    return 2;
  }
  try {
    if (options.help) {
      write(1, USAGE);
      return 0;
    }
    if (options.version) {
      write(1, `${PROGRAM} ${require('../../package.json').version}\n`);
      return 0;
    }
    let key;
    try {
      key = readKey(options);
    } catch (error) {
      if (!(error instanceof KeyError)) throw error;
      stderr(error.message);
      return 2;
    }
    const stdinTaken = options.keyed || options.keyFile === '-' ? 'standard input was read for the key' : null;
    const mode = { key, context: options.deriveKey };
    return options.check ? checkAll(options, mode, stdinTaken) : hashAll(options, mode, stdinTaken);
  } catch (error) {
    if (error instanceof OutputClosed) return 1;
    throw error;
  }
}

module.exports = { main, parseLine, USAGE };
