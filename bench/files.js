'use strict';
// `node bench/files.js [--quick] [--filter blake3,blake2b]`; `npm run bench` runs it after its
// other tables, in a process of its own (`--files` for this section alone, `--no-files` to leave
// it out). blakekit/files on files in the page cache: hashFile on one large file and hashFiles on
// many small ones, beside b3sum and b2sum run as whole commands and the main entry on the main
// thread. Then, for BLAKE3, by threads: hashFile on the large file with the pool at 1, 2, 4, 8
// and all cores (setPoolSize), beside `b3sum --num-threads N` and `b3sum`, and hash() of the same
// bytes in a Buffer (and in one over a SharedArrayBuffer) at the same pool sizes, beside the main
// entry's one-thread blake3(). Every digest is checked against b3sum's and b2sum's first. See
// bench/README.md.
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
  coreCount,
  threadCounts,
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
function runCommand(cmd, args, keepOutput = false, env = process.env) {
  const r = spawnSync(cmd, args, {
    env,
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
    time: (cmd, args, n, env) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.send({ cmd, args, n, env });
      }),
    stop: () => child.connected && child.disconnect(),
  };
}

function commandTimer() {
  process.on('message', ({ cmd, args, n, env }) => {
    try {
      const t0 = nowNs();
      for (let i = 0; i < n; i++) runCommand(cmd, args, false, env);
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
  // The 1-minute load average before the run, and at its end, which counts the run's own threads.
  const loadAtStart = os.loadavg()[0];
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
  const cores = coreCount();
  const defaultPoolSize = files.getPoolSize();
  // The by-threads tables (BLAKE3): the pool's size is the number of threads hashFile and hash
  // give a large BLAKE3 input; "all" is the pool's default size, one per core.
  const sweep = algos.includes('blake3') ? threadCounts(cores) : [];
  const poolSizeOf = (c) => (c.all ? defaultPoolSize : c.n);
  if (sweep.length && require(path.join(ROOT, 'lib', 'native', 'load')).loadParallelAddon() === null)
    notes.push('this build has no blakekit_parallel.node: hashFile and hash() hash a BLAKE3 input on one thread whatever the pool size');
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
  // The large file's bytes in memory, for hash() of a Buffer: one over an ArrayBuffer (whose bytes
  // the parallel addon copies into each thread's window, a piece at a time, so that memory taken
  // away meanwhile fails the hash instead of the process) and one over a SharedArrayBuffer (read
  // in place).
  const bigBuffer = sweep.length ? fs.readFileSync(big) : null;
  const sharedBuffer = sweep.length ? Buffer.from(new SharedArrayBuffer(bigBytes)) : null;
  if (sharedBuffer) bigBuffer.copy(sharedBuffer);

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
  // The by-threads cells: hashFile and hash() of the same bytes at every pool size, the main
  // entry's blake3() of the Buffer, and b3sum at every thread count, against b3sum's digest.
  if (sweep.length) {
    const want = hasCommand('blake3') ? commandDigests('b3sum', [], [big])[0] : mainLoop('blake3')().toString('hex');
    const check = (name, digest) => {
      checks++;
      if (digest !== want) failures.push(`blake3 ${name}: ${digest} != ${want}`);
    };
    check('blake3(buffer)', m.blake3(bigBuffer).toString('hex'));
    check('blake3(shared buffer)', m.blake3(sharedBuffer).toString('hex'));
    for (const c of sweep) {
      const size = poolSizeOf(c);
      files.setPoolSize(size);
      check(`hashFile, pool of ${size}`, (await files.hashFile(big, { algorithm: 'blake3' })).toString('hex'));
      check(`hash(buffer), pool of ${size}`, (await files.hash(bigBuffer, { algorithm: 'blake3' })).toString('hex'));
      check(`hash(shared buffer), pool of ${size}`, (await files.hash(sharedBuffer, { algorithm: 'blake3' })).toString('hex'));
      if (hasCommand('blake3') && !c.all) check(`b3sum --num-threads ${c.n}`, commandDigests('b3sum', ['--num-threads', String(c.n)], [big])[0]);
    }
    files.setPoolSize(defaultPoolSize);
  }
  if (failures.length) {
    console.error(`DIGEST MISMATCH (${failures.length} of ${checks} checks):\n  ${failures.slice(0, 40).join('\n  ')}`);
    process.exit(1);
  }
  process.stderr.write(`files: digests agree: ${checks} checks\n`);

  // Start-up alone, for reference: what every command cell pays on top of its hashing.
  const empty = path.join(tmpDir, 'empty.bin');
  fs.writeFileSync(empty, '');
  const command = (cmd, args, env) => (n) => timer.time(cmd, args, n, env);
  const refCells = [{ name: '`node -e 0`', run: command(process.execPath, ['-e', '0']) }];
  // NODE_OPTIONS and NODE_EXTRA_CA_CERTS (a certificate file read and parsed before the first line)
  // change every Node start-up: when set, `node -e 0` is also shown without them.
  const nodeEnv = ['NODE_OPTIONS', 'NODE_EXTRA_CA_CERTS'].filter((name) => process.env[name]);
  if (nodeEnv.length) {
    const bareEnv = { ...process.env };
    for (const name of nodeEnv) delete bareEnv[name];
    refCells.push({ name: `\`node -e 0\` without ${nodeEnv.join(', ')}`, run: command(process.execPath, ['-e', '0'], bareEnv) });
  }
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

  // By threads. A cell sets the pool's size before its runs, outside their timing. The pool first
  // goes down to one worker (hashFile of one file needs no more), so that no idle worker of the
  // cells above is ending while these are timed.
  const byThreads = {}; // file: { blakekit, b3sum }, buffer and shared: { main, blakekit }: stats per sweep entry
  if (sweep.length) {
    files.setPoolSize(1);
    await new Promise((resolve) => setTimeout(resolve, 200));
    const atPoolSize = (size, call) => async (n) => {
      files.setPoolSize(size);
      const t0 = nowNs();
      for (let i = 0; i < n; i++) await call();
      return nowNs() - t0;
    };
    const b3sumArgs = (c) => (c.all ? [big] : ['--num-threads', String(c.n), big]);
    process.stderr.write('files: hashFile blake3 by threads\n');
    const fileCells = [
      ...sweep.map((c) => ({ run: atPoolSize(poolSizeOf(c), () => files.hashFile(big, { algorithm: 'blake3' })), bytes: bigBytes })),
      ...(hasCommand('blake3') ? sweep.map((c) => ({ run: command('b3sum', b3sumArgs(c)), bytes: bigBytes })) : []),
    ];
    const fileStats = await measureRow(fileCells, t);
    byThreads.file = { blakekit: fileStats.slice(0, sweep.length), b3sum: hasCommand('blake3') ? fileStats.slice(sweep.length) : null };
    process.stderr.write('files: hash(buffer) blake3 by threads\n');
    const bufferCells = (buffer) => [
      { once: () => m.blake3(buffer), bytes: bigBytes },
      ...sweep.map((c) => ({ run: atPoolSize(poolSizeOf(c), () => files.hash(buffer, { algorithm: 'blake3' })), bytes: bigBytes })),
    ];
    const bufferStats = await measureRow([...bufferCells(bigBuffer), ...bufferCells(sharedBuffer)], t);
    const half = sweep.length + 1;
    byThreads.buffer = { main: bufferStats[0], blakekit: bufferStats.slice(1, half) };
    byThreads.shared = { main: bufferStats[half], blakekit: bufferStats.slice(half + 1) };
    files.setPoolSize(defaultPoolSize);
  }
  timer.stop();
  removeTempDir();

  const get = (id, algo, column) => results[`${id}|${algo}|${column}`];
  const columns = COLUMNS.filter((col) => CASES.some((c) => algos.some((a) => get(c.id, a, col))));
  const cpus = allowedCpus();
  const pinned = opts.pin ? 'not pinned (--pin is not applied here: the pool and b3sum use every core)' : 'not pinned';
  const out = [];
  out.push(
    `**blakekit/files benchmark** · ${new Date().toISOString()} · ${cpuModel()} · ` +
      `**${cores} cores** (os.availableParallelism())${cpus ? `, CPUs ${cpus}` : ''} · pool of ${files.getPoolSize()} workers · ` +
      `Node ${process.version} · ${pinned} · load ${loadAtStart.toFixed(2)} at the start, ${os.loadavg()[0].toFixed(2)} at the end${opts.quick ? ' · quick run' : ''} · ` +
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

  const speedUp = (a, b) => (a && b ? `${(a.median / b.median).toFixed(2)}×` : '—');
  const threadsLabel = (c) => (c.all ? `all (${poolSizeOf(c)})` : String(c.n));
  if (byThreads.file) {
    const { blakekit, b3sum } = byThreads.file;
    out.push(
      `\`hashFile\` of one ${fmtBytes(bigBytes)} file (BLAKE3) by threads, on **${cores} cores**: blakekit/files with the pool at ` +
        '`setPoolSize(N)` (a BLAKE3 file of 2 MiB or more is hashed on up to that many threads), `b3sum --num-threads N`; ' +
        `the row "all" is the pool's default size and \`b3sum\` with its default threads. Speed-up: the tool's speed over its ` +
        'own at 1 thread. blakekit ÷ b3sum: by speed, higher is better (b3sum cells include its spawn and start-up).',
    );
    out.push('');
    const rows = sweep.map((c, i) => [
      threadsLabel(c),
      fmtRate(blakekit[i]),
      speedUp(blakekit[i], blakekit[0]),
      b3sum ? fmtRate(b3sum[i]) : '—',
      b3sum ? speedUp(b3sum[i], b3sum[0]) : '—',
      b3sum ? fmtRatio(blakekit[i].median / b3sum[i].median) : '—',
    ]);
    out.push(table(['threads N', 'blakekit/files `hashFile`, pool of N', 'speed-up', '`b3sum --num-threads N` (all: `b3sum`)', 'speed-up', 'blakekit ÷ b3sum'], rows));
    out.push('');
  }
  if (byThreads.buffer) {
    const { buffer, shared } = byThreads;
    out.push(
      `\`hash\` of a ${fmtBytes(bigBytes)} Buffer (BLAKE3) by threads, on **${cores} cores**: blakekit/files with the pool at ` +
        "`setPoolSize(N)` (hash() gives a BLAKE3 input of 2 MiB or more all of the pool's threads), beside the main entry's " +
        '`blake3(buffer)` on the calling thread; a Buffer over an ArrayBuffer (its bytes copied by the kernel into each ' +
        "thread's window, a piece at a time) and one over a SharedArrayBuffer (read in place). Speed-up: over `blake3(buffer)` of the same Buffer.",
    );
    out.push('');
    const rows = [
      ['`blake3(buffer)` (main entry)', '1', fmtRate(buffer.main), '1.00×', fmtRate(shared.main), '1.00×'],
      ...sweep.map((c, i) => [
        `\`hash(buffer)\`, pool of ${poolSizeOf(c)}`,
        threadsLabel(c),
        fmtRate(buffer.blakekit[i]),
        speedUp(buffer.blakekit[i], buffer.main),
        fmtRate(shared.blakekit[i]),
        speedUp(shared.blakekit[i], shared.main),
      ]),
    ];
    out.push(table(['call', 'threads N', 'Buffer', 'speed-up', 'Buffer over a SharedArrayBuffer', 'speed-up'], rows));
    out.push('');
  }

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
    if (byThreads.file?.b3sum) {
      const r3 = ratio(byThreads.file.blakekit.at(-1), byThreads.file.b3sum.at(-1));
      tracked.push([`hashFile blake3 / \`b3sum\`, all cores both (pool of ${defaultPoolSize})`, bigCase.label.replace(/^hashFile, /, ''), fmtRatio(r3), '—', '']);
    }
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
