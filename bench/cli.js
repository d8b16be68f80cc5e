'use strict';
// `node bench/cli.js [--quick]` (`npm run bench:cli`): the blakekit command against b3sum and b2sum,
// every one run as a whole command (spawn, start-up, hashing, exit) on files in the page cache:
// one large file, four medium ones and many small ones, beside `node -e 0`, what any Node program
// pays before its first line. The large file is also hashed by threads: `blakekit -a blake3
// --num-threads N` for N = 1, 2, 4, 8 (those below the core count) and its default (all cores),
// beside `b3sum --num-threads N` and `b3sum`. The outputs are checked against b3sum's and b2sum's
// first. See bench/README.md. The temporary directory, file bytes, timing and table helpers are
// shared with bench/files.js (bench/shared.js).
//
// NODE_OPTIONS and NODE_EXTRA_CA_CERTS change the start-up of every Node process (the second has
// the certificate file read and parsed before the first line runs, though a hashing tool makes no
// TLS connection). Every row runs in the environment as given; when either variable is set, every
// blakekit row is also run without them, in a row of its own marked "without …" and timed side by
// side with the others, and the start-up table gives `node -e 0` both ways. The tracked ratios are
// judged on the rows as given, and shown for the rows without the variables beside them.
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
const BLAKEKIT = path.join(ROOT, 'bin', 'blakekit.js');

function parseArgs(argv) {
  const opts = { quick: false };
  for (const a of argv) {
    if (a === '--quick') opts.quick = true;
    else if (a === '--help' || a === '-h') {
      console.log('usage: node bench/cli.js [--quick]');
      process.exit(0);
    } else throw Object.assign(new Error(`unknown argument: ${a} (usage: node bench/cli.js [--quick])`), { usage: true });
  }
  return opts;
}

// ---- the temporary files: one directory, removed on every way out ----



// Large files are one 16 MiB block written over and over, each file's copy rotated by its own
// offset, so that no two files have the same digest and a line given for the wrong file shows in
// the check; small files are distinct slices of it. Each file is synced, so that no write-back
// runs during the timing; its pages stay in the cache.
const BLOCK_BYTES = 16 * MiB;
const SMALL_STEP = 4099; // 2,000 steps of this stay inside the block

function writeFile(file, block, bytes) {
  const fd = fs.openSync(file, 'w');
  try {
    for (let at = 0; at < bytes; at += block.length) fs.writeSync(fd, block, 0, Math.min(block.length, bytes - at));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function makeFiles(dir, sizes) {
  const block = pseudoRandom(BLOCK_BYTES);
  const rotated = (by) => Buffer.concat([block.subarray(by), block.subarray(0, by)]);
  const one = 'one.bin';
  writeFile(path.join(dir, one), block, sizes.oneBytes);
  const four = [];
  for (let i = 0; i < 4; i++) {
    const name = `four-${i}.bin`;
    writeFile(path.join(dir, name), rotated((i + 1) * 64 * KiB), sizes.fourBytes);
    four.push(name);
  }
  const small = [];
  for (let i = 0; i < sizes.count; i++) {
    const name = `small-${String(i).padStart(4, '0')}.bin`;
    writeFile(path.join(dir, name), block.subarray(i * SMALL_STEP, i * SMALL_STEP + sizes.smallBytes), sizes.smallBytes);
    small.push(name);
  }
  return { one, four, small };
}

// One full read of every file before anything is timed, so that all of them are in the cache.
function readThrough(dir, names) {
  const buf = Buffer.allocUnsafeSlow(MiB);
  for (const name of names) {
    const fd = fs.openSync(path.join(dir, name), 'r');
    try {
      while (fs.readSync(fd, buf, 0, buf.length, null) > 0);
    } finally {
      fs.closeSync(fd);
    }
  }
}

// ---- the commands ----

// A command's run as a whole, in the files' directory (so every tool gets the same short names and
// prints them alike). Output goes to /dev/null when timed, to a pipe when it is checked.
function runCommand(cmd, args, cwd, keepOutput = false, env = process.env) {
  const r = spawnSync(cmd, args, {
    cwd,
    env,
    stdio: ['ignore', keepOutput ? 'pipe' : 'ignore', 'pipe'],
    maxBuffer: 64 * MiB,
  });
  if (r.error) throw r.error;
  if (r.status !== 0) {
    const how = r.signal ? `was killed by ${r.signal}` : `exited with ${r.status}`;
    throw Object.assign(new Error(`\`${shown(cmd, args)}\` ${how}: ${String(r.stderr).trim()}`), { status: r.status, stderr: String(r.stderr) });
  }
  return r.stdout;
}

const shown = (cmd, args) => [cmd === process.execPath ? 'node' : cmd, ...args.slice(0, 4)].join(' ') + (args.length > 4 ? ' …' : '');

// Every timed run, of every tool, is spawned by one small Node helper process started before the
// files are made: the same spawn path for all, from a process whose fork is as cheap as Node's gets.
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
    time: (cmd, args, cwd, n, env) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.send({ cmd, args, cwd, n, env });
      }),
    stop: () => child.connected && child.disconnect(),
  };
}

