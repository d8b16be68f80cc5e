'use strict';
// `node bench/files.js [--quick] [--filter blake3,blake2b]`; `npm run bench` runs it after its
// other tables, in a process of its own (`--files` for this section alone, `--no-files` to leave
// it out). blakekit/files on files in the page cache: hashFile on one large file and hashFiles on
// many small ones, beside b3sum and b2sum run as whole commands and the main entry on the main
// thread. Every digest is checked against b3sum's and b2sum's first. See bench/README.md.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  KiB,
  MiB,
  GiB,
  makeTempDir,
  removeTempDir,
  pseudoRandom,
  commandVersion,
  summarize,
  table,
  cpuModel,
  allowedCpus,
  nowNs,
  fmtMs,
  fmtRatio,
  fmtBytes,
} = require('./shared');
const { spawnSync, fork } = require('node:child_process');

const ROOT = path.join(__dirname, '..');

// The two algorithms the commands have: b3sum for BLAKE3, b2sum (BLAKE2b-512) for BLAKE2b.
const FILE_ALGOS = ['blake3', 'blake2b'];
const KNOWN_ALGOS = ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'];

function parseArgs(argv) {
  const opts = { quick: false, filter: null, pin: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--quick') opts.quick = true;
    else if (a === '--pin') opts.pin = true; // taken so that the header can say why it is not applied
    else if (a === '--filter') opts.filter = String(argv[++i] || '').split(',').filter(Boolean);
    else if (a.startsWith('--filter=')) opts.filter = a.slice(9).split(',').filter(Boolean);
    else if (a === '--help' || a === '-h') {
      console.log('usage: node bench/files.js [--quick] [--filter blake3,blake2b]');
      process.exit(0);
    } else throw Object.assign(new Error(`unknown argument: ${a}`), { usage: true });
  }
  for (const a of opts.filter || [])
    if (!KNOWN_ALGOS.includes(a))
      throw Object.assign(new Error(`--filter: unknown algorithm ${a} (${KNOWN_ALGOS.join(', ')})`), { usage: true });
  return opts;
}

// ---- the temporary files: one directory, removed on every way out ----



// The large file is one 16 MiB block written over and over; the small files are distinct slices
// of it, so that a digest given for the wrong file shows in the check. Each file is synced, so
// that no write-back runs during the timing; its pages stay in the cache.
const BLOCK_BYTES = 16 * MiB;
const SMALL_STEP = 16411; // 1,000 of these steps stay inside the block less one small file

