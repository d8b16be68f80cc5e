'use strict';
// `npm run bench [-- --quick] [--pin] [--filter blake2b,blake3] [--native]`
// Throughput of blakekit against the other BLAKE libraries reachable from Node.js, in one process:
// every digest is checked against blakekit's first, then each (library, algorithm, case) cell is
// warmed up and timed over several rounds; the table shows the median and the spread. See
// bench/README.md.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');
const KiB = 1024;
const MiB = 1024 * KiB;

// ---- command line ----

function parseArgs(argv) {
  const opts = { quick: false, pin: process.env.BENCH_PIN === '1', native: false, filter: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--quick') opts.quick = true;
    else if (a === '--pin') opts.pin = true;
    else if (a === '--native') opts.native = true;
    else if (a === '--filter') opts.filter = String(argv[++i] || '').split(',').filter(Boolean);
    else if (a.startsWith('--filter=')) opts.filter = a.slice(9).split(',').filter(Boolean);
    else if (a === '--help' || a === '-h') {
      console.log('usage: node bench/index.js [--quick] [--pin] [--native] [--filter algo[,algo]]');
      process.exit(0);
    } else throw Object.assign(new Error(`unknown argument: ${a}`), { usage: true });
  }
  return opts;
}

function allowedCpus() {
  try {
    const line = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(.+)$/m);
    return line ? line[1].trim() : null;
  } catch {
    return null;
  }
}

// --pin: run this same script again under `taskset -c CPU` (BENCH_CPU, default the last allowed
// CPU) and exit with its status. Returns a note when pinning is impossible.
function pinIfAsked(opts) {
  if (!opts.pin || process.env.BENCH_PINNED) return null;
  if (spawnSync('taskset', ['-V'], { stdio: 'ignore' }).error) return 'taskset not found: not pinned';
  const list = allowedCpus() || String(os.cpus().length - 1);
  const cpu = process.env.BENCH_CPU || list.split(',').pop().split('-').pop();
  const args = process.argv.slice(2).filter((a) => a !== '--pin');
  const child = spawnSync('taskset', ['-c', cpu, process.execPath, ...process.execArgv, __filename, ...args], {
    stdio: 'inherit',
    env: { ...process.env, BENCH_PINNED: cpu },
  });
  process.exit(child.status === null ? 1 : child.status);
}

// ---- libraries: one adapter per algorithm, { oneshot(buf) -> bytes, inc(chunks) -> bytes,
// hex(buf) -> string, update(buf) on one long-lived hasher }; blakekit also has b64url. A missing function means "not offered". ----

const ALGOS = ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'];

function version(pkg) {
  try {
    return JSON.parse(fs.readFileSync(path.join(ROOT, 'node_modules', pkg, 'package.json'), 'utf8')).version;
  } catch {
    return '?';
  }
}

