'use strict';
// blakekit against b2sum (coreutils) and b3sum where names, flags and failures need care: names
// that are not UTF-8 or hold a backslash, newline or carriage return; -b, -t, -z, --no-names,
// --raw and their conflicts; write errors; check lists of both tools; the hint for a list read
// with the wrong -a; files hashed on the blakekit/files pool, and runs that load nothing more
// than they need.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const blakekit = require('..');
const { loadParallelAddon } = require('../lib/native/load.js');

const BIN = path.join(__dirname, '..', 'bin', 'blakekit.js');
const PROBE = path.join(__dirname, 'support', 'cli-probe.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-cli-compat-'));
// At exit rather than in test.after, which Node 18.0.0 lacks.
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

const { needB2, needB3, needBoth, bytes, byteArgv, nameable } = require('./support/cli-tools.js');

// Arguments and names here are byte strings (one character per byte), as the tool sees them.

// Runs argv with its bytes as they are (byteArgv). Descriptor 3 carries the probe's report; stdout
// may be a descriptor to write to.
function run(argv, { input = '', env = {}, stdout = 'pipe', cwd = dir } = {}) {
  const [command, args] = byteArgv(argv);
  const result = spawnSync(command, args, {
    cwd,
    input,
    env: { ...process.env, ...env },
    stdio: ['pipe', stdout, 'pipe', 'pipe'],
    maxBuffer: 64 << 20,
  });
  if (result.error) throw result.error;
  const report = result.output[3]?.length ? JSON.parse(result.output[3].toString()) : null;
  const text = (buffer) => (buffer ? buffer.toString('latin1') : '');
  return { status: result.status, stdout: text(result.stdout), stderr: text(result.stderr), probe: report };
}
const NODE = [bytes(process.execPath), '-r', bytes(PROBE), bytes(BIN)];
const cli = (args, options) => run([...NODE, ...args], options);
// On the pool even for small files, and with a core or two (a later --num-threads wins).
const pooled = (args, options) => cli(['--num-threads', '4', ...args], { ...options, env: { BLAKEKIT_PROBE_POOL: '1' } });
const b2sum = (args, options) => run(['b2sum', ...args], options);
const b3sum = (args, options) => run(['b3sum', ...args], options);
const asOurs = (result, tool) => ({ status: result.status, stdout: result.stdout, stderr: result.stderr.replace(new RegExp(`^${tool}:`, 'gm'), 'blakekit:') });
const mine = (result) => ({ status: result.status, stdout: result.stdout, stderr: result.stderr });

const filePath = (name) => Buffer.concat([Buffer.from(dir + path.sep), Buffer.from(name, 'latin1')]);
// Text is a byte string too: lists keep the bytes the tools wrote.
const write = (name, data) => fs.writeFileSync(filePath(name), typeof data === 'string' ? Buffer.from(data, 'latin1') : data);

const ODD = [
  'plain.txt',
  'lat\xe9.txt',
  bytes('café.txt'),
  'cut\xf0\x9f\x98 and \xed\xa0\x80.txt',
  'back\\slash.txt',
  'new\nline.txt',
  'car\rriage.txt',
].filter(nameable);
ODD.forEach((name, i) => write(name, `contents of file ${i}\n`));
const VALID = ODD.filter((name) => Buffer.from(Buffer.from(name, 'latin1').toString('utf8')).equals(Buffer.from(name, 'latin1')));
write('small.txt', 'The quick brown fox jumps over the lazy dog\n');
write('empty', '');
fs.mkdirSync(filePath('folder'));

test('names that are not UTF-8 or hold a backslash, newline or carriage return print as b2sum and b3sum print them', needBoth, () => {
  const cases = [
    { ours: ['-a', 'blake2b'], tool: 'b2sum', theirs: [] },
    { ours: ['-a', 'blake2b', '-l', '256', '--tag'], tool: 'b2sum', theirs: ['-l', '256', '--tag'] },
    { ours: ['-a', 'blake2b', '-z'], tool: 'b2sum', theirs: ['-z'] },
    { ours: ['-a', 'blake2b', '--zero', '--tag'], tool: 'b2sum', theirs: ['--zero', '--tag'] },
    { ours: ['-a', 'blake2b', '-b'], tool: 'b2sum', theirs: ['-b'] },
    { ours: [], tool: 'b3sum', theirs: [] },
    { ours: ['--no-names'], tool: 'b3sum', theirs: ['--no-names'] },
  ];
  for (const { ours, tool, theirs } of cases) {
    const expected = run([tool, ...theirs, '--', ...ODD]);
    assert.equal(expected.status, 0, expected.stderr);
    assert.deepEqual(mine(cli([...ours, '--', ...ODD])), mine(expected), `${ours.join(' ')}`);
  }
  // Names in messages, quoted as coreutils quotes them ('miss'$'\351''.txt').
  const named = ['small.txt', 'miss\xe9.txt', 'folder', "it's \x01 gone", 'gone\n', 'lat\xe9.txt'];
  assert.deepEqual(mine(cli(['-a', 'blake2b', ...named])), asOurs(b2sum(named), 'b2sum'));
  const ours = cli(named);
  const theirs = b3sum(named);
  assert.deepEqual([ours.status, ours.stdout], [theirs.status, theirs.stdout]);
  // b3sum adds "(os error 2)" to the same words.
  const messages = ours.stderr.split('\n').filter(Boolean);
  assert.equal(messages.length, 4);
  assert.match(theirs.stderr, /^b3sum: folder: Is a directory \(os error 21\)$/m);
  assert.ok(messages.includes('blakekit: folder: Is a directory'), ours.stderr);
});

