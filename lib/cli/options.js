'use strict';
// The command line: options in GNU style (-a NAME, -aNAME, --algorithm NAME, --algorithm=NAME,
// flags bundled as -cw, -- ends the options, a lone - is standard input) checked into one object.
// Arguments are byte strings (one character per byte, see names.js).
const { NAMES, algorithmNamed } = require('./algorithms');
const { characterAt, latin1 } = require('./names');

class UsageError extends Error {}

// In the order of b2sum's and b3sum's --help, which is also the order an ambiguous abbreviation
// lists them in.
const LONG = {
  algorithm: { key: 'algorithm', value: true },
  binary: { key: 'binary' },
  check: { key: 'check' },
  length: { key: 'length', value: true },
  tag: { key: 'tag' },
  text: { key: 'text' },
  zero: { key: 'zero' },
  'key-file': { key: 'keyFile', value: true },
  keyed: { key: 'keyed' },
  'derive-key': { key: 'deriveKey', value: true },
  base64: { key: 'base64' },
  'no-names': { key: 'noNames' },
  raw: { key: 'raw' },
  'num-threads': { key: 'numThreads', value: true },
  'no-mmap': { key: 'noMmap' },
  'ignore-missing': { key: 'ignoreMissing' },
  quiet: { key: 'quiet' },
  status: { key: 'status' },
  strict: { key: 'strict' },
  warn: { key: 'warn' },
  help: { key: 'help' },
  version: { key: 'version' },
};

const SHORT = { a: 'algorithm', b: 'binary', c: 'check', l: 'length', t: 'text', z: 'zero', k: 'key-file', w: 'warn', h: 'help', V: 'version' };

// In the order b2sum complains of them.
const CHECK_ONLY = { ignoreMissing: 'ignore-missing', status: 'status', warn: 'warn', quiet: 'quiet', strict: 'strict' };

const MAX_THREADS = 1024;

function parseArguments(argv) {
  // As in b2sum, the last of -b, -t and --tag sets binary (-t clears it), and the last of --status,
  // --warn and --quiet is the one that holds.
  const given = { files: [], binary: undefined };
  const set = (name, value) => {
    if (name === 'status' || name === 'warn' || name === 'quiet') given.status = given.warn = given.quiet = undefined;
    given[LONG[name].key] = value;
    if (name === 'text') given.binary = false;
    if (name === 'tag') given.binary = true;
  };
  let onlyFiles = false;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (onlyFiles || arg === '-' || !arg.startsWith('-')) {
      given.files.push(arg);
    } else if (arg === '--') {
      onlyFiles = true;
    } else if (arg.startsWith('--')) {
      const equals = arg.indexOf('=');
      const written = equals === -1 ? arg.slice(2) : arg.slice(2, equals);
      const matches = Object.keys(LONG).filter((name) => name.startsWith(written));
      const name = LONG[written] ? written : matches.length === 1 ? matches[0] : null;
      if (!name) {
        if (matches.length > 1) {
          throw new UsageError(`option '--${written}' is ambiguous; possibilities:${matches.map((match) => ` '--${match}'`).join('')}`);
        }
        throw new UsageError(`unrecognized option '${arg}'`);
      }
      if (LONG[name].value) {
        if (equals !== -1) set(name, arg.slice(equals + 1));
        else if (i + 1 < argv.length) set(name, argv[++i]);
        else throw new UsageError(`option '--${name}' requires an argument`);
      } else {
        if (equals !== -1) throw new UsageError(`option '--${name}' doesn't allow an argument`);
        set(name, true);
      }
    } else {
      for (let at = 1; at < arg.length; at++) {
        const letter = arg[at];
        const name = SHORT[letter];
        if (!name) throw new UsageError(`invalid option -- '${letter}'`);
        if (!LONG[name].value) {
          set(name, true);
          continue;
        }
        if (at + 1 < arg.length) set(name, arg.slice(at + 1));
        else if (i + 1 < argv.length) set(name, argv[++i]);
        else throw new UsageError(`option requires an argument -- '${letter}'`);
        break;
      }
    }
  }
  return given;
}

const UINTMAX_MAX = (1n << 64n) - 1n;

// The number of -l as b2sum reads it (gnulib's xdectoumax, decimal, no suffix): blanks before it
// and a "+" are taken, a "-" or anything after the digits is not, and it must fit in 64 bits.
function lengthBits(text) {
  const match = /^[ \t\n\v\f\r]*\+?([0-9]+)$/.exec(text);
  if (match === null) throw new UsageError(`invalid length: ${quoteValue(text)}`);
  const bits = BigInt(match[1]);
  if (bits > UINTMAX_MAX) throw new UsageError(`invalid length: ${quoteValue(text)}: Value too large for defined data type`);
  return bits;
}

const C_ESCAPES = { '\x07': 'a', '\b': 'b', '\f': 'f', '\n': 'n', '\r': 'r', '\t': 't', '\v': 'v', '\\': '\\', "'": "'" };

// A value in a message, in single quotes as coreutils' quote() writes it in the C locale (a
// quote, a backslash and controls escaped C-style, other bytes that are not ASCII in octal), but
// for UTF-8 characters, which stay as they are, as the names in messages do (names.js).
function quoteValue(text) {
  const bytes = latin1(text);
  let out = '';
  for (let at = 0; at < text.length; ) {
    const c = text[at];
    if (C_ESCAPES[c] !== undefined) {
      out += `\\${C_ESCAPES[c]}`;
      at++;
      continue;
    }
    const char = characterAt(bytes, at);
    const length = char >> 1;
    if ((char & 1) === 1) out += text.slice(at, at + length);
    else for (const byte of text.slice(at, at + length)) out += `\\${byte.charCodeAt(0).toString(8).padStart(3, '0')}`;
    at += length;
  }
  return `'${out}'`;
}

