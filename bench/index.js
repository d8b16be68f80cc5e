'use strict';
// `npm run bench [-- --quick] [--pin] [--filter blake2b,blake3] [--native] [--small] [--files | --no-files]`
// Throughput of blakekit against the other BLAKE libraries reachable from Node.js, in one process:
// every digest is checked against blakekit's first, then each (library, algorithm, case) cell is
// warmed up and timed over several rounds; the table shows the median and the spread. Then the
// small cells (one message, one construction, one update call, one 32-byte one-shot), each timed
// beside the floor addon (bench/floor) doing the same Node-API steps without hashing. Then the
// files cells (bench/files.js: blakekit/files beside b3sum and b2sum), in a process of their own.
// See bench/README.md.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');
const KiB = 1024;
const MiB = 1024 * KiB;

// ---- command line ----

function parseArgs(argv) {
  const opts = { quick: false, pin: process.env.BENCH_PIN === '1', native: false, small: false, files: false, noFiles: false, filter: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--quick') opts.quick = true;
    else if (a === '--small') opts.small = true;
    else if (a === '--files') opts.files = true;
    else if (a === '--no-files') opts.noFiles = true;
    else if (a === '--pin') opts.pin = true;
    else if (a === '--native') opts.native = true;
    else if (a === '--filter') opts.filter = String(argv[++i] || '').split(',').filter(Boolean);
    else if (a.startsWith('--filter=')) opts.filter = a.slice(9).split(',').filter(Boolean);
    else if (a === '--help' || a === '-h') {
      console.log('usage: node bench/index.js [--quick] [--small] [--files | --no-files] [--pin] [--native] [--filter algo[,algo]]');
      process.exit(0);
    } else throw Object.assign(new Error(`unknown argument: ${a}`), { usage: true });
  }
  if (opts.files && opts.noFiles) throw Object.assign(new Error('--files and --no-files exclude each other'), { usage: true });
  return opts;
}

// The files cells run unless left out: always with --files, and with no --small, unless
// --no-files; --filter keeps them only for blake3 or blake2b, the algorithms b3sum and b2sum have.
function wantsFiles(opts) {
  if (opts.filter && !opts.filter.some((a) => a === 'blake3' || a === 'blake2b')) return false;
  return opts.files || (!opts.small && !opts.noFiles);
}