test('b2sum -b, -t and -z, and b3sum --no-names, --raw, --num-threads and --no-mmap, print as those tools do', needBoth, () => {
  const files = ['small.txt', 'empty', 'back\\slash.txt'];
  const cases = [
    { ours: ['-a', 'blake2b', '-b'], theirs: () => b2sum(['-b', ...files]) },
    { ours: ['-a', 'blake2b', '--binary', '-l', '128'], theirs: () => b2sum(['--binary', '-l', '128', ...files]) },
    { ours: ['-a', 'blake2b', '-t'], theirs: () => b2sum(['-t', ...files]) },
    { ours: ['-a', 'blake2b', '-b', '--text'], theirs: () => b2sum(['-b', '--text', ...files]) },
    { ours: ['-a', 'blake2b', '-t', '-b'], theirs: () => b2sum(['-t', '-b', ...files]) },
    { ours: ['-a', 'blake2b', '-t', '--tag'], theirs: () => b2sum(['-t', '--tag', ...files]) },
    { ours: ['-a', 'blake2b', '-bz'], theirs: () => b2sum(['-bz', ...files]) },
    // BLAKE3 lines keep two spaces with -b: b3sum -c reads no other form.
    { ours: ['-b'], theirs: () => b3sum(files) },
    { ours: ['-l', '256'], theirs: () => b3sum(files) },
    { ours: ['--no-names'], theirs: () => b3sum(['--no-names', ...files]) },
    { ours: ['--no-mmap'], theirs: () => b3sum(['--no-mmap', ...files]) },
    { ours: ['--num-threads', '1'], theirs: () => b3sum(['--num-threads', '1', ...files]) },
    { ours: ['--num-threads=0'], theirs: () => b3sum(['--num-threads', '0', ...files]) },
    { ours: ['--raw'], files: ['small.txt'], theirs: () => b3sum(['--raw', 'small.txt']) },
    // b2sum has no --raw: the module's own digest.
    { ours: ['--raw', '-a', 'blake2s'], files: ['-'], input: 'abc', theirs: () => ({ status: 0, stdout: blakekit.blake2s(Buffer.from('abc')).toString('latin1'), stderr: '' }) },
    { ours: ['--raw'], files: [], input: 'from standard input', theirs: () => b3sum(['--raw'], { input: 'from standard input' }) },
  ];
  for (const { ours, theirs, input, files: named = files } of cases) {
    const expected = theirs();
    assert.equal(expected.status, 0, expected.stderr);
    assert.deepEqual(mine(cli([...ours, ...named], { input })), mine(expected), ours.join(' '));
  }
});