function commandTimer() {
  process.on('message', ({ cmd, args, cwd, n, env }) => {
    try {
      const t0 = nowNs();
      for (let i = 0; i < n; i++) runCommand(cmd, args, cwd, false, env || process.env);
      process.send({ ns: nowNs() - t0 });
    } catch (e) {
      process.send({ error: e.message });
    }
  });
}


// ---- timing ----



// Times one row of cells { run: async (n) => ns of n runs }. Each is calibrated (a round repeats
// the command until it lasts about t.roundMs, at least once) and warmed up for t.warmMs, or one
// round when that is longer; then the rounds go round-robin over the cells, so that a slow spell
// of the machine hits them all alike. Gives per cell the time of one run: median, min, max (ns).
async function measureRow(cells, t) {
  const timed = [];
  for (const c of cells) {
    const one = await c.run(1);
    const n = Math.max(1, Math.round((t.roundMs * 1e6) / one));
    const end = nowNs() + t.warmMs * 1e6;
    if (n > 1 || one < t.warmMs * 1e6) do await c.run(n); while (nowNs() < end);
    timed.push({ run: c.run, n, times: [] });
  }
  for (let r = 0; r < t.rounds; r++) for (const c of timed) c.times.push((await c.run(c.n)) / c.n);
  return timed.map((c) => summarize(c.times));
}

// ---- output ----

const spread = (s) => `±${((50 * (s.max - s.min)) / s.median).toFixed(1)}%`;
const mbs = (bytes, ns) => {
  const v = bytes / (ns / 1e9) / 1e6;
  return `${v >= 100 ? v.toFixed(0) : v.toPrecision(3)} MB/s`;
};




// The first lines that differ between two outputs, for the mismatch report.
function firstDifferences(got, want, limit = 5) {
  const a = got.toString('latin1').split('\n');
  const b = want.toString('latin1').split('\n');
  const out = [];
  for (let i = 0; i < Math.max(a.length, b.length) && out.length < limit; i++)
    if (a[i] !== b[i]) out.push(`line ${i + 1}: ${JSON.stringify(a[i] ?? '(none)')} != ${JSON.stringify(b[i] ?? '(none)')}`);
  return out;
}