const LIBS = [
  {
    name: 'blakekit',
    version: () => require(path.join(ROOT, 'package.json')).version,
    async load() {
      const m = require(ROOT);
      const pairs = {
        blake2b: [m.blake2b, m.Blake2BHasher],
        blake2bp: [m.blake2bp, m.Blake2BpHasher],
        blake2s: [m.blake2s, m.Blake2SHasher],
        blake2sp: [m.blake2sp, m.Blake2SpHasher],
        blake3: [m.blake3, m.Blake3Hasher],
      };
      const algos = {};
      for (const [algo, [fn, Hasher]] of Object.entries(pairs)) {
        algos[algo] = {
          oneshot: fn,
          inc: (chunks) => {
            const h = new Hasher();
            for (const c of chunks) h.update(c);
            return h.digestBuffer();
          },
          hex: (b) => new Hasher().update(b).digest(),
        };
        const one = new Hasher();
        algos[algo].update = (b) => one.update(b);
      }
      // BLAKE3 has reset(), so one hasher serves every call, as one hash-wasm instance does; the
      // BLAKE2 hashers have none, so their cell includes making a hasher each time.
      const reused = new m.Blake3Hasher();
      algos.blake3.hex = (b) => {
        reused.reset();
        return reused.update(b).digest();
      };
      algos.blake3.b64url = m.blake3UrlSafeBase64;
      return algos;
    },
  },
  {
    name: 'node:crypto',
    note: 'createHash',
    version: () => process.versions.openssl,
    async load() {
      const algos = {};
      for (const [algo, name] of [['blake2b', 'blake2b512'], ['blake2s', 'blake2s256']]) {
        if (!crypto.getHashes().includes(name)) continue;
        algos[algo] = {
          oneshot: (b) => crypto.createHash(name).update(b).digest(),
          inc: (chunks) => {
            const h = crypto.createHash(name);
            for (const c of chunks) h.update(c);
            return h.digest();
          },
          hex: (b) => crypto.createHash(name).update(b).digest('hex'),
        };
        const one = crypto.createHash(name);
        algos[algo].update = (b) => one.update(b);
      }
      return algos;
    },
  },
  {
    name: 'crypto.hash',
    version: () => process.version,
    async load() {
      if (typeof crypto.hash !== 'function') return null; // Node < 21.7 (and < 20.12)
      const algos = {};
      for (const [algo, name] of [['blake2b', 'blake2b512'], ['blake2s', 'blake2s256']]) {
        if (!crypto.getHashes().includes(name)) continue;
        algos[algo] = { oneshot: (b) => crypto.hash(name, b, 'buffer'), hex: (b) => crypto.hash(name, b, 'hex') };
      }
      return algos;
    },
  },
  {
    // Its top-level blake2b() etc. are async and return hex; the fast synchronous way, used here
    // for every case, is one reused createXxx() instance: init().update(b).digest('binary').
    name: 'hash-wasm',
    version: () => version('hash-wasm'),
    async load() {
      const hw = require('hash-wasm');
      const made = {
        blake2b: await hw.createBLAKE2b(512),
        blake2s: await hw.createBLAKE2s(256),
        blake3: await hw.createBLAKE3(256),
      };
      const algos = {};
      const updated = {
        blake2b: await hw.createBLAKE2b(512),
        blake2s: await hw.createBLAKE2s(256),
        blake3: await hw.createBLAKE3(256),
      };
      for (const [algo, h] of Object.entries(made)) {
        algos[algo] = {
          oneshot: (b) => h.init().update(b).digest('binary'),
          inc: (chunks) => {
            h.init();
            for (const c of chunks) h.update(c);
            return h.digest('binary');
          },
          hex: (b) => h.init().update(b).digest('hex'),
          update: (b) => updated[algo].update(b),
        };
      }
      return algos;
    },
  },
  {
    name: '@noble/hashes',
    version: () => version('@noble/hashes'),
    async load() {
      const b2 = await import('@noble/hashes/blake2.js');
      const b3 = await import('@noble/hashes/blake3.js');
      const { bytesToHex } = await import('@noble/hashes/utils.js');
      const fns = { blake2b: b2.blake2b, blake2s: b2.blake2s, blake3: b3.blake3 };
      const algos = {};
      for (const [algo, fn] of Object.entries(fns)) {
        if (typeof fn !== 'function') continue;
        algos[algo] = {
          oneshot: (b) => fn(b),
          inc: (chunks) => {
            const h = fn.create();
            for (const c of chunks) h.update(c);
            return h.digest();
          },
          hex: (b) => bytesToHex(fn(b)),
        };
      }
      return algos;
    },
  },
  {
    name: 'blakejs',
    version: () => version('blakejs'),
    async load() {
      const bj = require('blakejs');
      const algos = {};
      for (const [algo, p, len] of [['blake2b', 'blake2b', 64], ['blake2s', 'blake2s', 32]]) {
        const [one, hex, init, update, final] = ['', 'Hex', 'Init', 'Update', 'Final'].map((s) => bj[p + s]);
        algos[algo] = {
          oneshot: (b) => one(b, undefined, len),
          inc: (chunks) => {
            const ctx = init(len);
            for (const c of chunks) update(ctx, c);
            return final(ctx);
          },
          hex: (b) => hex(b, undefined, len),
        };
      }
      return algos;
    },
  },
  {
    name: 'blake2b-wasm',
    version: () => version('blake2b-wasm'),
    async load() {
      const B = require('blake2b-wasm');
      if (!B.SUPPORTED) return null;
      await B.ready();
      return {
        blake2b: {
          oneshot: (b) => B(64).update(b).digest(),
          inc: (chunks) => {
            const h = B(64);
            for (const c of chunks) h.update(c);
            return h.digest();
          },
          hex: (b) => B(64).update(b).digest('hex'),
        },
      };
    },
  },
];