test('conflicting and bad flags are usage errors in the words of b2sum and b3sum, exit code 2', needBoth, () => {
  write('list.sums', '');
  const cases = [
    { args: ['--tag', '-t', 'small.txt'], b2sum: ['--tag', '-t', 'small.txt'], message: '--tag does not support --text mode' },
    { args: ['-c', '-z', 'list.sums'], b2sum: ['-c', '-z', 'list.sums'], message: 'the --zero option is not supported when verifying checksums' },
    { args: ['-c', '-b', 'list.sums'], b2sum: ['-c', '-b', 'list.sums'], message: 'the --binary and --text options are meaningless when verifying checksums' },
    { args: ['--check', '--text', 'list.sums'], b2sum: ['--check', '--text', 'list.sums'], message: 'the --binary and --text options are meaningless when verifying checksums' },
    { args: ['--status', '--quiet', 'small.txt'], b2sum: ['--status', '--quiet', 'small.txt'], message: 'the --quiet option is meaningful only when verifying checksums' },
    { args: ['--quiet', '--warn', '--strict', 'small.txt'], b2sum: ['--quiet', '--warn', '--strict', 'small.txt'], message: 'the --warn option is meaningful only when verifying checksums' },
    { args: ['--s', 'small.txt'], b2sum: ['--s', 'small.txt'], message: "option '--s' is ambiguous; possibilities: '--status' '--strict'" },
    { args: ['--raw', 'small.txt', 'empty'], b3sum: ['--raw', 'small.txt', 'empty'], message: 'only one filename can be provided when using --raw' },
    { args: ['--raw', '-c', 'list.sums'], b3sum: ['--raw', '-c', 'list.sums'], message: '--raw cannot be used with --check' },
    { args: ['--no-names', '-c', 'list.sums'], b3sum: ['--no-names', '-c', 'list.sums'], message: '--no-names cannot be used with --check' },
    { args: ['--num-threads', 'x', 'small.txt'], b3sum: ['--num-threads', 'x', 'small.txt'], message: "invalid number of threads: 'x' (0 to 1024; 0 for one per core)" },
    { args: ['--derive-key', 'caf\xe9', 'small.txt'], message: '--derive-key: the context must be UTF-8 text' },
    { args: ['--no-names', '--tag', 'small.txt'], message: '--no-names cannot be used with --tag' },
    { args: ['--raw', '--base64', 'small.txt'], message: '--raw cannot be used with --base64' },
    { args: ['--no', 'small.txt'], message: "option '--no' is ambiguous; possibilities: '--no-names' '--no-mmap'" },
    { args: ['-l', '32', 'small.txt'], message: '--length applies to BLAKE2; BLAKE3 digests here are always 32 bytes (256 bits)' },
    { args: ['-a', 'blake3', '--length=512', 'small.txt'], message: '--length applies to BLAKE2; BLAKE3 digests here are always 32 bytes (256 bits)' },
  ];
  for (const { args, message, ...tool } of cases) {
    assert.deepEqual(mine(cli(args)), { status: 2, stdout: '', stderr: `blakekit: ${message}\nTry 'blakekit --help' for more information.\n` }, args.join(' '));
    // The tools exit 1 for these; their words are the same (b3sum's in its own case and framing).
    if (tool.b2sum) assert.equal(b2sum(tool.b2sum).stderr.split('\n')[0], `b2sum: ${message}`);
    if (tool.b3sum) assert.notEqual(b3sum(tool.b3sum).status, 0);
  }
  assert.match(b3sum(['--raw', 'small.txt', 'empty']).stderr, /only one filename can be provided when using --raw/i);
});

test('a write error is one line and exit code 1, as b2sum reports it; a closed pipe ends quietly', (t) => {
  if (!fs.existsSync('/dev/full')) return t.skip('no /dev/full here');
  write('b3.sums', `${blakekit.blake3(Buffer.from('The quick brown fox jumps over the lazy dog\n')).toString('hex')}  small.txt\n`);
  const full = fs.openSync('/dev/full', 'w');
  try {
    const runs = [
      () => cli(['small.txt'], { stdout: full }),
      () => cli(['-c', 'b3.sums'], { stdout: full }),
      () => cli(['--raw', 'small.txt'], { stdout: full }),
      () => cli(['--help'], { stdout: full }),
      () => pooled(['-a', 'blake2b', 'small.txt', 'empty', 'plain.txt'], { stdout: full }),
    ];
    for (const ours of runs) {
      assert.deepEqual(mine(ours()), { status: 1, stdout: '', stderr: 'blakekit: write error: No space left on device\n' }, String(ours));
    }
    if (!needB2.skip) {
      const theirs = b2sum(['small.txt'], { stdout: full });
      assert.equal(theirs.status, 1);
      assert.match(theirs.stderr, /^b2sum: write error/);
    }
  } finally {
    fs.closeSync(full);
  }
  // Output larger than a pipe holds, its reader gone after the first piece: no message.
  const many = (args, env) =>
    new Promise((resolve, reject) => {
      const child = spawn(process.execPath, ['-r', PROBE, BIN, '--num-threads', '4', ...args], { cwd: dir, env: { ...process.env, ...env } });
      let stderr = '';
      child.stderr.on('data', (data) => (stderr += data));
      child.stdout.once('data', () => child.stdout.destroy());
      child.on('error', reject);
      child.on('close', (status) => resolve({ status, stderr }));
    });
  return Promise.all([many(Array(4000).fill('empty')), many(Array(4000).fill('small.txt'), { BLAKEKIT_PROBE_POOL: '1' })]).then((results) => {
    for (const result of results) assert.deepEqual(result, { status: 1, stderr: '' });
  });
});