function makeFiles(dir, bigBytes, count, smallBytes) {
  const block = pseudoRandom(BLOCK_BYTES);
  const big = path.join(dir, 'large.bin');
  let fd = fs.openSync(big, 'w');
  try {
    for (let at = 0; at < bigBytes; at += BLOCK_BYTES) fs.writeSync(fd, block, 0, Math.min(BLOCK_BYTES, bigBytes - at));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  const small = [];
  const room = BLOCK_BYTES - smallBytes;
  for (let i = 0; i < count; i++) {
    const file = path.join(dir, `small-${String(i).padStart(4, '0')}.bin`);
    fd = fs.openSync(file, 'w');
    try {
      fs.writeSync(fd, block, (i * SMALL_STEP) % room, smallBytes);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    small.push(file);
  }
  return { big, small };
}

// One full read of every file before anything is timed, so that all of them are in the cache.
function readThrough(files) {
  const buf = Buffer.allocUnsafeSlow(MiB);
  for (const file of files) {
    const fd = fs.openSync(file, 'r');
    try {
      while (fs.readSync(fd, buf, 0, buf.length, null) > 0);
    } finally {
      fs.closeSync(fd);
    }
  }
}

// ---- the commands ----

// A command's run as a whole: spawn, start-up, hashing and exit. Output goes to /dev/null when
// timed (the other cells keep their digests in memory), to a pipe when its digests are checked.
function runCommand(cmd, args, keepOutput = false) {
  const r = spawnSync(cmd, args, {
    stdio: ['ignore', keepOutput ? 'pipe' : 'ignore', 'pipe'],
    encoding: 'latin1',
    maxBuffer: 64 * MiB,
  });
  if (r.error) throw r.error;
  if (r.status !== 0) {
    const how = r.signal ? `was killed by ${r.signal}` : `exited with ${r.status}`;
    throw new Error(`\`${cmd} ${args.slice(0, 3).join(' ')}${args.length > 3 ? ' …' : ''}\` ${how}: ${String(r.stderr).trim()}`);
  }
  return r.stdout;
}

// The timed runs are spawned by a small helper process started before anything else: Node forks
// itself to spawn, and this process, once it holds a started pool, takes some milliseconds more
// per fork, which no shell running the command would pay.
function startCommandTimer() {
  const child = fork(__filename, ['--command-timer'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const waiting = [];
  child.on('message', (reply) => {
    const { resolve, reject } = waiting.shift();
    if (reply.error) reject(new Error(reply.error));
    else resolve(reply.ns);
  });
  child.on('exit', (code, signal) => {
    for (const { reject } of waiting.splice(0)) reject(new Error(`the command timer exited (${signal || code})`));
  });
  return {
    // n runs of the command, one after another: their total time in ns.
    time: (cmd, args, n) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.send({ cmd, args, n });
      }),
    stop: () => child.connected && child.disconnect(),
  };
}

function commandTimer() {
  process.on('message', ({ cmd, args, n }) => {
    try {
      const t0 = nowNs();
      for (let i = 0; i < n; i++) runCommand(cmd, args);
      process.send({ ns: nowNs() - t0 });
    } catch (e) {
      process.send({ error: e.message });
    }
  });
}


// "<hex>  <path>" per file, in the order of the arguments.
function commandDigests(cmd, flags, files) {
  const lines = runCommand(cmd, [...flags, ...files], true).split('\n').filter(Boolean);
  return lines.map((line) => line.slice(0, line.indexOf(' ')));
}

// ---- timing ----



// Times one row: cells { once: async () => void, or run: async (n) => ns of n runs; bytes }.
// Each is calibrated (one run; a round
// repeats it until it lasts about t.roundMs) and warmed up for t.warmMs, at least one round; then
// the rounds go round-robin over the cells, so a slow spell of the machine hits them all alike.
// Gives per cell the rates (MB/s, or runs/s when bytes is 0) and the time of one run.
async function measureRow(cells, t) {
  const timed = [];
  for (const c of cells) {
    const run =
      c.run ||
      (async (n) => {
        const t0 = nowNs();
        for (let i = 0; i < n; i++) await c.once();
        return nowNs() - t0;
      });
    const one = await run(1);
    const n = Math.max(1, Math.round((t.roundMs * 1e6) / one));
    const end = nowNs() + t.warmMs * 1e6;
    if (n > 1 || one < t.warmMs * 1e6) do await run(n); while (nowNs() < end);
    timed.push({ run, n, rates: [], times: [] });
  }
  for (let r = 0; r < t.rounds; r++)
    for (const [i, c] of timed.entries()) {
      const ns = (await c.run(c.n)) / c.n;
      c.times.push(ns);
      c.rates.push(cells[i].bytes ? cells[i].bytes / (ns / 1e9) / 1e6 : 1e9 / ns);
    }
  return timed.map((c) => ({ ...summarize(c.rates), ns: summarize(c.times).median }));
}

// ---- output ----

const spread = (r) => `±${((50 * (r.max - r.min)) / r.median).toFixed(1)}%`;
const fmtRate = (r) => `${r.median >= 100 ? r.median.toFixed(0) : r.median.toPrecision(3)} MB/s ${spread(r)} · ${fmtMs(r.ns)}`;




// ---- main ----

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const algos = FILE_ALGOS.filter((a) => !opts.filter || opts.filter.includes(a));
  if (algos.length === 0) throw Object.assign(new Error('--filter: the files cells have blake3 and blake2b only'), { usage: true });
  const t = opts.quick ? { warmMs: 20, roundMs: 20, rounds: 3 } : { warmMs: 300, roundMs: 200, rounds: 9 };
  const bigBytes = opts.quick ? 256 * MiB : GiB;
  const count = opts.quick ? 200 : 1000;
  const smallBytes = 64 * KiB;
  const notes = [];
  const timer = startCommandTimer();

  const m = require(ROOT);
  const files = require(path.join(ROOT, 'files.js'));
  const HASHERS = { blake3: m.Blake3Hasher, blake2b: m.Blake2BHasher };
  const ONESHOT = { blake3: m.blake3, blake2b: m.blake2b };

  const versions = { b3sum: commandVersion('b3sum'), b2sum: commandVersion('b2sum') };
  const COMMANDS = { blake3: 'b3sum', blake2b: 'b2sum' };
  for (const algo of algos)
    if (!versions[COMMANDS[algo]]) notes.push(`${COMMANDS[algo]} not found: its columns are left out, ${algo} digests checked against the main entry's one-shot`);
  const hasCommand = (algo) => algos.includes(algo) && versions[COMMANDS[algo]] !== null;

  const tmpDir = makeTempDir('blakekit-bench-files-');
  process.stderr.write(`files: writing a ${fmtBytes(bigBytes)} file and ${count} files of ${fmtBytes(smallBytes)}\n`);
  const { big, small } = makeFiles(tmpDir, bigBytes, count, smallBytes);
  readThrough([big, ...small]);

  // What each column does for an algorithm: a function of one run, or null where not offered.
  const readBuffer = Buffer.allocUnsafeSlow(MiB);
  const mainLoop = (algo) => () => {
    const hasher = new HASHERS[algo]();
    const fd = fs.openSync(big, 'r');
    try {
      let got;
      while ((got = fs.readSync(fd, readBuffer, 0, MiB, null)) > 0) hasher.update(got === MiB ? readBuffer : readBuffer.subarray(0, got));
    } finally {
      fs.closeSync(fd);
    }
    return hasher.digestBuffer();
  };
  const mainFiles = (algo) => () => small.map((file) => ONESHOT[algo](fs.readFileSync(file)));
  const poolFiles = (algo) => async () => {
    const digests = [];
    for await (const r of files.hashFiles(small, { algorithm: algo })) {
      if (r.error) throw r.error;
      digests.push(r.digest);
    }
    return digests;
  };
  const CASES = [
    {
      id: 'big',
      label: `hashFile, one ${fmtBytes(bigBytes)} file`,
      bytes: bigBytes,
      pool: (algo) => () => files.hashFile(big, { algorithm: algo }),
      main: mainLoop,
      commands: { blake3: [['b3sum --num-threads 1', ['--num-threads', '1']], ['b3sum', []]], blake2b: [['b2sum', []]] },
      argv: [big],
    },
    {
      id: 'many',
      label: `hashFiles, ${count.toLocaleString('en')} files of ${fmtBytes(smallBytes)}`,
      bytes: count * smallBytes,
      pool: poolFiles,
      main: mainFiles,
      commands: { blake3: [['b3sum --num-threads 1', ['--num-threads', '1']], ['b3sum', []]], blake2b: [['b2sum', []]] },
      argv: small,
    },
  ];
  const COLUMNS = ['blakekit/files', 'main thread', 'b3sum --num-threads 1', 'b3sum', 'b2sum'];

  // Digests first: the pool's and the main thread's, for every file, equal the command's (b3sum's
  // BLAKE3, b2sum's BLAKE2b-512). This also starts the pool's workers, so the timing leaves out
  // their start-up, and reads every file once more.
  const failures = [];
  let checks = 0;
  for (const algo of algos) {
    const hex = (digest) => digest.toString('hex');
    const wantBig = hasCommand(algo) ? commandDigests(COMMANDS[algo], [], [big])[0] : hex(mainLoop(algo)());
    const wantSmall = hasCommand(algo) ? commandDigests(COMMANDS[algo], [], small) : small.map((f) => hex(ONESHOT[algo](fs.readFileSync(f))));
    if (hasCommand(algo) && algo === 'blake3') {
      const single = commandDigests('b3sum', ['--num-threads', '1'], [big, ...small]);
      if (single.join() !== [wantBig, ...wantSmall].join()) failures.push('b3sum --num-threads 1 differs from b3sum');
    }
    const got = {
      hashFile: [hex(await files.hashFile(big, { algorithm: algo }))],
      'main-thread loop': [hex(mainLoop(algo)())],
      hashFiles: (await poolFiles(algo)()).map(hex),
      'main-thread one-shots': mainFiles(algo)().map(hex),
    };
    for (const [name, digests] of Object.entries(got)) {
      const want = name === 'hashFile' || name === 'main-thread loop' ? [wantBig] : wantSmall;
      if (digests.length !== want.length) failures.push(`${algo} ${name}: ${digests.length} digests for ${want.length} files`);
      for (let i = 0; i < Math.min(digests.length, want.length); i++) {
        checks++;
        if (digests[i] !== want[i]) failures.push(`${algo} ${name} file ${i + 1}: ${digests[i]} != ${want[i]}`);
      }
    }
  }
  if (failures.length) {
    console.error(`DIGEST MISMATCH (${failures.length} of ${checks} checks):\n  ${failures.slice(0, 40).join('\n  ')}`);
    process.exit(1);
  }
  process.stderr.write(`files: digests agree: ${checks} checks\n`);

  // Start-up alone, for reference: what every command cell pays on top of its hashing.
  const empty = path.join(tmpDir, 'empty.bin');
  fs.writeFileSync(empty, '');
  const command = (cmd, args) => (n) => timer.time(cmd, args, n);
  const refCells = [{ name: '`node -e 0`', run: command(process.execPath, ['-e', '0']) }];
  for (const algo of algos) if (hasCommand(algo)) refCells.push({ name: `\`${COMMANDS[algo]}\` of an empty file`, run: command(COMMANDS[algo], [empty]) });
  process.stderr.write('files: start-up\n');
  const refStats = await measureRow(refCells.map((c) => ({ ...c, bytes: 0 })), t);

  const results = {}; // `${case}|${algo}|${column}` -> { median, min, max, ns }
  for (const c of CASES)
    for (const algo of algos) {
      process.stderr.write(`files: ${c.id} ${algo}\n`);
      const row = [
        ['blakekit/files', { once: c.pool(algo) }],
        ['main thread', { once: c.main(algo) }],
        ...(hasCommand(algo) ? c.commands[algo] : []).map(([name, flags]) => [name, { run: command(COMMANDS[algo], [...flags, ...c.argv]) }]),
      ];
      const stats = await measureRow(row.map(([, cell]) => ({ ...cell, bytes: c.bytes })), t);
      row.forEach(([name], i) => (results[`${c.id}|${algo}|${name}`] = stats[i]));
    }
  timer.stop();
  removeTempDir();

  const get = (id, algo, column) => results[`${id}|${algo}|${column}`];
  const columns = COLUMNS.filter((col) => CASES.some((c) => algos.some((a) => get(c.id, a, col))));
  const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  const cpus = allowedCpus();
  const pinned = opts.pin ? 'not pinned (--pin is not applied here: the pool and b3sum use every core)' : 'not pinned';
  const out = [];
  out.push(
    `**blakekit/files benchmark** · ${new Date().toISOString()} · ${cpuModel()} · ` +
      `**${cores} cores** (os.availableParallelism())${cpus ? `, CPUs ${cpus}` : ''} · pool of ${files.getPoolSize()} workers · ` +
      `Node ${process.version} · ${pinned} · load ${os.loadavg()[0].toFixed(2)}${opts.quick ? ' · quick run' : ''} · ` +
      `${t.rounds} rounds of ~${t.roundMs} ms after ${t.warmMs} ms warm-up`,
  );
  out.push('');
  out.push(`Versions: blakekit ${require(path.join(ROOT, 'package.json')).version}${versions.b3sum ? `, ${versions.b3sum}` : ''}${versions.b2sum ? `, ${versions.b2sum}` : ''}.`);
  out.push(
    'Files in the page cache (written, synced and read once before timing). Cells: MB/s, median ± half the min–max ' +
      'spread, · the median time of one run. b3sum/b2sum cells time the whole command, spawn and start-up included ' +
      '(see the start-up table), spawned by a small Node helper process. The pool is warmed up before timing.',
  );
  out.push('');
  const rows = [];
  for (const c of CASES)
    for (const algo of algos) rows.push([c.label, algo, ...columns.map((col) => (get(c.id, algo, col) ? fmtRate(get(c.id, algo, col)) : '—'))]);
  out.push(table(['case', 'algorithm', ...columns], rows));
  out.push('');
  out.push('Start-up, for reference (one whole run, spawned as the command cells are):');
  out.push('');
  out.push(table(['command', 'time'], refCells.map((c, i) => [c.name, `${fmtMs(1e9 / refStats[i].median)} ${spread(refStats[i])}`])));
  out.push('');

  const ratio = (a, b) => (a && b ? a.median / b.median : NaN);
  const tracked = [];
  if (algos.includes('blake3')) {
    const many = CASES[1];
    const bigCase = CASES[0];
    const r1 = ratio(get('many', 'blake3', 'blakekit/files'), get('many', 'blake3', 'b3sum'));
    const r2 = ratio(get('big', 'blake3', 'blakekit/files'), get('big', 'blake3', 'b3sum --num-threads 1'));
    const met = (r, target) => (Number.isFinite(r) ? (r >= target ? 'met' : '**not met**') : '—');
    tracked.push(['hashFiles blake3 / `b3sum` (all files in one command)', many.label.replace(/^hashFiles, /, ''), fmtRatio(r1), '≥ 0.80', met(r1, 0.8)]);
    tracked.push(['hashFile blake3 / `b3sum --num-threads 1`', bigCase.label.replace(/^hashFile, /, ''), fmtRatio(r2), '≥ 1.00', met(r2, 1.0)]);
  }
  if (tracked.length) {
    out.push('Ratios tracked (by median speed):');
    out.push('');
    out.push(table(['ratio', 'case', 'value', 'target', ''], tracked));
  }
  if (notes.length) out.push('', ...notes.map((n) => `Note: ${n}.`));
  console.log(out.join('\n'));
}

if (process.argv[2] === '--command-timer') commandTimer();
else
  main().catch((e) => {
    console.error(e && e.usage ? e.message : e && e.stack ? e.stack : e);
    process.exit(e && e.usage ? 2 : 1);
  });