// ---- cases: `mode` names the adapter function; peers answer b64url with their hex string ----

const CASES = [
  { id: '16MiB', label: '16 MiB one-shot', size: 16 * MiB, mode: 'oneshot', unit: 'MB/s' },
  { id: '1MiB', label: '1 MiB one-shot', size: MiB, mode: 'oneshot', unit: 'MB/s' },
  { id: '64KiB', label: '64 KiB one-shot', size: 64 * KiB, mode: 'oneshot', unit: 'MB/s' },
  { id: '1KiB', label: '1 KiB one-shot', size: KiB, mode: 'oneshot', unit: 'hashes/s' },
  { id: '32B', label: '32 B one-shot', size: 32, mode: 'oneshot', unit: 'hashes/s' },
  { id: 'inc1KiB', label: '1 KiB updates over 1 MiB', size: MiB, mode: 'inc', unit: 'MB/s' },
  { id: 'update0B', label: 'update() of an empty Buffer', size: 0, mode: 'update', unit: 'calls/s' },
  { id: 'hex32B', label: '32 B hasher.digest() hex', size: 32, mode: 'hex', unit: 'hashes/s' },
  { id: 'b64url32B', label: '32 B blake3UrlSafeBase64', size: 32, mode: 'b64url', unit: 'hashes/s', algos: ['blake3'] },
];

const adapterFn = (adapter, mode) => (mode === 'b64url' ? adapter.b64url || adapter.hex : adapter[mode]);

// Deterministic input bytes; smaller inputs are prefixes of the 16 MiB one.
function makeInput(size) {
  const buf = Buffer.allocUnsafeSlow(size);
  let x = 0x9e3779b9;
  for (let i = 0; i < size; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    buf[i] = x >>> 24;
  }
  return buf;
}

const chunksOf = (buf, n) => {
  const out = [];
  for (let off = 0; off < buf.length; off += n) out.push(buf.subarray(off, off + n));
  return out;
};

// ---- correctness: every library's digests equal blakekit's, in every mode, before timing ----

const toHex = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('hex');

function checkDigests(libs, input) {
  const sizes = [0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 511, 512, 513, 1023, 1024, 1025, 4103, 65536, MiB + 3];
  const mod = libs[0].algos;
  const failures = [];
  let checks = 0;
  for (const algo of ALGOS) {
    for (const size of sizes) {
      const buf = input.subarray(0, size);
      const want = toHex(mod[algo].oneshot(buf));
      for (const lib of libs) {
        const a = lib.algos[algo];
        if (!a) continue;
        const got = {
          oneshot: a.oneshot && toHex(a.oneshot(buf)),
          'inc(1 KiB)': a.inc && toHex(a.inc(chunksOf(buf, KiB))),
          'inc(100 B)': a.inc && toHex(a.inc(chunksOf(buf, 100))),
          hex: a.hex && a.hex(buf),
        };
        if (a.b64url) got.b64url = Buffer.from(a.b64url(buf).replace(/=+$/, ''), 'base64url').toString('hex');
        for (const [mode, hex] of Object.entries(got)) {
          if (hex === undefined) continue;
          checks++;
          if (hex !== want) failures.push(`${lib.name} ${algo} ${mode} ${size} B: ${hex} != blakekit ${want}`);
        }
      }
    }
  }
  const b64 = mod.blake3.b64url(input.subarray(0, 32));
  const b64want = mod.blake3.oneshot(input.subarray(0, 32)).toString('base64url') + '=';
  if (b64 !== b64want) failures.push(`blakekit blake3UrlSafeBase64: ${b64} != ${b64want}`);
  if (failures.length) {
    console.error(`DIGEST MISMATCH (${failures.length} of ${checks} checks):\n  ${failures.join('\n  ')}`);
    process.exit(1);
  }
  return checks;
}