// The names as "<name>: OK" shows them: escaped only when they hold a newline, as coreutils does.
const okLines = (names) =>
  names.map((name) => `${name.includes('\n') ? '\\' + name.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/\r/g, '\\r') : name}: OK\n`).join('');

test('check lists written by b2sum and b3sum verify, odd names included, and blakekit lists verify with them', needBoth, () => {
  const lists = [
    { name: 'b2.sums', text: b2sum(ODD).stdout, ours: ['-a', 'blake2b'], check: b2sum },
    { name: 'b2-256.sums', text: b2sum(['-l', '256', ...ODD]).stdout, ours: ['-a', 'blake2b'], check: b2sum },
    { name: 'b2-tag.sums', text: b2sum(['--tag', ...ODD]).stdout + b2sum(['--tag', '-l', '160', ...ODD]).stdout, ours: [], check: b2sum },
  ];
  for (const { name, text, ours, check } of lists) {
    write(name, text);
    const expected = asOurs(check(['-c', name]), 'b2sum');
    assert.equal(expected.status, 0, expected.stderr);
    assert.deepEqual(mine(cli([...ours, '-c', name])), expected, name);
  }
  write('b3.sums', b3sum(VALID).stdout);
  assert.deepEqual(mine(cli(['-c', 'b3.sums'])), { status: 0, stdout: okLines(VALID), stderr: '' });
  // b3sum writes U+FFFD for bytes that are not UTF-8: both tools refuse those lines (their files
  // could be others).
  write('b3-lossy.sums', b3sum(ODD).stdout);
  const lossy = cli(['-c', 'b3-lossy.sums']);
  assert.equal(b3sum(['-c', 'b3-lossy.sums']).status, 1);
  assert.equal(lossy.status, 1);
  assert.match(lossy.stderr, /^blakekit: WARNING: 2 listed files could not be read$/m);

  write('ours-b2.sums', cli(['-a', 'blake2b', ...ODD]).stdout);
  const byB2sum = b2sum(['-c', 'ours-b2.sums']);
  assert.deepEqual(mine(byB2sum), { status: 0, stdout: okLines(ODD), stderr: '' });
  write('ours-b3.sums', cli(VALID).stdout);
  const byB3sum = b3sum(['-c', 'ours-b3.sums']);
  assert.equal(byB3sum.status, 0, byB3sum.stderr);
  assert.equal(byB3sum.stdout.split('\n').filter((line) => line.endsWith(': OK')).length, VALID.length);
});

test('a list that the chosen algorithm cannot read names the -a that can, and that -a reads it', needB2, () => {
  write('b2-512.sums', b2sum(['small.txt', 'empty']).stdout);
  write('b2-160.sums', b2sum(['-l', '160', 'small.txt']).stdout);
  write('b2-tag.sums', b2sum(['--tag', '-l', '256', 'small.txt']).stdout);
  write('garbage.sums', 'nothing to see\n');
  const cases = [
    { args: ['-c', 'b2-512.sums'], algorithm: 'BLAKE3', looks: 'BLAKE2b-512' },
    { args: ['-c', 'b2-160.sums'], algorithm: 'BLAKE3', looks: 'BLAKE2b-160' },
    { args: ['-a', 'blake2s', '-c', 'b2-512.sums'], algorithm: 'BLAKE2s', looks: 'BLAKE2b-512' },
    { args: ['-a', 'blake3', '-c', 'b2-tag.sums'], algorithm: 'BLAKE3', looks: 'BLAKE2b-256' },
    { args: ['-a', 'blake2sp', '--check', 'b2-tag.sums'], algorithm: 'BLAKE2sp', looks: 'BLAKE2b-256' },
  ];
  for (const { args, algorithm, looks } of cases) {
    const list = args[args.length - 1];
    const message = `blakekit: ${list}: no properly formatted ${algorithm} checksum lines found; the lines look like ${looks}: try -a blake2b\n`;
    assert.deepEqual(mine(cli(args)), { status: 1, stdout: '', stderr: message }, args.join(' '));
    const fixed = cli(['-a', 'blake2b', '-c', list]);
    assert.equal(fixed.status, 0, fixed.stderr);
  }
  // With nothing to suggest, b2sum's own words.
  assert.deepEqual(mine(cli(['-c', 'garbage.sums'])), asOurs(b2sum(['-c', 'garbage.sums']), 'b2sum'));
});

