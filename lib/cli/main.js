'use strict';
// blakekit: prints or checks BLAKE2 and BLAKE3 checksums in the line format of coreutils b2sum
// and of b3sum. Modules load as a run needs them: --help and --version load neither the addon
// nor the worker pool. Arguments, names and messages are byte strings (names.js).
const fs = require('node:fs');

const { parseOptions, UsageError } = require('./options');
const { Output, readSome, writeError, OutputClosed, WriteError, reason } = require('./io');
const { lineName, escapeName, quoteName, fsPath } = require('./names');

const PROGRAM = 'blakekit';

const USAGE = `Usage: ${PROGRAM} [OPTION]... [FILE]...
Print or check BLAKE2 and BLAKE3 checksums as b2sum and b3sum write them.
With no FILE, or when FILE is -, read standard input.

  -a, --algorithm NAME  blake3 (the default), blake2b, blake2bp, blake2s or
                        blake2sp
  -l, --length BITS     BLAKE2 digest length, a multiple of 8: 8 to 512 for
                        blake2b and blake2bp, 8 to 256 for blake2s and blake2sp;
                        the maximum by default, or with 0 (as b2sum -l 0).
                        BLAKE3 digests are always 32 bytes: with blake3 only
                        -l 256 and -l 0 are taken (b3sum's -l counts bytes;
                        this one counts bits, as b2sum's)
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
  -b, --binary          mark BLAKE2 lines as binary, "DIGEST *FILE" (as b2sum
                        -b; no other effect: BLAKE3 lines keep two spaces,
                        the only form b3sum -c reads)
  -t, --text            lines "DIGEST  FILE", the default (as b2sum -t)
  -z, --zero            end each line with NUL, not newline, and write names
                        unescaped (as b2sum -z)
      --no-names        print the digests alone (as b3sum --no-names)
      --raw             write the raw digest bytes, of a single input (as
                        b3sum --raw)
      --num-threads N   hash on at most N threads: 0, the default, for one
                        per core; 1 for one thread. BLAKE3 files are spread
                        over N threads, a file of 2 MiB or more on all N at
                        once; other files go to threads only when there is
                        enough to hash
      --no-mmap         accepted, as b3sum takes it; files are always read
  -c, --check           read checksums from the FILEs and check them
  -h, --help            print this help and exit
  -V, --version         print the version and exit

When checking:
      --ignore-missing  don't fail or report status for missing files
      --quiet           don't print OK for each successfully verified file
      --status          don't print anything, the exit status shows success
      --strict          exit non-zero for improperly formatted checksum lines
  -w, --warn            warn about improperly formatted checksum lines

Lines are "DIGEST  FILE"; a name holding a backslash or a newline (for BLAKE2
also a carriage return, as b2sum does) is written escaped, the line starting
with "\\". BLAKE2 lines carry names as their bytes, as b2sum writes them; BLAKE3
lines as b3sum writes them, each sequence that is not UTF-8 as U+FFFD.
Checking takes the lines of b2sum (with -a blake2b; the digest length comes
from each line) and of b3sum, and a --tag line names its own algorithm unless
-a or a key is given. Lines are read as b2sum reads them: the first plain line
settles "DIGEST  FILE" or "DIGEST FILE" for the list, and a later line of the
other form is improperly formatted. A BLAKE3 line whose name holds U+FFFD is
refused, as b3sum refuses it: it may name another file than the one hashed.
A list is checked as it is read, a few thousand lines ahead at most.

Exit status: 0 if all went well; 1 if a file could not be read, a checksum
did not match or the output could not be written; 2 for a usage error (a bad
option or value, or a key that cannot be read or does not fit), when nothing
is hashed.
`;

class KeyError extends Error {}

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
      const fd = fs.openSync(fsPath(file), 'r');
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

// The output line of one input, as b2sum (BLAKE2) or b3sum (BLAKE3) writes it.
function formatLine(options, name, digest) {
  const { algorithm } = options;
  const text = digest.toString(options.base64 ? 'base64' : 'hex');
  const end = options.zero ? '\0' : '\n';
  if (options.noNames) return `${text}${end}`;
  const shown = lineName(name, algorithm.family);
  const { escaped, text: nameText } = options.zero ? { escaped: false, text: shown } : escapeName(shown, algorithm.family);
  const prefix = escaped ? '\\' : '';
  if (options.tag) return `${prefix}${tagOf(algorithm, options.bytes)} (${nameText}) = ${text}${end}`;
  const mark = options.binary && algorithm.family !== 'blake3' ? '*' : ' ';
  return `${prefix}${text} ${mark}${nameText}${end}`;
}

async function hashAll(options, mode, stdinTaken, io) {
  const { hashJobs } = require('./hashing');
  const { algorithm, bytes } = options;
  const names = options.files.length ? options.files : ['-'];
  const jobs = names.map((name) => ({ path: name, algorithm, bytes, label: escapeName(lineName(name, algorithm.family), algorithm.family).text }));
  let status = 0;
  for await (const result of hashJobs(jobs, mode, stdinTaken, options.threads)) {
    const name = result.job.path;
    if (result.error) {
      io.complain(`${quoteName(name)}: ${why(result.error)}`);
      status = 1;
    } else if (options.raw) {
      io.out.write(result.digest);
    } else {
      io.out.write(formatLine(options, name, result.digest));
    }
  }
  return status;
}

// Standard output and error for a run: a message flushes the lines before it, so that the two
// keep their order on a terminal or in one file.
function outputs() {
  const out = new Output(1);
  return {
    out,
    report: (text) => out.write(`${text}\n`),
    complain: (text) => {
      out.flush();
      writeError(`${PROGRAM}: ${text}\n`);
    },
  };
}

function failed(error) {
  if (error instanceof OutputClosed) return 1;
  if (error instanceof WriteError) {
    writeError(`${PROGRAM}: write error: ${reason(error.cause)}\n`);
    return 1;
  }
  writeError(`${PROGRAM}: ${reason(error)}\n`);
  return 1;
}

function run(argv) {
  let options;
  try {
    options = parseOptions(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    // A message of two lines (b2sum's for a bad --length) has the program's name on each.
    const lines = error.message.split('\n').map((line) => `${PROGRAM}: ${line}\n`);
    writeError(`${lines.join('')}Try '${PROGRAM} --help' for more information.\n`);
    return 2;
  }
  const io = outputs();
  if (options.help || options.version) {
    io.out.write(options.help ? USAGE : `${PROGRAM} ${require('../../package.json').version}\n`);
    io.out.flush();
    return 0;
  }
  let key;
  try {
    key = readKey(options);
  } catch (error) {
    if (!(error instanceof KeyError)) throw error;
    io.complain(error.message);
    return 2;
  }
  const stdinTaken = options.keyed || options.keyFile === '-' ? 'standard input was read for the key' : null;
  const mode = { key, context: options.deriveKey };
  const work = options.check ? require('./check').checkAll(options, mode, stdinTaken, io) : hashAll(options, mode, stdinTaken, io);
  return work.then((status) => {
    io.out.flush();
    return status;
  });
}

// The exit status, or a promise of it. argv: the arguments as Buffers (their bytes) or strings.
// Whatever goes wrong ends in one line on standard error, never a stack trace.
function main(argv) {
  const bytes = argv.map((arg) => (Buffer.isBuffer(arg) ? arg : Buffer.from(String(arg), 'utf8')).toString('latin1'));
  try {
    const status = run(bytes);
    return typeof status === 'number' ? status : status.catch(failed);
  } catch (error) {
    return failed(error);
  }
}

module.exports = { main, USAGE };