// ---- timing ----

// A fresh loop per cell keeps its call site monomorphic. The sink defeats dead-code removal.
const LOOP = 'let s = 0; for (let i = 0; i < n; i++) s ^= fn(arg).length; return s;';
let sink = 0;
const nowNs = () => Number(process.hrtime.bigint());

function summarize(rates) {
  rates.sort((x, y) => x - y);
  const mid = rates.length >> 1;
  const median = rates.length % 2 ? rates[mid] : (rates[mid - 1] + rates[mid]) / 2;
  return { median, min: rates[0], max: rates[rates.length - 1] };
}

// Times one row: every library's function on the same argument. Each is calibrated (the count
// doubled until a call lasts a tenth of a round, then scaled to a round) and warmed up; then the
// rounds go round-robin over the libraries, so a slow spell of the machine hits them all alike.
function measureRow(fns, arg, bytesPerCall, t) {
  const cells = fns.map((fn) => {
    const loop = new Function('fn', 'arg', 'n', LOOP);
    const run = (n) => {
      const t0 = nowNs();
      sink ^= loop(fn, arg, n);
      return nowNs() - t0;
    };
    let n = 1;
    let ns = run(n);
    while (ns < t.roundMs * 1e5 && n < 1e9) ns = run((n *= 2));
    n = Math.max(1, Math.round((n * t.roundMs * 1e6) / ns));
    for (const end = nowNs() + t.warmMs * 1e6; nowNs() < end; ) run(n);
    return { run, n, rates: [] };
  });
  for (let r = 0; r < t.rounds; r++)
    for (const c of cells) {
      const took = c.run(c.n) / 1e9;
      c.rates.push(bytesPerCall ? (c.n * bytesPerCall) / took / 1e6 : c.n / took);
    }
  return cells.map((c) => summarize(c.rates));
}

// ---- the native benchmark (bench/native), read from its JSON output ----

const NATIVE_COLUMNS = { facility: 'C (facility)', blake3: 'C (official BLAKE3)', libsodium: 'libsodium' };

function runNative(opts, t, algos) {
  const exe = path.join(ROOT, 'build', 'bench', 'blakekit_bench');
  if (!fs.existsSync(exe)) return { note: 'native benchmark not built (npm run bench:native builds it): C columns left out' };
  const args = [
    '--benchmark_format=json',
    `--benchmark_repetitions=${t.rounds}`,
    `--benchmark_min_time=${t.roundMs / 1000}`,
    `--benchmark_filter=^[a-z0-9]+/(${algos.join('|')})/`,
  ];
  process.stderr.write('native benchmark...\n');
  const res = spawnSync(exe, args, { encoding: 'utf8', maxBuffer: 64 * MiB });
  if (res.status !== 0) return { note: `native benchmark failed (${res.status}): ${String(res.stderr).trim()}` };
  const runs = {};
  for (const b of JSON.parse(res.stdout).benchmarks) {
    if (b.run_type !== 'iteration') continue;
    const [impl, algo, mode, size] = b.run_name.split('/');
    const c = CASES.find((k) => (mode === 'inc1k' ? k.mode === 'inc' : k.mode === 'oneshot' && k.size === Number(size)));
    if (!c || !NATIVE_COLUMNS[impl]) continue;
    const key = `${NATIVE_COLUMNS[impl]}|${algo}|${c.id}`;
    (runs[key] = runs[key] || []).push(c.unit === 'MB/s' ? b.bytes_per_second / 1e6 : b.items_per_second);
  }
  const cells = {};
  for (const [key, rates] of Object.entries(runs)) cells[key] = summarize(rates);
  return { cells };
}

// ---- output ----

function fmtRate(v, unit) {
  if (unit === 'MB/s') return v >= 100 ? v.toFixed(0) : v.toPrecision(3);
  if (v >= 1e6) return `${(v / 1e6).toPrecision(3)}M`;
  if (v >= 1e3) return `${(v / 1e3).toPrecision(3)}k`;
  return v.toPrecision(3);
}
const fmtCell = (r, unit) => (r ? `${fmtRate(r.median, unit)} ±${((50 * (r.max - r.min)) / r.median).toFixed(1)}%` : '—');
const fmtRatio = (x) => (Number.isFinite(x) ? x.toFixed(2) : '—');

