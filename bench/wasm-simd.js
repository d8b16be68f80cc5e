'use strict';
// BLAKE3 in WebAssembly under Node: the official C code with the SIMD128 kernel
// (src/wasm/blake3_simd128.c) against the same code portable only, and hash-wasm's BLAKE3, hashing
// one input (1 MiB by default) many times. The two C builds are the test program of
// scripts/test-wasm-simd, which this builds first; they time inside wasm, over data already in
// wasm memory. hash-wasm is timed from JS, so its figure also holds the copy of the input into
// its memory (about 1 MiB of memcpy per hash, a few percent).
//
//   node bench/wasm-simd.js [--length BYTES] [--rounds N] [--samples N]
//
// Run it pinned to one free core (e.g. taskset -c 4) on a quiet machine; the median of the
// samples is reported, after two samples of warm-up (the engine's optimising tier); the cells
// take their samples in turn.
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { summarize, table } = require('./shared');
const { runWasi } = require('../test/wasm-simd/wasi-program');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isSafeInteger(value) || value <= 0) {
    console.error(`bench/wasm-simd: --${name} takes a whole number above 0`);
    process.exit(2);
  }
  return value;
}

const length = option('length', 1024 * 1024);
const rounds = option('rounds', Math.max(1, Math.round((200 * 1024 * 1024) / length)));
const samples = option('samples', 7);
const warmUp = 2;

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build', 'wasm-simd');

function buildPrograms() {
  console.error('building the wasm test programs (scripts/test-wasm-simd --build-only)');
  execFileSync('bash', [path.join(root, 'scripts', 'test-wasm-simd'), '--build-only'], { stdio: 'inherit' });
}

// MB/s of one sample of a harness build, as it timed itself.
function harnessSample(name) {
  const { status, stdout } = runWasi(path.join(buildDir, `${name}.wasm`), ['bench', length, rounds]);
  const match = /([\d.]+) MB\/s/.exec(stdout);
  if (status !== 0 || !match) throw new Error(`${name}.wasm bench failed (${status}): ${stdout}`);
  return Number(match[1]);
}

async function hashWasmSampler() {
  let hashWasm;
  try {
    hashWasm = require('hash-wasm');
  } catch {
    return null;
  }
  const hasher = await hashWasm.createBLAKE3(256);
  const input = Buffer.alloc(length, 0x5a);
  return () => {
    const start = process.hrtime.bigint();
    for (let i = 0; i < rounds; i++) hasher.init().update(input).digest('binary');
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    return (length * rounds) / seconds / 1e6;
  };
}

// Samples taken in turn, one of each cell per pass, so that a change in the machine's load
// falls on all of them alike.
function measureInTurn(cells) {
  for (let i = 0; i < warmUp; i++) for (const cell of cells) cell.sample();
  const values = cells.map(() => []);
  for (let i = 0; i < samples; i++) cells.forEach((cell, at) => values[at].push(cell.sample()));
  return cells.map((cell, at) => ({ name: cell.name, ...summarize(values[at]) }));
}

async function main() {
  buildPrograms();
  const cells = [
    { name: 'C + SIMD128 kernel', sample: () => harnessSample('simd128') },
    { name: 'C portable', sample: () => harnessSample('portable') },
  ];
  const hashWasm = await hashWasmSampler();
  if (hashWasm) cells.push({ name: `hash-wasm ${require('hash-wasm/package.json').version}`, sample: hashWasm });
  else console.error('hash-wasm is not installed (npm install): its row is left out');

  console.error(`timing ${cells.map((cell) => cell.name).join(', ')} in turn`);
  const results = measureInTurn(cells);
  const reference = results.find((r) => r.name.startsWith('hash-wasm')) || results[1];
  const mb = (value) => value.toFixed(0);
  console.log(`BLAKE3, ${length} bytes × ${rounds} per sample, median of ${samples} samples, Node ${process.version}\n`);
  console.log(table(['implementation', 'MB/s (median)', 'min–max', `× ${reference.name}`],
    results.map((r) => [r.name, mb(r.median), `${mb(r.min)}–${mb(r.max)}`, (r.median / reference.median).toFixed(2)])));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
