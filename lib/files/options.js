'use strict';
// The options every call of the files entry takes, read once on the calling thread into a plain
// description of the hash (a `HashSpec`) that crosses to a worker as it is, and the hasher that a
// description makes, on either side. The values are checked by the main entry's own parameter
// objects and hasher factories, so a bad key or length gets the same error here as there, and
// before any work starts.
const blakekit = require('../..');

// name -> what the files entry needs to know of an algorithm.
const ALGORITHMS = {
  blake2b: { family: 'blake2', outBytes: 64, param: 'Blake2BParam', hasher: 'Blake2BHasher', saltAndPersonal: true },
  blake2bp: { family: 'blake2', outBytes: 64, param: 'Blake2BpParam', hasher: 'Blake2BpHasher', saltAndPersonal: false },
  blake2s: { family: 'blake2', outBytes: 32, param: 'Blake2SParam', hasher: 'Blake2SHasher', saltAndPersonal: true },
  blake2sp: { family: 'blake2', outBytes: 32, param: 'Blake2SpParam', hasher: 'Blake2SpHasher', saltAndPersonal: false },
  blake3: { family: 'blake3', outBytes: 32, hasher: 'Blake3Hasher' },
};
const ALGORITHM_NAMES = Object.keys(ALGORITHMS);
const HASH_OPTIONS = ['algorithm', 'length', 'key', 'salt', 'personal', 'deriveKey'];

function invalidArg(message) {
  return Object.assign(new Error(message), { code: 'InvalidArg' });
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}...` : value)}`;
  if (typeof value === 'object') return `an object (${value.constructor?.name ?? 'no prototype'})`;
  return `${typeof value} ${String(value)}`;
}

// A copy of the bytes of a key, salt or personalisation: later changes of the caller's buffer do
// not reach a hash already asked for.
function optionBytes(name, value) {
  if (!ArrayBuffer.isView(value)) throw invalidArg(`\`${name}\` must be a Buffer, a typed array or a DataView, not ${describe(value)}`);
  return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
}

function algorithmOf(name) {
  if (name === undefined) return 'blake3';
  if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(ALGORITHMS, name)) {
    throw invalidArg(`\`algorithm\` must be one of ${ALGORITHM_NAMES.join(', ')}, not ${describe(name)}`);
  }
  return name;
}

// options (an object, or undefined) -> a HashSpec:
//   { algorithm, length, key: Uint8Array|null, salt, personal, deriveKey: string|null }
// `algorithm` given as an argument (createHashStream's first one) wins over options.algorithm.
function readHashSpec(options, algorithmArgument) {
  if (options === undefined || options === null) options = {};
  if (typeof options !== 'object') throw invalidArg(`the options must be an object, not ${describe(options)}`);
  const algorithm = algorithmOf(algorithmArgument ?? options.algorithm);
  const info = ALGORITHMS[algorithm];
  const spec = { algorithm, length: info.outBytes, key: null, salt: null, personal: null, deriveKey: null };

  if (options.length !== undefined) {
    const { length } = options;
    if (!Number.isInteger(length) || length < 1 || length > info.outBytes) {
      const more = info.family === 'blake3' ? ' (BLAKE3 digests here are always 32 bytes)' : '';
      throw invalidArg(`\`length\` must be a whole number of bytes from 1 to ${info.outBytes} for ${algorithm}${more}, not ${describe(length)}`);
    }
    if (info.family === 'blake3' && length !== 32) {
      throw invalidArg(`\`length\` must be 32 for blake3: BLAKE3 digests here are always 32 bytes, not ${describe(length)}`);
    }
    spec.length = length;
  }
  if (options.key !== undefined && options.key !== null) spec.key = optionBytes('key', options.key);
  for (const name of ['salt', 'personal']) {
    if (options[name] === undefined || options[name] === null) continue;
    if (!info.saltAndPersonal) throw invalidArg(`\`${name}\` applies to blake2b and blake2s only, not to ${algorithm}`);
    spec[name] = optionBytes(name, options[name]);
  }
  if (options.deriveKey !== undefined && options.deriveKey !== null) {
    if (info.family !== 'blake3') throw invalidArg(`\`deriveKey\` applies to blake3 only, not to ${algorithm}`);
    if (typeof options.deriveKey !== 'string') throw invalidArg(`\`deriveKey\` must be a string (the context), not ${describe(options.deriveKey)}`);
    if (spec.key !== null) throw invalidArg('`key` and `deriveKey` cannot be given together: a BLAKE3 hash is keyed or derives a key, not both');
    spec.deriveKey = options.deriveKey;
  }
  if (info.family === 'blake3' && spec.key !== null && spec.key.length !== 32) {
    throw invalidArg(`\`key\` must be 32 bytes for blake3, not ${spec.key.length}`);
  }
  // Made once here, so that whatever the parameter objects refuse is refused now, with their error.
  makeHasher(spec);
  return spec;
}

// An AbortSignal is known by what the entry uses of it: `aborted`, and the two listener methods
// (every settled task removes its listener). Not by `instanceof`, which would refuse the signals
// of another realm or of a library; an object of AbortSignal.prototype that no AbortSignal made
// throws from its getters, and is refused too.
function isAbortSignal(value) {
  if (value === null || typeof value !== 'object') return false;
  try {
    return typeof value.aborted === 'boolean' && typeof value.addEventListener === 'function' && typeof value.removeEventListener === 'function';
  } catch {
    return false;
  }
}

function readSignal(options) {
  const signal = options?.signal;
  if (signal === undefined || signal === null) return null;
  if (!isAbortSignal(signal)) {
    throw invalidArg(`\`signal\` must be an AbortSignal (with a boolean \`aborted\`, addEventListener and removeEventListener), not ${describe(signal)}`);
  }
  return signal;
}

// A fresh hasher for a HashSpec, made through the main entry.
function makeHasher(spec) {
  const info = ALGORITHMS[spec.algorithm];
  const Hasher = blakekit[info.hasher];
  if (info.family === 'blake3') {
    if (spec.key !== null) return Hasher.newKeyed(spec.key);
    if (spec.deriveKey !== null) return Hasher.newDeriveKey(spec.deriveKey);
    return new Hasher();
  }
  const param = new blakekit[info.param]();
  param.hashLength(spec.length);
  if (spec.key !== null && spec.key.length !== 0) param.key(spec.key);
  if (spec.salt !== null) param.salt(spec.salt);
  if (spec.personal !== null) param.personal(spec.personal);
  return Hasher.withParams(param);
}

module.exports = { ALGORITHMS, ALGORITHM_NAMES, HASH_OPTIONS, invalidArg, describe, readHashSpec, readSignal, makeHasher };
