'use strict';
// Readers for the official test vectors and the parameter cases in test/vectors/.
const fs = require('node:fs');
const path = require('node:path');

const dir = path.join(__dirname, '..', 'vectors');

const readJson = (name) => JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8'));

// The message pattern of the vector files: byte i is (start + i) mod 251.
function patternBytes(length, start = 0) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = (start + i) % 251;
  return bytes;
}

// Unkeyed and keyed known answers of the four BLAKE2 variants (blake2-kat.json).
function blake2Kats() {
  return readJson('blake2/blake2-kat.json')
    .filter((record) => ['blake2b', 'blake2bp', 'blake2s', 'blake2sp'].includes(record.hash))
    .map((record) => ({
      algorithm: record.hash,
      input: Buffer.from(record.in, 'hex'),
      key: Buffer.from(record.key, 'hex'),
      digest: record.out,
    }));
}

// The official BLAKE3 file; outputs cut to the default 32 bytes.
function blake3Vectors() {
  const file = readJson('blake3/test_vectors.json');
  return {
    key: Buffer.from(file.key, 'ascii'),
    context: file.context_string,
    cases: file.cases.map((c) => ({
      input: patternBytes(c.input_len),
      hash: c.hash.slice(0, 64),
      keyedHash: c.keyed_hash.slice(0, 64),
      deriveKey: c.derive_key.slice(0, 64),
    })),
  };
}

// The parameter cases (params.json), with their input as a Buffer.
function paramCases() {
  return readJson('params.json').map((c) => ({
    ...c,
    bytes: 'utf8' in c.input ? Buffer.from(c.input.utf8, 'utf8') : patternBytes(c.input.len, c.input.start),
  }));
}

module.exports = { patternBytes, blake2Kats, blake3Vectors, paramCases };