// A byte string that must be UTF-8 text (the --derive-key context), as text.
function utf8Text(option, bytes) {
  const text = Buffer.from(bytes, 'latin1').toString('utf8');
  if (!Buffer.from(text).equals(Buffer.from(bytes, 'latin1'))) {
    throw new UsageError(`${option}: the context must be UTF-8 text`);
  }
  return text;
}

// The checked options: { algorithm, bytes, keyFile, keyed, deriveKey, base64, tag, binary, zero,
// noNames, raw, threads, check, quiet, status, strict, warn, ignoreMissing, help, version, files }.
function parseOptions(argv) {
  const given = parseArguments(argv);
  const options = {
    files: given.files,
    help: Boolean(given.help),
    version: Boolean(given.version),
    check: Boolean(given.check),
    base64: Boolean(given.base64),
    tag: Boolean(given.tag),
    binary: Boolean(given.binary),
    zero: Boolean(given.zero),
    noNames: Boolean(given.noNames),
    raw: Boolean(given.raw),
    keyed: Boolean(given.keyed),
    keyFile: given.keyFile ?? null,
    deriveKey: null,
    quiet: Boolean(given.quiet),
    status: Boolean(given.status),
    strict: Boolean(given.strict),
    warn: Boolean(given.warn),
    ignoreMissing: Boolean(given.ignoreMissing),
    algorithmGiven: given.algorithm !== undefined,
    // 0: the pool's own size (one thread per core); 1: all on this thread.
    threads: 0,
  };
  if (options.help || options.version) return options;

  const algorithm = algorithmNamed(String(given.algorithm ?? 'blake3').toLowerCase());
  if (!algorithm) {
    throw new UsageError(`invalid algorithm '${given.algorithm}' (one of ${NAMES.join(', ')})`);
  }
  options.algorithm = algorithm;

  options.bytes = algorithm.maxBytes;
  if (given.length !== undefined) {
    const text = given.length;
    const bits = lengthBits(text);
    if (algorithm.family === 'blake3') {
      // b3sum's -l counts bytes; here it counts BLAKE2 bits, and 256 is the one BLAKE3 length (0,
      // as for BLAKE2, the default: the same).
      if (bits !== 0n && bits !== 256n) throw new UsageError('--length applies to BLAKE2; BLAKE3 digests here are always 32 bytes (256 bits)');
    } else {
      // b2sum's checks and words, in its order.
      if (bits % 8n !== 0n) throw new UsageError(`invalid length: ${quoteValue(text)}\nlength is not a multiple of 8`);
      if (bits > BigInt(algorithm.maxBytes * 8)) {
        throw new UsageError(`invalid length: ${quoteValue(text)}\nmaximum digest length for ${quoteValue(algorithm.tag)} is ${algorithm.maxBytes * 8} bits`);
      }
      if (bits !== 0n) options.bytes = Number(bits) / 8;
    }
  }

  if (given.numThreads !== undefined) {
    const text = given.numThreads;
    if (!/^\d+$/.test(text) || Number(text) > MAX_THREADS) {
      throw new UsageError(`invalid number of threads: '${text}' (0 to ${MAX_THREADS}; 0 for one per core)`);
    }
    options.threads = Number(text);
  }

  if (given.deriveKey !== undefined) options.deriveKey = utf8Text('--derive-key', given.deriveKey);
  const keyOptions = [options.keyed && '--keyed', options.deriveKey !== null && '--derive-key', options.keyFile !== null && '--key-file'].filter(Boolean);
  if (keyOptions.length > 1) throw new UsageError(`${keyOptions[0]} and ${keyOptions[1]} cannot be used together`);
  if (algorithm.family !== 'blake3') {
    if (options.keyed) throw new UsageError(`--keyed is for BLAKE3; give a ${algorithm.tag} key with --key-file`);
    if (options.deriveKey !== null) throw new UsageError('--derive-key is for BLAKE3');
  }
  if ((options.keyed || options.keyFile === '-') && !options.files.some((file) => file !== '-')) {
    const option = options.keyed ? '--keyed' : '--key-file -';
    throw new UsageError(`${option} reads the key from standard input: name the files to ${options.check ? 'check' : 'hash'}`);
  }

  // b2sum's checks, in its order.
  if (options.tag && given.binary === false) throw new UsageError('--tag does not support --text mode');
  if (options.check) {
    if (options.zero) throw new UsageError('the --zero option is not supported when verifying checksums');
    if (options.tag) throw new UsageError('the --tag option is meaningless when verifying checksums');
    if (given.binary !== undefined) throw new UsageError('the --binary and --text options are meaningless when verifying checksums');
  } else {
    for (const [key, name] of Object.entries(CHECK_ONLY)) {
      if (options[key]) throw new UsageError(`the --${name} option is meaningful only when verifying checksums`);
    }
  }
  // b3sum's.
  for (const [flag, name] of [
    ['raw', '--raw'],
    ['noNames', '--no-names'],
  ]) {
    if (!options[flag]) continue;
    if (options.check) throw new UsageError(`${name} cannot be used with --check`);
    if (options.tag) throw new UsageError(`${name} cannot be used with --tag`);
  }
  if (options.raw) {
    if (options.base64) throw new UsageError('--raw cannot be used with --base64');
    if (options.files.length > 1) throw new UsageError('only one filename can be provided when using --raw');
  }
  return options;
}

module.exports = { parseOptions, UsageError };