function cpuModel() {
  try {
    const m = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.+)$/m);
    if (m) return m[1].trim();
  } catch {}
  return (os.cpus()[0] || {}).model || 'unknown CPU';
}

function table(header, rows) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(header), line(header.map(() => '---')), ...rows.map(line)].join('\n');
}

// ---- main ----

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const notes = [];
  const pinNote = pinIfAsked(opts);
  if (pinNote) notes.push(pinNote);
  const algos = opts.filter || ALGOS;
  for (const a of algos)
    if (!ALGOS.includes(a))
      throw Object.assign(new Error(`--filter: unknown algorithm ${a} (${ALGOS.join(', ')})`), { usage: true });
  const t = opts.quick ? { warmMs: 20, roundMs: 20, rounds: 3 } : { warmMs: 300, roundMs: 200, rounds: 9 };

  const libs = [];
  for (const lib of LIBS) {
    try {
      const loaded = await lib.load();
      if (loaded) libs.push({ ...lib, algos: loaded });
      else notes.push(`${lib.name}: not available on this Node.js, skipped`);
    } catch (e) {
      if (lib === LIBS[0]) throw e;
      notes.push(`${lib.name}: could not load (${e.code || e.message}), skipped`);
    }
  }

  const input = makeInput(16 * MiB);
  const checks = checkDigests(libs, input);
  process.stderr.write(`digests agree: ${checks} checks over ${libs.length} libraries\n`);

  const results = {}; // `${lib}|${algo}|${case}` -> { median, min, max }
  const cases = CASES.filter((c) => !c.algos || c.algos.some((a) => algos.includes(a)));
  for (const algo of algos) {
    if (!process.stderr.isTTY) process.stderr.write(`timing ${algo}\n`);
    for (const c of cases) {
      if (c.algos && !c.algos.includes(algo)) continue;
      const buf = input.subarray(0, c.size);
      const arg = c.mode === 'inc' ? chunksOf(buf, KiB) : buf;
      const row = libs.filter((lib) => lib.algos[algo] && adapterFn(lib.algos[algo], c.mode));
      if (process.stderr.isTTY) process.stderr.write(`${algo} ${c.label}\x1b[K\r`);
      const fns = row.map((lib) => adapterFn(lib.algos[algo], c.mode));
      const stats = measureRow(fns, arg, c.unit === 'MB/s' ? c.size : 0, t);
      row.forEach((lib, i) => (results[`${lib.name}|${algo}|${c.id}`] = stats[i]));
    }
  }
  if (process.stderr.isTTY) process.stderr.write('\x1b[K');

  const nativeCols = [];
  if (opts.native) {
    const native = runNative(opts, t, algos);
    if (native.note) notes.push(native.note);
    else {
      Object.assign(results, native.cells);
      for (const col of Object.values(NATIVE_COLUMNS))
        if (Object.keys(native.cells).some((k) => k.startsWith(`${col}|`))) nativeCols.push(col);
      if (!nativeCols.includes('libsodium')) notes.push('libsodium: not in the native benchmark (not found at its build)');
    }
  }

  // Header line, main table, tracked ratios.
  const pinned = process.env.BENCH_PINNED ? `pinned to CPU ${process.env.BENCH_PINNED} (allowed: ${allowedCpus()})` : 'not pinned';
  const out = [];
  out.push(
    `**blakekit benchmark** · ${new Date().toISOString()} · ${cpuModel()} · Node ${process.version} · ` +
      `${pinned} · load ${os.loadavg()[0].toFixed(2)}${opts.quick ? ' · quick run' : ''} · ${t.rounds} rounds of ~${t.roundMs} ms after ${t.warmMs} ms warm-up`,
  );
  out.push('');
  out.push(`Versions: ${libs.map((l) => `${l.name} ${l.version()}`).join(', ')}.`);
  out.push('Cells: median ± half the min–max spread, in % of the median. ratio = blakekit / best peer (higher is better).');
  out.push('');
  const peers = libs.slice(1).map((l) => l.name);
  const rows = [];
  const get = (lib, algo, id) => results[`${lib}|${algo}|${id}`];
  for (const algo of algos) {
    for (const c of cases) {
      if (c.algos && !c.algos.includes(algo)) continue;
      const mine = get('blakekit', algo, c.id);
      const best = Math.max(0, ...peers.map((p) => (get(p, algo, c.id) || { median: 0 }).median));
      rows.push([
        algo,
        c.label,
        c.unit,
        fmtCell(mine, c.unit),
        ...peers.map((p) => fmtCell(get(p, algo, c.id), c.unit)),
        best ? fmtRatio(mine.median / best) : '—',
        ...nativeCols.map((col) => fmtCell(get(col, algo, c.id), c.unit)),
      ]);
    }
  }
  out.push(table(['algorithm', 'case', 'unit', 'blakekit', ...peers, 'ratio', ...nativeCols], rows));

  const ratio = (a, ida, b, idb) => {
    const x = get('blakekit', a, ida);
    const y = get('blakekit', b, idb);
    return x && y ? fmtRatio(x.median / y.median) : null;
  };
  const tracked = [];
  for (const [tree, seq] of [['blake2bp', 'blake2b'], ['blake2sp', 'blake2s']])
    for (const id of ['1MiB', '16MiB']) {
      const r = ratio(tree, id, seq, id);
      if (r) tracked.push([`${tree} / ${seq}`, id.replace('MiB', ' MiB one-shot'), r]);
    }
  for (const algo of algos) {
    const r = ratio(algo, 'inc1KiB', algo, '1MiB');
    if (r) tracked.push([algo, 'incremental 1 KiB / one-shot 1 MiB', r]);
  }
  for (const algo of algos) {
    const col = algo === 'blake3' ? 'C (official BLAKE3)' : 'C (facility)';
    if (!nativeCols.includes(col)) continue;
    for (const c of cases) {
      const x = get('blakekit', algo, c.id);
      const y = get(col, algo, c.id);
      if (x && y) tracked.push([`${algo}: blakekit / ${col}`, c.label, fmtRatio(x.median / y.median)]);
    }
  }
  out.push('');
  out.push('Ratios tracked (blakekit medians):');
  out.push('');
  out.push(table(['ratio', 'case', 'value'], tracked));
  const floor = measureFloor(algos, input, t);
  if (floor.note) notes.push(floor.note);
  else out.push('', '32 B one-shot against the floor of any such call (a Node-API function that only returns a new 32-byte Buffer, made as blakekit makes its results; timed round-robin with it):', '', table(['algorithm', 'floor', 'blakekit', 'cost beyond the floor'], floor.rows));
  if (notes.length) out.push('', ...notes.map((n) => `Note: ${n}.`));
  console.log(out.join('\n'));
  if (sink === 0.5) console.log(''); // keeps the sink observable
}

// The frame's test addon (built by `npm run test:native`) has a function that does nothing but
// return a new 32-byte Buffer, made as the module makes its results: what a one-shot call costs
// before any hashing.
function measureFloor(algos, input, t) {
  let fixture;
  try {
    fixture = require(path.join(ROOT, 'build', 'native', 'test', 'native', 'frame_fixture.node'));
  } catch {
    return { note: 'floor of a 32 B call: build/native not built (npm run test:native), skipped' };
  }
  const m = require(ROOT);
  const b = input.subarray(0, 32);
  const rows = algos.map((algo) => {
    const [floor, mine] = measureRow([() => fixture.emptyBuffer32(), (x) => m[algo](x)], b, 0, t);
    // Share of a blakekit call's time that the floor call does not spend (rates are calls/s).
    const beyond = Math.max(0, 1 - mine.median / floor.median);
    return [algo, fmtCell(floor, 'hashes/s'), fmtCell(mine, 'hashes/s'), `${(beyond * 100).toFixed(0)} %`];
  });
  return { rows };
}

main().catch((e) => {
  console.error(e && e.usage ? e.message : e && e.stack ? e.stack : e);
  process.exit(e && e.usage ? 2 : 1);
});
