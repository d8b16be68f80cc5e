'use strict';
// Checks the BLAKE3 SIMD128 kernel through the test program (harness.c) in its two builds:
//   node test/wasm-simd/check.js SIMD128_WASM PORTABLE_WASM
// scripts/test-wasm-simd builds both and runs this. WASM_SIMD_SEED repeats a run's random cases.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { runWasi } = require('./wasi-program');

const [simdWasm, portableWasm] = process.argv.slice(2);
if (!simdWasm || !portableWasm) {
  console.error('usage: node test/wasm-simd/check.js SIMD128_WASM PORTABLE_WASM');
  process.exit(2);
}

const seed = process.env.WASM_SIMD_SEED ? Number(process.env.WASM_SIMD_SEED) : Date.now() % 2 ** 31;
console.log(`# seed ${seed} (WASM_SIMD_SEED=${seed} repeats the random cases)`);

const KiB = 1024;
const MiB = 1024 * KiB;

// Lengths where the work moves between kernels: one block, one chunk (1 KiB), the four-chunk
// group that fills the lanes, the tree levels above it, with one short or one over. Past 4 KiB
// the hasher hands whole groups to the kernel; an odd leftover goes one chunk at a time.
const boundaryLengths = [
  0, 1, 63, 64, 65, 1023, 1024, 1025, 2047, 2048, 2049, 3071, 3072, 3073, 4095, 4096, 4097,
  5 * KiB + 1, 7 * KiB, 8191, 8192, 8193, 12 * KiB + 1, 16383, 16384, 16385, 31 * KiB,
  64 * KiB - 1, 64 * KiB, 64 * KiB + 1, MiB - 1, MiB, MiB + 1, 3 * MiB + 17,
];

function randomLengths(count, limit) {
  let state = seed;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state;
  };
  return Array.from({ length: count }, () => next() % limit);
}

function run(file, args) {
  const { status, stdout } = runWasi(file, args);
  assert.equal(status, 0, `${path.basename(file)} ${args[0]} exited with ${status}\n${stdout}`);
  return stdout;
}

// Lines of "LEN HEX HEX ...", keyed by length.
function outputsByLength(stdout) {
  const byLength = new Map();
  for (const line of stdout.trim().split('\n')) {
    const [length, ...outputs] = line.split(' ');
    byLength.set(Number(length), outputs);
  }
  return byLength;
}

test('the official vectors, whole 131-byte outputs, hash, keyed hash and derived key', () => {
  const file = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'vectors', 'blake3', 'test_vectors.json'), 'utf8'));
  const lengths = file.cases.map((c) => c.input_len);
  for (const wasm of [simdWasm, portableWasm]) {
    const got = outputsByLength(run(wasm, ['vectors', file.key, file.context_string, ...lengths]));
    for (const c of file.cases) {
      assert.deepEqual(got.get(c.input_len), [c.hash, c.keyed_hash, c.derive_key],
        `${path.basename(wasm)}, input of ${c.input_len} bytes`);
    }
  }
});

test('pseudo-random inputs around the chunk and lane boundaries match the portable build', () => {
  const lengths = [...boundaryLengths, ...randomLengths(40, 300 * KiB)];
  const simd = outputsByLength(run(simdWasm, ['sweep', seed, ...lengths]));
  const portable = outputsByLength(run(portableWasm, ['sweep', seed, ...lengths]));
  for (const length of lengths) {
    const [whole, pieces, keyed] = simd.get(length);
    assert.deepEqual(simd.get(length), portable.get(length), `input of ${length} bytes`);
    assert.equal(pieces, whole, `input of ${length} bytes hashed in pieces`);
    assert.notEqual(keyed, whole);
  }
});

test('the kernel against the portable one: 0 to 9 inputs, carries into the high counter word, all flags', () => {
  const stdout = run(simdWasm, ['kernel', seed, 20000]);
  assert.match(stdout, /^simd degree 4, 20000 rounds, 0 mismatches$/m);
});
