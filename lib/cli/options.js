'use strict';
// The command line: options in GNU style (-a NAME, -aNAME, --algorithm NAME, --algorithm=NAME,
// flags bundled as -cw, -- ends the options, a lone - is standard input) checked into one object.
const { NAMES, algorithmNamed } = require('./algorithms');

class UsageError extends Error {}

const LONG = {
  algorithm: { key: 'algorithm', value: true },
  length: { key: 'length', value: true },
  'key-file': { key: 'keyFile', value: true },
  keyed: { key: 'keyed' },
  'derive-key': { key: 'deriveKey', value: true },
  base64: { key: 'base64' },
  tag: { key: 'tag' },
  check: { key: 'check' },
  quiet: { key: 'quiet' },
  status: { key: 'status' },
  strict: { key: 'strict' },
  warn: { key: 'warn' },
  'ignore-missing': { key: 'ignoreMissing' },
  help: { key: 'help' },
  version: { key: 'version' },
};

const SHORT = { a: 'algorithm', l: 'length', k: 'key-file', c: 'check', w: 'warn', h: 'help' };

const CHECK_ONLY = { quiet: 'quiet', status: 'status', strict: 'strict', warn: 'warn', ignoreMissing: 'ignore-missing' };

function parseArguments(argv) {
  const given = { files: [] };
  const set = (name, value) => {
    given[LONG[name].key] = value;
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
        if (matches.length > 1) throw new UsageError(`option '--${written}' is ambiguous`);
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

// The checked options: { algorithm, bits, keyFile, keyed, deriveKey, base64, tag, check, quiet,
// status, strict, warn, ignoreMissing, help, version, files }.
function parseOptions(argv) {
  const given = parseArguments(argv);
  const options = {
    files: given.files,
    help: Boolean(given.help),
    version: Boolean(given.version),
    check: Boolean(given.check),
    base64: Boolean(given.base64),
    tag: Boolean(given.tag),
    keyed: Boolean(given.keyed),
    keyFile: given.keyFile ?? null,
    deriveKey: given.deriveKey ?? null,
    quiet: Boolean(given.quiet),
    status: Boolean(given.status),
    strict: Boolean(given.strict),
    warn: Boolean(given.warn),
    ignoreMissing: Boolean(given.ignoreMissing),
    algorithmGiven: given.algorithm !== undefined,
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
    if (!/^\d+$/.test(text)) throw new UsageError(`invalid length: '${text}'`);
    const bits = Number(text);
    if (algorithm.family === 'blake3') {
      if (bits !== 256) {
        throw new UsageError(`invalid length: '${text}': BLAKE3 digests are 256 bits (--length sets the BLAKE2 digest length)`);
      }
    } else {
      if (bits % 8 !== 0) throw new UsageError(`invalid length: '${text}': not a multiple of 8`);
      if (bits < 8 || bits > algorithm.maxBytes * 8) {
        throw new UsageError(`invalid length: '${text}': ${algorithm.tag} digests are 8 to ${algorithm.maxBytes * 8} bits`);
      }
      options.bytes = bits / 8;
    }
  }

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

  if (options.check) {
    if (options.tag) throw new UsageError('the --tag option is meaningless when verifying checksums');
  } else {
    for (const [key, name] of Object.entries(CHECK_ONLY)) {
      if (options[key]) throw new UsageError(`the --${name} option is meaningful only when verifying checksums`);
    }
  }
  return options;
}

module.exports = { parseOptions, UsageError };