// The files cells in a process of their own, unpinned (the pool and b3sum use every core) and
// with no other library loaded; exits with its status if it fails. `after`: tables came before.
function runFiles(opts, after = true) {
  if (!process.stderr.isTTY) process.stderr.write('files cells (bench/files.js)\n');
  const args = [path.join(__dirname, 'files.js')];
  if (opts.quick) args.push('--quick');
  if (opts.pin) args.push('--pin');
  if (opts.filter) args.push('--filter', opts.filter.join(','));
  const env = { ...process.env };
  delete env.BENCH_PINNED;
  if (after) console.log('');
  const child = spawnSync(process.execPath, [...process.execArgv, ...args], { stdio: 'inherit', env });
  if (child.status !== 0) process.exit(child.status === null ? 1 : child.status);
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
// CPU), without the files cells, which then run from here, unpinned; exit with the status.
// Returns a note when pinning is impossible.
function pinIfAsked(opts) {
  if (!opts.pin || process.env.BENCH_PINNED) return null;
  if (spawnSync('taskset', ['-V'], { stdio: 'ignore' }).error) return 'taskset not found: not pinned';
  const list = allowedCpus() || String(os.cpus().length - 1);
  const cpu = process.env.BENCH_CPU || list.split(',').pop().split('-').pop();
  const args = process.argv.slice(2).filter((a) => a !== '--pin' && a !== '--files' && a !== '--no-files');
  const child = spawnSync('taskset', ['-c', cpu, process.execPath, ...process.execArgv, __filename, ...args, '--no-files'], {
    stdio: 'inherit',
    env: { ...process.env, BENCH_PINNED: cpu },
  });
  if (child.status === 0 && wantsFiles(opts)) runFiles(opts);
  process.exit(child.status === null ? 1 : child.status);
}

// ---- libraries: one adapter per algorithm, { oneshot(buf) -> bytes, inc(chunks) -> bytes,
// hex(buf) -> string, update(buf) on one long-lived hasher, message(buf) -> hex string of a new
// hasher (or the library's nearest way to start a message), construct() -> a new hasher };
// blakekit also has b64url. A missing function means "not offered"; an async one is awaited
// (hash-wasm makes its instances asynchronously). ----

const ALGOS = ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'];

function version(pkg) {
  try {
    return JSON.parse(fs.readFileSync(path.join(ROOT, 'node_modules', pkg, 'package.json'), 'utf8')).version;
  } catch {
    return '?';
  }
}

// blakekit's adapters over an exports object (the native addon's, or a WebAssembly instance's).
function blakekitAdapters(m) {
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
      message: (b) => new Hasher().update(b).digest(),
      construct: () => new Hasher(),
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
}

const LIBS = [
  {
    name: 'blakekit',
    version: () => require(path.join(ROOT, 'package.json')).version,
    async load() {
      return blakekitAdapters(require(ROOT));
    },
  },
  {
    // The WebAssembly build (@blakekit/wasm32-wasi, what the loader falls back to without a native
    // addon), an instance of its own beside the native one: this checkout's, from
    // `npm run build:wasm`.
    name: 'blakekit wasm',
    own: true,
    version: () => require(path.join(ROOT, 'package.json')).version,
    async load() {
      const module = path.join(ROOT, 'build', 'wasm', 'blakekit.wasm');
      if (!fs.existsSync(module)) return null;
      return blakekitAdapters(require(path.join(ROOT, 'packages', 'wasm32-wasi')).load(module));
    },
    missing: 'blakekit wasm: build/wasm/blakekit.wasm is not built (npm run build:wasm), skipped',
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
          message: (b) => crypto.createHash(name).update(b).digest('hex'),
          construct: () => crypto.createHash(name),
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
        algos[algo] = {
          oneshot: (b) => crypto.hash(name, b, 'buffer'),
          hex: (b) => crypto.hash(name, b, 'hex'),
          message: (b) => crypto.hash(name, b, 'hex'),
        };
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
          // One instance re-initialised for every message: init() is its way to start one.
          message: (b) => h.init().update(b).digest('hex'),
          construct: () => h.init(),
        };
      }
      return algos;
    },
  },
  {
    // A new instance per message, as code that does not keep one around makes it: createXxx() is
    // asynchronous, so these cells await it.
    name: 'hash-wasm new',
    version: () => version('hash-wasm'),
    async load() {
      const hw = require('hash-wasm');
      const makers = {
        blake2b: () => hw.createBLAKE2b(512),
        blake2s: () => hw.createBLAKE2s(256),
        blake3: () => hw.createBLAKE3(256),
      };
      const algos = {};
      for (const [algo, make] of Object.entries(makers))
        algos[algo] = {
          message: async (b) => (await make()).update(b).digest('hex'),
          construct: async () => make(),
        };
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
          message: (b) => bytesToHex(fn.create().update(b).digest()),
          construct: () => fn.create(),
        };
        const one = fn.create();
        algos[algo].update = (b) => one.update(b);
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
          // Its hex text comes only from its one-shot function.
          message: (b) => hex(b, undefined, len),
          construct: () => init(len),
        };
        const ctx = init(len);
        algos[algo].update = (b) => (update(ctx, b), ctx);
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
      const one = B(64);
      return {
        blake2b: {
          oneshot: (b) => B(64).update(b).digest(),
          inc: (chunks) => {
            const h = B(64);
            for (const c of chunks) h.update(c);
            return h.digest();
          },
          hex: (b) => B(64).update(b).digest('hex'),
          message: (b) => B(64).update(b).digest('hex'),
          // No construct: an instance holds a slot of its WebAssembly memory until digest(), so a
          // loop of constructions alone would only grow that memory.
          update: (b) => one.update(b),
        },
      };
    },
  },
  {
    // The blake3 package with its native Node-API part (@c4312/blake3-native), installed apart
    // from the module's devDependencies: `npm install --prefix bench/peers`.
    name: 'blake3 native',
    version: () => peerVersion('@c4312/blake3-native'),
    async load() {
      let b3;
      try {
        b3 = peerRequire('@c4312/blake3-native');
      } catch (e) {
        if (!fs.existsSync(path.join(PEERS, 'node_modules', 'blake3'))) return null;
        throw e;
      }
      const one = b3.createHash();
      return {
        blake3: {
          oneshot: (b) => b3.hash(b),
          inc: (chunks) => {
            const h = b3.createHash();
            for (const c of chunks) h.update(c);
            return h.digest();
          },
          hex: (b) => b3.createHash().update(b).digest('hex'),
          message: (b) => b3.createHash().update(b).digest('hex'),
          construct: () => b3.createHash(),
          update: (b) => one.update(b),
        },
      };
    },
    missing: 'blake3 native: not installed (npm install --prefix bench/peers), skipped',
  },
];