test('files hashed on the pool print as b2sum and b3sum print them, errors and standard input in their place', needBoth, () => {
  const named = ['small.txt', 'missing.txt', 'lat\xe9.txt', '-', 'folder', 'new\nline.txt', 'small.txt', 'empty'];
  const input = 'standard input, hashed on the main thread\n';
  const b2 = pooled(['-a', 'blake2b', ...named], { input });
  assert.deepEqual(mine(b2), asOurs(b2sum(named, { input }), 'b2sum'));
  assert.ok(b2.probe.workers > 0 && b2.probe.filesLoaded, JSON.stringify(b2.probe));
  // BLAKE3 files go to the parallel addon's file lists, not the pool (where the build has it).
  const b3 = pooled(named, { input });
  const theirs = b3sum(named, { input });
  assert.deepEqual([b3.status, b3.stdout], [theirs.status, theirs.stdout]);
  if (loadParallelAddon() !== null) assert.equal(b3.probe.workers, 0, JSON.stringify(b3.probe));
  // A file the lists leave (large enough for all cores) between two they take.
  write('large-3m.bin', Buffer.alloc((3 << 20) + 1, 'large'));
  const mixed = ['small.txt', 'large-3m.bin', 'missing.txt', 'empty'];
  const theirsMixed = b3sum(mixed);
  assert.deepEqual(mine(pooled(mixed)), { ...asOurs(theirsMixed, 'b3sum'), stderr: asOurs(theirsMixed, 'b3sum').stderr.replace(/ \(os error \d+\)/g, '') });
  // A list with two digest lengths: two runs on the pool.
  write('pool-tag.sums', b2sum(['--tag', ...ODD]).stdout + b2sum(['--tag', '-l', '128', ...ODD]).stdout);
  const checked = pooled(['-c', 'pool-tag.sums']);
  assert.deepEqual(mine(checked), { status: 0, stdout: okLines([...ODD, ...ODD]), stderr: '' });
  assert.ok(checked.probe.workers > 0, JSON.stringify(checked.probe));

  const few = pooled(['-a', 'blake2b', '--num-threads', '2', ...ODD]);
  assert.equal(few.stdout, b2sum(ODD).stdout);
  assert.ok(few.probe.workers > 0 && few.probe.workers <= 2, JSON.stringify(few.probe));
  const none = pooled(['-a', 'blake2b', '--num-threads', '1', ...ODD]);
  assert.equal(none.stdout, few.stdout);
  assert.deepEqual(none.probe, { workers: 0, filesLoaded: false, addonLoaded: true });
});

test('a run loads what it needs: the pool only for inputs large enough to pay for it', needB2, () => {
  write('small.sums', b2sum(['--tag', 'small.txt', 'empty']).stdout);
  const light = [
    { args: ['--help'], addon: false },
    { args: ['--version'], addon: false },
    { args: ['--bogus'], addon: false },
    { args: ['small.txt'], addon: true },
    { args: ['-a', 'blake2b', 'small.txt', 'empty', 'plain.txt'], addon: true },
    { args: ['-c', 'small.sums'], addon: true },
  ];
  for (const { args, addon } of light) {
    assert.deepEqual(cli(args).probe, { workers: 0, filesLoaded: false, addonLoaded: addon }, args.join(' '));
  }
  // Sparse files: large, and quick to make and to read.
  const large = ['large-1.bin', 'large-2.bin', 'large-3.bin'];
  for (const [i, name] of large.entries()) {
    write(name, `${i}`);
    fs.truncateSync(filePath(name), 96 << 20);
  }
  const pool = cli(['-a', 'blake2b', ...large]);
  assert.deepEqual(mine(pool), mine(b2sum(large)));
  // With one core there is nothing to gain.
  const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  if (cores > 1) assert.ok(pool.probe.workers >= 2 && pool.probe.filesLoaded, JSON.stringify(pool.probe));
  const alone = cli(['-a', 'blake2b', '--num-threads', '1', ...large]);
  assert.deepEqual([alone.stdout, alone.probe.workers, alone.probe.filesLoaded], [pool.stdout, 0, false]);
});

test('arguments keep their bytes, from /proc/self/cmdline where it holds them, else from process.argv', () => {
  const { rawArguments } = require('../lib/cli/args');
  const own = rawArguments();
  assert.deepEqual(own.map(String), process.argv.slice(2));
  own.forEach((argument) => assert.ok(Buffer.isBuffer(argument)));
  // Arguments this process was not given are not in its command line: process.argv's are taken.
  const other = rawArguments([process.argv[0], 'script', 'caf\u00e9', '']);
  assert.deepEqual(other, [Buffer.from('café'), Buffer.alloc(0)]);
});