// ---- main ----

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  // The 1-minute load average before the run, and at its end, which counts the run's own threads.
  const loadAtStart = os.loadavg()[0];
  const t = opts.quick ? { warmMs: 20, roundMs: 20, rounds: 3 } : { warmMs: 300, roundMs: 200, rounds: 9 };
  const sizes = opts.quick
    ? { oneBytes: 256 * MiB, fourBytes: 64 * MiB, count: 500, smallBytes: 4 * KiB }
    : { oneBytes: GiB, fourBytes: 256 * MiB, count: 2000, smallBytes: 4 * KiB };
  const notes = [];
  const timer = startCommandTimer();

  const versions = { b3sum: commandVersion('b3sum'), b2sum: commandVersion('b2sum') };
  if (!versions.b3sum && !versions.b2sum) throw new Error('neither b3sum nor b2sum was found: they are what blakekit is compared with');
  if (!versions.b3sum) notes.push('b3sum not found (Debian package b3sum): the BLAKE3 rows are left out');
  if (!versions.b2sum) notes.push('b2sum not found (GNU coreutils): the BLAKE2b rows are left out');

  const tmpDir = makeTempDir('blakekit-bench-cli-');
  const dir = tmpDir;
  process.stderr.write(
    `cli: writing one ${fmtBytes(sizes.oneBytes)} file, four of ${fmtBytes(sizes.fourBytes)} and ${sizes.count} of ${fmtBytes(sizes.smallBytes)}\n`,
  );
  const files = makeFiles(dir, sizes);
  const empty = 'empty.bin';
  fs.writeFileSync(path.join(dir, empty), '');
  readThrough(dir, [files.one, ...files.four, ...files.small]);

  // Variables that change every Node start-up (NODE_EXTRA_CA_CERTS: the certificate file is read
  // and parsed before the first line runs). The commands keep the environment they were given;
  // start-up is also shown without these, to tell what they cost.
  const nodeEnv = ['NODE_OPTIONS', 'NODE_EXTRA_CA_CERTS'].filter((name) => process.env[name]);
  const bareEnv = { ...process.env };
  for (const name of nodeEnv) delete bareEnv[name];
  const without = `without ${nodeEnv.join(', ')}`;
  if (nodeEnv.length)
    notes.push(
      `${nodeEnv.join(' and ')} ${nodeEnv.length > 1 ? 'are' : 'is'} set here, and every Node start-up (\`node -e 0\`, blakekit) pays for ${nodeEnv.length > 1 ? 'them' : 'it'}; ` +
        `every row runs with ${nodeEnv.length > 1 ? 'them' : 'it'}, and each blakekit row is also run ${without} (the rows so marked), ` +
        'as `node -e 0` in the start-up table',
    );

  // --num-threads is newer than the rest of the command: without it, its rows are left out.
  const node = process.execPath;
  let threadsFlag = true;
  try {
    runCommand(node, [BLAKEKIT, '--num-threads', '1', empty], dir, true);
  } catch (e) {
    threadsFlag = false;
    const why = String(e.stderr || e.message).split('\n')[0].trim();
    notes.push(`this blakekit has no --num-threads (${why}): its rows are left out`);
  }

  // The commands, as rows: what they run, the command each one's output must equal, and which
  // cases they run in. The by-threads rows (`sweep`: 2, 4 and 8 threads, where there are more
  // cores) run on the one large file only; 1 thread and the default (all cores) run in the main
  // table too. With NODE_OPTIONS or NODE_EXTRA_CA_CERTS set, each blakekit row has a twin run
  // without them (`bare`: the name of the row it is the twin of).
  const ALL = ['one', 'four', 'small'];
  const BIG = ['one', 'four'];
  const cores = coreCount();
  const sweep = threadCounts(cores);
  const middle = sweep.filter((c) => !c.all && c.n !== 1).map((c) => c.n);
  const withThreads = (name, n) => (n === null ? name : `${name} --num-threads ${n}`);
  const threadFlags = (n) => (n === null ? [] : ['--num-threads', String(n)]);
  const rows = [
    { name: 'blakekit -a blake3', cmd: node, flags: [BLAKEKIT, '-a', 'blake3'], ref: 'b3sum', cases: ALL, need: versions.b3sum },
    ...[1, ...middle].map((n) => ({
      name: withThreads('blakekit -a blake3', n),
      cmd: node,
      flags: [BLAKEKIT, '-a', 'blake3', ...threadFlags(n)],
      ref: 'b3sum',
      cases: n === 1 ? BIG : ['one'],
      sweep: n !== 1,
      need: versions.b3sum && threadsFlag,
    })),
    { name: 'b3sum', cmd: 'b3sum', flags: [], cases: ALL, need: versions.b3sum },
    ...[1, ...middle].map((n) => ({
      name: withThreads('b3sum', n),
      cmd: 'b3sum',
      flags: threadFlags(n),
      ref: 'b3sum',
      cases: n === 1 ? BIG : ['one'],
      sweep: n !== 1,
      need: versions.b3sum,
    })),
    { name: 'blakekit -a blake2b', cmd: node, flags: [BLAKEKIT, '-a', 'blake2b'], ref: 'b2sum', cases: ALL, need: versions.b2sum },
    { name: 'b2sum', cmd: 'b2sum', flags: [], cases: ALL, need: versions.b2sum },
  ].filter((c) => c.need);
  const bareName = (name) => `${name} (${without})`;
  const COMMANDS = [];
  for (const row of rows) {
    COMMANDS.push(row);
    if (nodeEnv.length && row.cmd === node) COMMANDS.push({ ...row, name: bareName(row.name), bare: row.name, env: bareEnv });
  }
  const byName = Object.fromEntries(COMMANDS.map((c) => [c.name, c]));
  const shownName = (command) => (command.bare ? `\`${command.bare}\` ${without}` : `\`${command.name}\``);
  const mainRows = COMMANDS.filter((command) => !command.sweep);
  const CASES = [
    { id: 'one', label: `one ${fmtBytes(sizes.oneBytes)} file`, argv: [files.one], bytes: sizes.oneBytes },
    { id: 'four', label: `four ${fmtBytes(sizes.fourBytes)} files`, argv: files.four, bytes: 4 * sizes.fourBytes },
    {
      id: 'small',
      label: `${sizes.count.toLocaleString('en')} files of ${fmtBytes(sizes.smallBytes)}`,
      argv: files.small,
      bytes: sizes.count * sizes.smallBytes,
    },
  ];

  // Outputs first, byte for byte: every command's against its reference's on the same argv (the
  // references' own output being the lines b3sum and b2sum print). This also warms every path.
  const failures = [];
  let checks = 0;
  for (const c of CASES) {
    const outputs = {};
    for (const command of COMMANDS)
      if (command.cases.includes(c.id)) outputs[command.name] = runCommand(command.cmd, [...command.flags, ...c.argv], dir, true, command.env);
    for (const command of COMMANDS) {
      if (!command.ref || !outputs[command.name]) continue;
      const want = outputs[command.ref];
      checks++;
      if (!outputs[command.name].equals(want)) {
        failures.push(`${c.label}: \`${command.name}\` differs from \`${command.ref}\``);
        for (const d of firstDifferences(outputs[command.name], want)) failures.push(`  ${d}`);
      }
    }
  }
  if (failures.length) {
    console.error(`OUTPUT MISMATCH:\n  ${failures.join('\n  ')}`);
    process.exit(1);
  }
  process.stderr.write(`cli: outputs agree: ${checks} comparisons\n`);

  const spawned = (cmd, args, env) => (n) => timer.time(cmd, args, dir, n, env);
  const results = {}; // `${case}|${command}` -> { median, min, max } (ns of one run)

  // The small files' row also holds start-up alone (the spawn path with `true`, `node -e 0`, and
  // every command on an empty file), so that its ratio compares figures taken side by side.
  const startCells = [
    { name: '`true` (the spawn itself)', key: 'true', run: spawned('true', []) },
    { name: '`node -e 0`', key: 'node', run: spawned(node, ['-e', '0']) },
    ...(nodeEnv.length
      ? [{ name: `\`node -e 0\` without ${nodeEnv.join(', ')}`, key: 'node bare', run: spawned(node, ['-e', '0'], bareEnv) }]
      : []),
    ...mainRows.map((command) => ({
      name: command.bare ? `\`${command.bare}\` of an empty file ${without}` : `\`${command.name}\` of an empty file`,
      key: command.name,
      run: spawned(command.cmd, [...command.flags, empty], command.env),
    })),
  ];
  const startup = {};
  for (const c of CASES) {
    process.stderr.write(`cli: ${c.label}\n`);
    const row = COMMANDS.filter((command) => command.cases.includes(c.id)).map((command) => ({
      key: `${c.id}|${command.name}`,
      run: spawned(command.cmd, [...command.flags, ...c.argv], command.env),
    }));
    const extra = c.id === 'small' ? startCells : [];
    const stats = await measureRow([...row, ...extra], t);
    row.forEach((cell, i) => (results[cell.key] = stats[i]));
    extra.forEach((cell, i) => (startup[cell.key] = stats[row.length + i]));
  }
  timer.stop();
  removeTempDir();

  const get = (id, name) => results[`${id}|${name}`];
  const cpus = allowedCpus();
  const out = [];
  out.push(
    `**blakekit command benchmark** · ${new Date().toISOString()} · ${cpuModel()} · ` +
      `**${cores} cores** (os.availableParallelism())${cpus ? `, CPUs ${cpus}` : ''} · ` +
      `Node ${process.version} · not pinned · load ${loadAtStart.toFixed(2)} at the start, ${os.loadavg()[0].toFixed(2)} at the end${opts.quick ? ' · quick run' : ''} · ` +
      `${t.rounds} rounds of ~${t.roundMs} ms (at least one run) after ${t.warmMs} ms warm-up`,
  );
  out.push('');
  out.push(
    `Versions: blakekit ${require(path.join(ROOT, 'package.json')).version} (\`node bin/blakekit.js\`` +
      `${threadsFlag ? '' : ', no --num-threads'})${versions.b3sum ? `, ${versions.b3sum}` : ''}${versions.b2sum ? `, ${versions.b2sum}` : ''}.`,
  );
  out.push(
    'Whole commands (spawn, start-up, hashing, exit), all spawned alike by one small Node helper, standard output to ' +
      '/dev/null; files in the page cache (written, synced and read once before timing), all named in one argument list. ' +
      'Cells: median time of one run ± half the min–max spread, · MB/s over all the bytes.',
  );
  out.push('');
  const cell = (s, bytes) => (s ? `${fmtMs(s.median)} ${spread(s)} · ${mbs(bytes, s.median)}` : '—');
  out.push(
    table(
      ['command', ...CASES.map((c) => c.label)],
      mainRows.map((command) => [shownName(command), ...CASES.map((c) => cell(get(c.id, command.name), c.bytes))]),
    ),
  );
  out.push('');
  out.push('Start-up alone (in the small files’ rounds):');
  out.push('');
  out.push(table(['command', 'time'], startCells.map((c) => [c.name, `${fmtMs(startup[c.key].median)} ${spread(startup[c.key])}`])));
  out.push('');
  // What is left of each cell once the same command's start-up (its run on an empty file) is taken
  // away: the hashing and reading, as a rate, and the share start-up takes of the whole run.
  out.push('Less start-up (each cell’s median minus the same command on an empty file): MB/s · start-up’s share of the run:');
  out.push('');
  const less = (s, bytes, start) => {
    if (!s || !start) return '—';
    const rest = s.median - start.median;
    const share = `${((100 * start.median) / s.median).toFixed(0)}%`;
    return rest > 0 ? `${mbs(bytes, rest)} · ${share}` : `— · ${share}`;
  };
  out.push(
    table(
      ['command', ...CASES.map((c) => c.label)],
      mainRows.map((command) => [shownName(command), ...CASES.map((c) => less(get(c.id, command.name), c.bytes, startup[command.name]))]),
    ),
  );
  out.push('');

  // The one large file by threads: 1, 2, 4, 8 and all (the default of both tools).
  const [one, four, small] = CASES;
  const speed = (id, a, b) => (get(id, a) && get(id, b) ? get(id, b).median / get(id, a).median : NaN);
  if (byName.b3sum) {
    const mine = (c) => (c.all ? 'blakekit -a blake3' : withThreads('blakekit -a blake3', c.n));
    const theirs = (c) => (c.all ? 'b3sum' : withThreads('b3sum', c.n));
    const first = sweep[0];
    const speedUp = (name, base) => (get('one', name) && get('one', base) ? `${speed('one', name, base).toFixed(2)}×` : '—');
    const header = ['threads N', '`blakekit -a blake3 --num-threads N` (all: no option)', 'speed-up'];
    if (nodeEnv.length) header.push(`the same, ${without}`, 'speed-up');
    header.push('`b3sum --num-threads N` (all: no option)', 'speed-up', 'blakekit ÷ b3sum');
    if (nodeEnv.length) header.push(`blakekit ${without} ÷ b3sum`);
    const sweepRows = sweep.map((c) => {
      const cells = [c.all ? `all (${c.n})` : String(c.n), cell(get('one', mine(c)), one.bytes), speedUp(mine(c), mine(first))];
      if (nodeEnv.length) cells.push(cell(get('one', bareName(mine(c))), one.bytes), speedUp(bareName(mine(c)), bareName(mine(first))));
      cells.push(cell(get('one', theirs(c)), one.bytes), speedUp(theirs(c), theirs(first)), fmtRatio(speed('one', mine(c), theirs(c))));
      if (nodeEnv.length) cells.push(fmtRatio(speed('one', bareName(mine(c)), theirs(c))));
      return cells;
    });
    out.push(
      `The ${one.label} by threads (BLAKE3), on **${cores} cores** (os.availableParallelism()): whole commands as above, ` +
        "the row \"all\" each tool's default (one thread per core). Speed-up: the command's speed over its own at 1 thread; " +
        'blakekit ÷ b3sum by speed, higher is better.',
    );
    out.push('');
    out.push(table(header, sweepRows));
    out.push('');
  }

  // The tracked ratios, by median time: speed ratio = the other's time / blakekit's. Each is judged
  // on the rows as given; beside it, the same ratio from the rows without NODE_OPTIONS and
  // NODE_EXTRA_CA_CERTS (and `node -e 0` without them, for the small files' bound).
  const atLeast = (r, target) => (Number.isFinite(r) ? (r >= target ? 'met' : '**not met**') : '—');
  const bareSpeed = (id, a, b) => (nodeEnv.length ? speed(id, bareName(a), b) : NaN);
  const tracked = [];
  const track = (what, label, r, rBare, target, verdict) => tracked.push([what, label, fmtRatio(r), target, verdict, ...(nodeEnv.length ? [fmtRatio(rBare)] : [])]);
  if (byName.b3sum) {
    const r = speed('four', 'blakekit -a blake3', 'b3sum');
    track('`blakekit -a blake3` / `b3sum` speed (default threads both)', `${four.label}, BLAKE3`, r, bareSpeed('four', 'blakekit -a blake3', 'b3sum'), '≥ 0.80', atLeast(r, 0.8));
    for (const name of ['blakekit -a blake3', 'blakekit -a blake3 --num-threads 1']) {
      if (!byName[name]) continue;
      const r1 = speed('one', name, 'b3sum --num-threads 1');
      track(`\`${name}\` / \`b3sum --num-threads 1\` speed`, `${one.label}, BLAKE3`, r1, bareSpeed('one', name, 'b3sum --num-threads 1'), '≥ 1.00', atLeast(r1, 1.0));
    }
    const rAll = speed('one', 'blakekit -a blake3', 'b3sum');
    track('`blakekit -a blake3` / `b3sum` speed (all cores both)', `${one.label}, BLAKE3`, rAll, bareSpeed('one', 'blakekit -a blake3', 'b3sum'), '—', '');
  }
  if (byName.b2sum)
    for (const c of [one, four]) {
      const r = speed(c.id, 'blakekit -a blake2b', 'b2sum');
      track('`blakekit -a blake2b` / `b2sum` speed', `${c.label}, BLAKE2b`, r, bareSpeed(c.id, 'blakekit -a blake2b', 'b2sum'), '≥ 1.30', atLeast(r, 1.3));
    }
  if (byName.b3sum) {
    const mine = get('small', 'blakekit -a blake3');
    const theirs = get('small', 'b3sum');
    const bound = startup.node.median + 1.5 * theirs.median;
    const r = mine.median / bound;
    const rBare = nodeEnv.length ? get('small', bareName('blakekit -a blake3')).median / (startup['node bare'].median + 1.5 * theirs.median) : NaN;
    track(
      `\`blakekit -a blake3\` time / (\`node -e 0\` + 1.5 × \`b3sum\`): ${fmtMs(mine.median)} / (${fmtMs(startup.node.median)} + 1.5 × ${fmtMs(theirs.median)})`,
      `${small.label}, BLAKE3`,
      r,
      rBare,
      '≤ 1.00',
      Number.isFinite(r) ? (r <= 1 ? 'met' : '**not met**') : '—',
    );
  }
  if (tracked.length) {
    out.push(`Ratios tracked (by median time)${nodeEnv.length ? `, judged on the rows as given; the last column from the rows ${without}` : ''}:`);
    out.push('');
    out.push(table(['ratio', 'case', 'value', 'target', '', ...(nodeEnv.length ? [without] : [])], tracked));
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
