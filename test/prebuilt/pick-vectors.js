'use strict';
// Writes the known answers the smoke files check: a few cases of the official BLAKE2 and BLAKE3
// vectors of test/vectors, copied into the tested project so that it needs nothing outside itself.
//
//   node test/prebuilt/pick-vectors.js OUT.json
const fs = require('node:fs');
const path = require('node:path');

const vectors = path.join(__dirname, '..', 'vectors');
const read = (file) => JSON.parse(fs.readFileSync(path.join(vectors, file), 'utf8'));

// BLAKE2: the empty message, one past a BLAKE2b block (129 bytes) and the longest (255 bytes),
// unkeyed and with the longest key.
const blake2Lengths = [0, 129, 255];
// BLAKE3: the empty input, one past a chunk (1025 bytes) and the longest, with many chunks.
const blake3Lengths = [0, 1025, 102400];

const cases = [];
const blake2 = read('blake2/blake2-kat.json');
for (const algo of ['blake2b', 'blake2bp', 'blake2s', 'blake2sp']) {
  for (const keyed of [false, true]) {
    for (const length of blake2Lengths) {
      const record = blake2.find((r) => r.hash === algo && (r.key !== '') === keyed && r.in.length === 2 * length);
      if (!record) throw new Error(`pick-vectors: no ${algo} record of ${length} bytes, keyed ${keyed}`);
      cases.push({ algo, mode: keyed ? 'keyed' : 'hash', key: record.key, input: { hex: record.in }, digest: record.out });
    }
  }
}

const blake3 = read('blake3/test_vectors.json');
for (const length of blake3Lengths) {
  const record = blake3.cases.find((r) => r.input_len === length);
  if (!record) throw new Error(`pick-vectors: no BLAKE3 case of ${length} bytes`);
  const input = { len: length, mod: 251 };
  // blakekit's BLAKE3 digests are the first 32 bytes of the extended output.
  cases.push({ algo: 'blake3', mode: 'hash', input, digest: record.hash.slice(0, 64) });
  cases.push({ algo: 'blake3', mode: 'keyed', key: Buffer.from(blake3.key).toString('hex'), input, digest: record.keyed_hash.slice(0, 64) });
  cases.push({ algo: 'blake3', mode: 'derive_key', context: blake3.context_string, input, digest: record.derive_key.slice(0, 64) });
}

fs.writeFileSync(process.argv[2], `${JSON.stringify(cases)}\n`);