const PEERS = path.join(__dirname, 'peers');
const peerRequire = createRequire(path.join(PEERS, 'package.json'));
function peerVersion(pkg) {
  try {
    return peerRequire(`${pkg}/package.json`).version;
  } catch {
    return '?';
  }
}

// ---- cases: `mode` names the adapter function; peers answer b64url with their hex string ----

const CASES = [
  { id: '16MiB', label: '16 MiB one-shot', size: 16 * MiB, mode: 'oneshot', unit: 'MB/s' },
  { id: '1MiB', label: '1 MiB one-shot', size: MiB, mode: 'oneshot', unit: 'MB/s' },
  { id: '64KiB', label: '64 KiB one-shot', size: 64 * KiB, mode: 'oneshot', unit: 'MB/s' },
  { id: '1KiB', label: '1 KiB one-shot', size: KiB, mode: 'oneshot', unit: 'hashes/s' },
  { id: '64B', label: '64 B one-shot', size: 64, mode: 'oneshot', unit: 'hashes/s' },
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

async function checkDigests(libs, input) {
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
          message: a.message && (await a.message(buf)),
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

// A fresh loop per cell keeps its call site monomorphic. The sinks defeat dead-code removal: the
// throughput loops fold the results' lengths, the small cells keep their last result (a hasher
// has no length).
//
// The small cells make objects whose native memory Node frees in finalizers it runs only when the
// event loop turns, so their loop turns it every TURN_EVERY calls, inside the timed span: the cost
// of freeing is then the cell's own, and a round's objects do not pile up until its end. A turn
// (setImmediate) costs a few microseconds, a few nanoseconds per call, alike for every cell of a
// row. An async function (hash-wasm makes its instances asynchronously) is awaited on every call.
const TURN_EVERY = 1024;
const turn = () => new Promise(setImmediate);
const LOOPS = {
  length: 'let s = 0; for (let i = 0; i < n; i++) s ^= fn(arg).length; return s;',
  turns:
    'let last; for (let i = 0; i < n; ) { const end = Math.min(n, i + every); ' +
    'for (; i < end; i++) last = fn(arg); await turn(); } return last;',
  turnsAsync:
    'let last; for (let i = 0; i < n; ) { const end = Math.min(n, i + every); ' +
    'for (; i < end; i++) last = await fn(arg); await turn(); } return last;',
};
const AsyncFunction = (async () => {}).constructor;
// A full collection before every timed run of a small cell, outside the timing: each run then
// starts from the same heap and pays for collecting its own garbage, not for the previous cell's
// (whose objects' sizes, reported to V8, also decide when collections come). Two runs of a row
// agreed better this way. The flag is set at run time, so `npm run bench` needs no node option.
function fullCollection() {
  try {
    require('node:v8').setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    return typeof gc === 'function' ? gc : null;
  } catch {
    return null;
  }
}
const collect = fullCollection();
let sink = 0;
let lastSink = null;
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
// `loop` is 'length' (throughput cells, a plain loop) or 'turns' (small cells); the event loop
// also turns between any two timed runs, outside the timing, so that no run is charged with the
// finalizers of another's objects.
async function measureRow(fns, arg, bytesPerCall, t, loop = 'length') {
  const cells = [];
  for (const fn of fns) {
    const isAsync = fn instanceof AsyncFunction;
    const kind = loop === 'turns' && isAsync ? 'turnsAsync' : loop;
    if (isAsync && kind !== 'turnsAsync') throw new Error('an async function in a throughput row');
    const looped =
      kind === 'length'
        ? new Function('fn', 'arg', 'n', LOOPS.length)
        : new AsyncFunction('fn', 'arg', 'n', 'every', 'turn', LOOPS[kind]);
    const run =
      kind === 'length'
        ? async (n) => {
            await turn();
            const t0 = nowNs();
            sink ^= looped(fn, arg, n);
            return nowNs() - t0;
          }
        : async (n) => {
            // Collect first, then let the event loop run the finalizers the collection queued,
            // so that none of them runs inside the timing.
            if (collect) collect();
            await turn();
            await turn();
            const t0 = nowNs();
            lastSink = await looped(fn, arg, n, TURN_EVERY, turn);
            return nowNs() - t0;
          };
    let n = 1;
    let ns = await run(n);
    while (ns < t.roundMs * 1e5 && n < 1e9) ns = await run((n *= 2));
    n = Math.max(1, Math.round((n * t.roundMs * 1e6) / ns));
    for (const end = nowNs() + t.warmMs * 1e6; nowNs() < end; ) await run(n);
    cells.push({ run, n, rates: [] });
  }
  for (let r = 0; r < t.rounds; r++)
    for (const c of cells) {
      const took = (await c.run(c.n)) / 1e9;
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
    // With --small only what the small tables add to the floor: one 48-byte message and a 32-byte
    // one-shot, of the facility and the official BLAKE3.
    opts.small
      ? `--benchmark_filter=^(facility|blake3)/(${algos.join('|')})/(message/48|oneshot/32)/`
      : `--benchmark_filter=^[a-z0-9]+/(${algos.join('|')})/`,
  ];
  process.stderr.write('native benchmark...\n');
  const res = spawnSync(exe, args, { encoding: 'utf8', maxBuffer: 64 * MiB });
  if (res.status !== 0) return { note: `native benchmark failed (${res.status}): ${String(res.stderr).trim()}` };
  const runs = {};
  for (const b of JSON.parse(res.stdout).benchmarks) {
    if (b.run_type !== 'iteration') continue;
    const [impl, algo, mode, size] = b.run_name.split('/');
    const c =
      mode === 'message'
        ? SMALL_CASES.find((k) => k.mode === 'message')
        : CASES.find((k) => (mode === 'inc1k' ? k.mode === 'inc' : k.mode === 'oneshot' && k.size === Number(size)));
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

// ---- the small cells, each beside the floor addon ----

// What each small cell calls; `floor` is the floor addon's counterpart, for the same algorithm
// (its block of the hasher's native size, its digest length).
const SMALL_CASES = [
  {
    id: 'msg48',
    title: 'Per message: `new X().update(b).digest()`, b a 48-byte Buffer, hex text',
    mode: 'message',
    size: 48,
    unit: 'hashes/s',
    floor: (f) => (b) => new f.Block().update(b).digest(),
    native: 'msg48', // the hashing alone, from the native benchmark: init, update 48 B, finalize
  },
  {
    id: 'construct',
    title: 'Construction: `new X()`',
    mode: 'construct',
    size: 0,
    unit: 'calls/s',
    floor: (f) => () => new f.Block(),
  },
  {
    id: 'update0B',
    title: 'Update call: `h.update(b)` on one long-lived hasher, b an empty Buffer',
    mode: 'update',
    size: 0,
    unit: 'calls/s',
    floor: (f) => {
      const one = new f.Block();
      return (b) => one.update(b);
    },
  },
  {
    id: 'oneshot32B',
    title: 'One-shot of 32 bytes: `blake2b(b)` etc., a Buffer result',
    mode: 'oneshot',
    size: 32,
    unit: 'hashes/s',
    floor: (f) => f.oneshot,
    native: '32B',
  },
];

const HASHERS = {
  blake2b: 'Blake2BHasher',
  blake2bp: 'Blake2BpHasher',
  blake2s: 'Blake2SHasher',
  blake2sp: 'Blake2SpHasher',
  blake3: 'Blake3Hasher',
};

// The floor addon, built into build/bench-floor when it is missing or older than its sources.
function loadFloor() {
  const src = path.join(__dirname, 'floor');
  const dir = path.join(ROOT, 'build', 'bench-floor');
  const addon = path.join(dir, 'floor.node');
  const mtime = (f) => fs.statSync(f).mtimeMs;
  const stale =
    !fs.existsSync(addon) || fs.readdirSync(src).some((f) => mtime(path.join(src, f)) > mtime(addon));
  if (stale) {
    process.stderr.write('building the floor addon (bench/floor) into build/bench-floor\n');
    const rel = (p) => path.relative(ROOT, p);
    const steps = [
      ['cmake', ['-S', rel(src), '-B', rel(dir), '-DCMAKE_BUILD_TYPE=Release']],
      ['cmake', ['--build', rel(dir)]],
    ];
    for (const [cmd, args] of steps) {
      const r = spawnSync(cmd, args, { cwd: ROOT, encoding: 'utf8' });
      if (r.error || r.status !== 0) {
        const said = r.error ? r.error.message : `${r.stdout}${r.stderr}`.trim().split('\n').slice(-8).join('\n    ');
        return { note: `floor addon not built (\`${cmd} ${args.join(' ')}\` failed: ${said}): small cells without their floor` };
      }
    }
  }
  try {
    return { floor: require(addon) };
  } catch (e) {
    return { note: `floor addon not loadable (${e.message}): small cells without their floor` };
  }
}

// The native size blakekit reports for a new hasher, read from the isolate's count of external
// memory (which it adds sizeof its native object to); the most frequent of a few readings, in
// case a collection finalizes something in between.
function reportedSize(floor, Hasher) {
  const seen = new Map();
  const kept = [];
  for (let i = 0; i < 7; i++) {
    const before = floor.externalMemory();
    kept.push(new Hasher());
    const d = floor.externalMemory() - before;
    if (d > 0) seen.set(d, (seen.get(d) || 0) + 1);
  }
  let best = 0;
  for (const [d, k] of seen) if (!best || k > seen.get(best)) best = d;
  return best;
}

// The floor of each algorithm: a class whose block has that hasher's native size and whose
// digest has its length, and the one-shot function of that length.
function floorsOf(floor, m, algos) {
  const floors = {};
  for (const algo of algos) {
    const Hasher = m[HASHERS[algo]];
    const blockBytes = reportedSize(floor, Hasher);
    if (!blockBytes) throw new Error(`no native size reported for ${HASHERS[algo]}`);
    const digestBytes = new Hasher().digestBuffer().length;
    floors[algo] = {
      blockBytes,
      digestBytes,
      Block: floor.defineBlock(`Floor${blockBytes}`, blockBytes, digestBytes),
      oneshot: digestBytes === 64 ? floor.oneshot64 : floor.oneshot32,
    };
  }
  return floors;
}

async function measureSmall(libs, floors, algos, input, t, results) {
  for (const algo of algos) {
    if (!process.stderr.isTTY) process.stderr.write(`small cells ${algo}\n`);
    for (const c of SMALL_CASES) {
      const arg = input.subarray(0, c.size);
      const row = libs.filter((lib) => lib.algos[algo] && lib.algos[algo][c.mode]);
      const names = row.map((lib) => lib.name);
      const fns = row.map((lib) => lib.algos[algo][c.mode]);
      if (floors) {
        names.unshift('floor');
        fns.unshift(c.floor(floors[algo]));
      }
      if (process.stderr.isTTY) process.stderr.write(`${algo} ${c.id}\x1b[K\r`);
      const stats = await measureRow(fns, arg, 0, t, 'turns');
      names.forEach((name, i) => (results[`small:${name}|${algo}|${c.id}`] = stats[i]));
    }
  }
  if (process.stderr.isTTY) process.stderr.write('\x1b[K');
}

const fmtNs = (ns) => (ns < 1e4 ? `${ns.toFixed(0)} ns` : `${(ns / 1e3).toPrecision(3)} µs`);
const spreadOf = (r) => `±${((50 * (r.max - r.min)) / r.median).toFixed(0)}%`;

// One table per small case: rows the algorithms, cells the median time of a call, its spread and
// its ratio to the floor's time (1.00 = no more than the floor). With --native results, the floor
// plus the hashing's own native time, and blakekit's ratio to that.
function smallTables(results, libs, floors, algos) {
  const get = (name, algo, id) => results[`small:${name}|${algo}|${id}`];
  const ns = (r) => 1e9 / r.median;
  const out = [];
  for (const c of SMALL_CASES) {
    const names = libs.map((l) => l.name).filter((name) => algos.some((a) => get(name, a, c.id)));
    const nativeOf = (algo) => {
      if (!c.native) return null;
      const col = algo === 'blake3' ? 'C (official BLAKE3)' : 'C (facility)';
      return results[`${col}|${algo}|${c.native}`] || null;
    };
    const withNative = floors && algos.some((a) => nativeOf(a));
    const header = ['algorithm'];
    if (floors) header.push('floor');
    if (withNative) header.push('floor + hashing');
    header.push(names[0]);
    if (withNative) header.push('blakekit ÷ (floor + hashing)');
    header.push(...names.slice(1));
    const rows = algos.map((algo) => {
      const floor = floors && get('floor', algo, c.id);
      const cell = (name) => {
        const r = get(name, algo, c.id);
        if (!r) return '—';
        return `${fmtNs(ns(r))} ${spreadOf(r)}${floor ? ` · ${fmtRatio(ns(r) / ns(floor))}×` : ''}`;
      };
      const row = [floors ? `${algo} (${floors[algo].blockBytes} B)` : algo];
      if (floors) row.push(floor ? `${fmtNs(ns(floor))} ${spreadOf(floor)}` : '—');
      const nat = withNative && nativeOf(algo);
      const sum = nat && floor ? ns(floor) + 1e9 / nat.median : 0;
      if (withNative) row.push(sum ? `${fmtNs(sum)} (hashing ${fmtNs(1e9 / nat.median)})` : '—');
      row.push(cell(names[0]));
      if (withNative) {
        const mine = get(names[0], algo, c.id);
        row.push(sum && mine ? `${fmtRatio(ns(mine) / sum)}×` : '—');
      }
      row.push(...names.slice(1).map(cell));
      return row;
    });
    out.push('', `${c.title}:`, '', table(header, rows));
  }
  return out;
}

// ---- main ----

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const notes = [];
  const algos = opts.filter || ALGOS;
  for (const a of algos)
    if (!ALGOS.includes(a))
      throw Object.assign(new Error(`--filter: unknown algorithm ${a} (${ALGOS.join(', ')})`), { usage: true });
  if (opts.files && !opts.small) {
    runFiles(opts, false);
    return;
  }
  const pinNote = pinIfAsked(opts);
  if (pinNote) notes.push(pinNote);
  const t = opts.quick ? { warmMs: 20, roundMs: 20, rounds: 3 } : { warmMs: 300, roundMs: 200, rounds: 9 };

  const libs = [];
  for (const lib of LIBS) {
    try {
      const loaded = await lib.load();
      if (loaded) libs.push({ ...lib, algos: loaded });
      else notes.push(lib.missing || `${lib.name}: not available on this Node.js, skipped`);
    } catch (e) {
      if (lib === LIBS[0]) throw e;
      notes.push(`${lib.name}: could not load (${e.code || e.message}), skipped`);
    }
  }

  // The floor first: the hashers' sizes are read before anything else has made any.
  const built = loadFloor();
  let floors = null;
  if (built.note) notes.push(built.note);
  else {
    try {
      floors = floorsOf(built.floor, require(ROOT), algos);
    } catch (e) {
      notes.push(`floor addon: ${e.message}: small cells without their floor`);
    }
  }

  const input = makeInput(16 * MiB);
  const checks = await checkDigests(libs, input);
  process.stderr.write(`digests agree: ${checks} checks over ${libs.length} libraries\n`);

  const results = {}; // `${lib}|${algo}|${case}` -> { median, min, max }; small cells `small:${lib}|...`
  const cases = opts.small ? [] : CASES.filter((c) => !c.algos || c.algos.some((a) => algos.includes(a)));
  for (const algo of opts.small ? [] : algos) {
    if (!process.stderr.isTTY) process.stderr.write(`timing ${algo}\n`);
    for (const c of cases) {
      if (c.algos && !c.algos.includes(algo)) continue;
      const buf = input.subarray(0, c.size);
      const arg = c.mode === 'inc' ? chunksOf(buf, KiB) : buf;
      const row = libs.filter((lib) => lib.algos[algo] && adapterFn(lib.algos[algo], c.mode));
      if (process.stderr.isTTY) process.stderr.write(`${algo} ${c.label}\x1b[K\r`);
      const fns = row.map((lib) => adapterFn(lib.algos[algo], c.mode));
      const stats = await measureRow(fns, arg, c.unit === 'MB/s' ? c.size : 0, t);
      row.forEach((lib, i) => (results[`${lib.name}|${algo}|${c.id}`] = stats[i]));
    }
  }
  if (process.stderr.isTTY) process.stderr.write('\x1b[K');
  await measureSmall(libs, floors, algos, input, t, results);

  const nativeCols = [];
  if (opts.native) {
    const native = runNative(opts, t, algos);
    if (native.note) notes.push(native.note);
    else {
      Object.assign(results, native.cells);
      for (const col of Object.values(NATIVE_COLUMNS))
        if (Object.keys(native.cells).some((k) => k.startsWith(`${col}|`))) nativeCols.push(col);
      if (!opts.small && !nativeCols.includes('libsodium'))
        notes.push('libsodium: not in the native benchmark (not found at its build)');
    }
  }

  // Header line, main table, tracked ratios, small tables.
  const pinned = process.env.BENCH_PINNED ? `pinned to CPU ${process.env.BENCH_PINNED} (allowed: ${allowedCpus()})` : 'not pinned';
  const out = [];
  out.push(
    `**blakekit benchmark** · ${new Date().toISOString()} · ${cpuModel()} · Node ${process.version} · ` +
      `${pinned} · load ${os.loadavg()[0].toFixed(2)}${opts.quick ? ' · quick run' : ''}${opts.small ? ' · small cells only' : ''} · ` +
      `${t.rounds} rounds of ~${t.roundMs} ms after ${t.warmMs} ms warm-up`,
  );
  out.push('');
  out.push(`Versions: ${libs.map((l) => `${l.name} ${l.version()}`).join(', ')}.`);
  const get = (lib, algo, id) => results[`${lib}|${algo}|${id}`];
  if (!opts.small) {
    out.push('Cells: median ± half the min–max spread, in % of the median. ratio = blakekit / best peer (higher is better); ' +
      'wasm ratio = blakekit wasm (the WebAssembly build) / hash-wasm.');
    out.push('');
    const peers = libs
      .slice(1)
      .map((l) => l.name)
      .filter((p) => algos.some((a) => cases.some((c) => get(p, a, c.id))));
    // blakekit's own other builds are beside the peers, not among them.
    const own = new Set(libs.filter((l) => l.own).map((l) => l.name));
    const wasmRatio = (algo, id) => {
      const wasm = get('blakekit wasm', algo, id);
      const hashWasm = get('hash-wasm', algo, id);
      return wasm && hashWasm ? fmtRatio(wasm.median / hashWasm.median) : '—';
    };
    const rows = [];
    for (const algo of algos) {
      for (const c of cases) {
        if (c.algos && !c.algos.includes(algo)) continue;
        const mine = get('blakekit', algo, c.id);
        const best = Math.max(0, ...peers.filter((p) => !own.has(p)).map((p) => (get(p, algo, c.id) || { median: 0 }).median));
        rows.push([
          algo,
          c.label,
          c.unit,
          fmtCell(mine, c.unit),
          ...peers.map((p) => fmtCell(get(p, algo, c.id), c.unit)),
          best ? fmtRatio(mine.median / best) : '—',
          wasmRatio(algo, c.id),
          ...nativeCols.map((col) => fmtCell(get(col, algo, c.id), c.unit)),
        ]);
      }
    }
    out.push(table(['algorithm', 'case', 'unit', 'blakekit', ...peers, 'ratio', 'wasm ratio', ...nativeCols], rows));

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
    out.push('');
  }
  out.push(
    'Small cells: time per call, median ± half the min–max spread of the rates; `·` the ratio to the floor ' +
      '(the floor addon doing the same Node-API steps without hashing, on a native block of the hasher\'s size ' +
      'shown beside the algorithm; 1.00× = nothing beyond the floor). Lower is better.',
  );
  out.push(...smallTables(results, libs, floors, algos));
  if (notes.length) out.push('', ...notes.map((n) => `Note: ${n}.`));
  console.log(out.join('\n'));
  if (sink === 0.5 || lastSink === 0.5) console.log(''); // keeps the sinks observable
  if (wantsFiles(opts)) runFiles(opts);
}

main().catch((e) => {
  console.error(e && e.usage ? e.message : e && e.stack ? e.stack : e);
  process.exit(e && e.usage ? 2 : 1);
});
