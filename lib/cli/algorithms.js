'use strict';
// The five algorithms the command line offers and how to make a running hash for each, always
// through the package's own parameter objects and incremental hashers. The addon loads with the
// first hasher: --help and --version do without it.

const ALGORITHMS = {
  blake2b: { name: 'blake2b', tag: 'BLAKE2b', family: 'blake2', maxBytes: 64, maxKey: 64, param: 'Blake2BParam', hasher: 'Blake2BHasher' },
  blake2bp: { name: 'blake2bp', tag: 'BLAKE2bp', family: 'blake2', maxBytes: 64, maxKey: 64, param: 'Blake2BpParam', hasher: 'Blake2BpHasher' },
  blake2s: { name: 'blake2s', tag: 'BLAKE2s', family: 'blake2', maxBytes: 32, maxKey: 32, param: 'Blake2SParam', hasher: 'Blake2SHasher' },
  blake2sp: { name: 'blake2sp', tag: 'BLAKE2sp', family: 'blake2', maxBytes: 32, maxKey: 32, param: 'Blake2SpParam', hasher: 'Blake2SpHasher' },
  blake3: { name: 'blake3', tag: 'BLAKE3', family: 'blake3', maxBytes: 32, maxKey: 32, hasher: 'Blake3Hasher' },
};

const NAMES = Object.keys(ALGORITHMS);

function algorithmNamed(name) {
  return Object.prototype.hasOwnProperty.call(ALGORITHMS, name) ? ALGORITHMS[name] : null;
}

function algorithmTagged(tag) {
  return Object.values(ALGORITHMS).find((algorithm) => algorithm.tag === tag) ?? null;
}

// A fresh hasher. mode: { bytes, key (Buffer|null), context (string|null) }.
function makeHasher(algorithm, mode = {}) {
  return hasherMaker(algorithm, mode)();
}

// A function that makes fresh hashers, all in one mode: a BLAKE2 parameter object is made once
// for all of them.
function hasherMaker(algorithm, { bytes = algorithm.maxBytes, key = null, context = null } = {}) {
  const blakekit = require('../..');
  const Hasher = blakekit[algorithm.hasher];
  if (algorithm.family === 'blake3') {
    if (key) return () => Hasher.newKeyed(key);
    if (context !== null) return () => Hasher.newDeriveKey(context);
    return () => new Hasher();
  }
  const param = new blakekit[algorithm.param]();
  param.hashLength(bytes);
  if (key) param.key(key);
  return () => Hasher.withParams(param);
}

// The one-shot function of the algorithm when it computes this mode's digests (BLAKE2 unkeyed at
// its full length, BLAKE3 unkeyed), else null.
function oneShotOf(algorithm, { bytes = algorithm.maxBytes, key = null, context = null } = {}) {
  if (key || context !== null || bytes !== algorithm.maxBytes) return null;
  return require('../..')[algorithm.name];
}

// The same hash as blakekit/files' options take it.
function filesOptions(algorithm, { bytes = algorithm.maxBytes, key = null, context = null } = {}) {
  return { algorithm: algorithm.name, length: bytes, key, deriveKey: context };
}

module.exports = { ALGORITHMS, NAMES, algorithmNamed, algorithmTagged, makeHasher, hasherMaker, oneShotOf, filesOptions };
