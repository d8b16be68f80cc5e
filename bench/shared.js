'use strict';
// What the files and command-line benchmarks (files.js, cli.js) share: their temporary directory,
// removed on every way out, the bytes of their files, and the timing and table helpers.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;

let tempDir = null;
function removeTempDir() {
  if (tempDir === null) return;
  try {
    fs.rmSync(tempDir, { recursive: true, force: true });
  } catch {}
  tempDir = null;
}
process.on('exit', removeTempDir);
// A signal ends the process without 'exit': remove the files, then die of the same signal, so that
// whoever started the run sees it.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    removeTempDir();
    process.kill(process.pid, signal);
  });
}

// A new temporary directory, removed at exit, on a signal, or by removeTempDir().
function makeTempDir(prefix) {
  removeTempDir();
  tempDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  return tempDir;
}

// Deterministic pseudo-random bytes (xorshift32): the same files, and digests, on every run.
function pseudoRandom(size) {
  const words = new Uint32Array(size / 4);
  let x = 0x9e3779b9;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x;
  }
  return Buffer.from(words.buffer);
}

function commandVersion(cmd) {
  const r = spawnSync(cmd, ['--version'], { encoding: 'utf8' });
  if (r.error || r.status !== 0) return null;
  return r.stdout.split('\n')[0].trim();
}

function summarize(values) {
  values.sort((x, y) => x - y);
  const mid = values.length >> 1;
  const median = values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  return { median, min: values[0], max: values[values.length - 1] };
}

function table(header, rows) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(header), line(header.map(() => '---')), ...rows.map(line)].join('\n');
}

function cpuModel() {
  try {
    const m = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.+)$/m);
    if (m) return m[1].trim();
  } catch {}
  return (os.cpus()[0] || {}).model || 'unknown CPU';
}

function allowedCpus() {
  try {
    const line = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(.+)$/m);
    return line ? line[1].trim() : null;
  } catch {
    return null;
  }
}

// The machine's core count, which is also the default size of the blakekit/files pool and the
// number of threads b3sum and the blakekit command use by default.
function coreCount() {
  return Math.max(1, typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
}

// The thread counts of the by-threads tables: 1, 2, 4 and 8 where the machine has more cores than
// that, then all of them ({ n, all: true }), so a machine of 4 cores gives 1, 2 and all (4).
function threadCounts(cores = coreCount()) {
  return [...[1, 2, 4, 8].filter((n) => n < cores).map((n) => ({ n, all: false })), { n: cores, all: true }];
}

const nowNs = () => Number(process.hrtime.bigint());

const fmtMs = (ns) => (ns >= 1e8 ? `${(ns / 1e6).toFixed(0)} ms` : `${(ns / 1e6).toPrecision(3)} ms`);

const fmtRatio = (x) => (Number.isFinite(x) ? x.toFixed(2) : '—');

const fmtBytes = (n) => (n >= GiB ? `${n / GiB} GiB` : n >= MiB ? `${n / MiB} MiB` : `${n / KiB} KiB`);

module.exports = { KiB, MiB, GiB, makeTempDir, removeTempDir, pseudoRandom, commandVersion, summarize, table, cpuModel, allowedCpus, coreCount, threadCounts, nowNs, fmtMs, fmtRatio, fmtBytes };
