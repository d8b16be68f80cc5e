'use strict';
// The blakekit command against coreutils b2sum (BLAKE2b) and b3sum (BLAKE3) on real files, and
// against the module itself where those tools have no counterpart (BLAKE2bp/s/sp, BLAKE2 keys).
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const blakekit = require('..');
const { nameable, missingTool } = require('./support/cli-tools.js');

const BIN = path.join(__dirname, '..', 'bin', 'blakekit.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-cli-'));
// At exit rather than in test.after, which Node 18.0.0 lacks.
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function available(command) {
  const result = spawnSync(command, ['--version'], { stdio: 'ignore' });
  return !result.error && result.status === 0;
}
const haveB2sum = available('b2sum');
const haveB3sum = available('b3sum');
const needB2 = haveB2sum ? {} : { skip: missingTool('b2sum', 'b2sum (coreutils) is not installed') };
const needB3 = haveB3sum ? {} : { skip: missingTool('b3sum', 'b3sum is not installed (scripts/setup installs it)') };
const needBoth = haveB2sum && haveB3sum ? {} : { skip: missingTool('b2sum or b3sum', 'b2sum or b3sum is not installed') };

function spawn(command, args, input) {
  const result = spawnSync(command, args, { cwd: dir, input: input ?? '', maxBuffer: 64 << 20 });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout.toString('latin1'), stderr: result.stderr.toString('latin1') };
}
const cli = (args, input) => spawn(process.execPath, [BIN, ...args], input);
const b2sum = (args, input) => spawn('b2sum', args, input);
const b3sum = (args, input) => spawn('b3sum', args, input);
const write = (name, data) => fs.writeFileSync(path.join(dir, name), data);

// Deterministic bytes, so a failure can be reproduced.
function pseudoRandom(length, seed) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

const contents = {
  empty: Buffer.alloc(0),
  'small.txt': Buffer.from('The quick brown fox jumps over the lazy dog\n'),
  'big.bin': pseudoRandom(3 * 1024 * 1024 + 123, 7),
  'with space.txt': Buffer.from('spaces in the name\n'),
  'back\\slash.txt': Buffer.from('a backslash in the name\n'),
  'new\nline.txt': Buffer.from('a newline in the name\n'),
  'car\rriage.txt': Buffer.from('a carriage return in the name\n'),
};
// Only the names a file can have here (not \, a newline or a carriage return on Windows).
for (const name of Object.keys(contents)) if (!nameable(name)) delete contents[name];
const files = Object.keys(contents);
for (const name of files) write(name, contents[name]);
fs.mkdirSync(path.join(dir, 'folder'));
const key32 = pseudoRandom(32, 99);
write('key32.bin', key32);

const ALGORITHMS = {
  blake2b: { param: blakekit.Blake2BParam, hasher: blakekit.Blake2BHasher, maxBits: 512 },
  blake2bp: { param: blakekit.Blake2BpParam, hasher: blakekit.Blake2BpHasher, maxBits: 512 },
  blake2s: { param: blakekit.Blake2SParam, hasher: blakekit.Blake2SHasher, maxBits: 256 },
  blake2sp: { param: blakekit.Blake2SpParam, hasher: blakekit.Blake2SpHasher, maxBits: 256 },
};

// The module's own BLAKE2 digest, for the variants and keys the reference tools lack.
function moduleDigest(algorithm, data, { bits, key } = {}) {
  const { param: Param, hasher: Hasher, maxBits } = ALGORITHMS[algorithm];
  const param = new Param();
  param.hashLength((bits ?? maxBits) / 8);
  if (key) param.key(key);
  return Hasher.withParams(param).update(data).digest();
}

// A line as b2sum and b3sum write it, escaped names included.
function line(digest, name, escapeCarriageReturn) {
  const pattern = escapeCarriageReturn ? /[\\\n\r]/g : /[\\\n]/g;
  const text = name.replace(pattern, (c) => ({ '\\': '\\\\', '\n': '\\n', '\r': '\\r' })[c]);
  return `${text === name ? '' : '\\'}${digest}  ${text}\n`;
}

test('hashes files exactly as b2sum and b3sum print them', needBoth, () => {
  const cases = [
    { ours: [], theirs: () => b3sum(files) },
    { ours: ['-a', 'blake3', '-l', '256'], theirs: () => b3sum(files) },
    { ours: ['-a', 'blake2b'], theirs: () => b2sum(files) },
    { ours: ['--algorithm=BLAKE2B', '--length=8'], theirs: () => b2sum(['-l', '8', ...files]) },
    { ours: ['-a', 'blake2b', '-l', '160'], theirs: () => b2sum(['-l', '160', ...files]) },
    { ours: ['-ablake2b', '-l256'], theirs: () => b2sum(['-l', '256', ...files]) },
    { ours: ['-a', 'blake2b', '-l', '504'], theirs: () => b2sum(['-l', '504', ...files]) },
    { ours: ['-a', 'blake2b', '--tag'], theirs: () => b2sum(['--tag', ...files]) },
    { ours: ['-a', 'blake2b', '--tag', '-l', '256'], theirs: () => b2sum(['--tag', '-l', '256', ...files]) },
  ];
  for (const { ours, theirs } of cases) {
    const expected = theirs();
    assert.equal(expected.status, 0);
    assert.deepEqual(cli([...ours, ...files]), { status: 0, stdout: expected.stdout, stderr: '' }, ours.join(' '));
  }
});

test('reads standard input when no file or - is named, as b2sum and b3sum do', needBoth, () => {
  const input = contents['small.txt'];
  const cases = [
    { ours: [], theirs: () => b3sum([], input) },
    { ours: ['-'], theirs: () => b3sum(['-'], input) },
    { ours: ['-a', 'blake2b', '-l', '256'], theirs: () => b2sum(['-l', '256'], input) },
    { ours: ['-a', 'blake2b', 'small.txt', '-', 'empty'], theirs: () => b2sum(['small.txt', '-', 'empty'], input) },
    { ours: ['-a', 'blake2b', '--', '-'], theirs: () => b2sum(['--', '-'], input) },
  ];
  for (const { ours, theirs } of cases) {
    const expected = theirs();
    assert.equal(expected.status, 0);
    assert.deepEqual(cli(ours, input), { status: 0, stdout: expected.stdout, stderr: '' }, ours.join(' '));
  }
  assert.equal(cli([], contents['big.bin']).stdout, b3sum([], contents['big.bin']).stdout);
});

test('BLAKE3 keyed and derive-key modes match b3sum --keyed and --derive-key', needB3, () => {
  const named = ['small.txt', 'big.bin', 'with space.txt', 'new\nline.txt'];
  const keyed = b3sum(['--keyed', ...named], key32);
  assert.equal(keyed.status, 0);
  assert.deepEqual(cli(['--keyed', ...named], key32), { status: 0, stdout: keyed.stdout, stderr: '' });
  assert.deepEqual(cli(['-k', 'key32.bin', ...named]), { status: 0, stdout: keyed.stdout, stderr: '' });
  for (const context of ['blakekit 2026-01-01 test context', '', 'ünïcödé context']) {
    const derived = b3sum(['--derive-key', context, ...named]);
    assert.equal(derived.status, 0);
    assert.deepEqual(cli(['--derive-key', context, ...named]), { status: 0, stdout: derived.stdout, stderr: '' });
  }
});

test('every BLAKE2 variant, length and key file matches the module', () => {
  const keys = { none: null, short: Buffer.from('k'), long: pseudoRandom(64, 5), s: pseudoRandom(32, 6) };
  for (const [keyName, key] of Object.entries(keys)) if (key) write(`key-${keyName}`, key);
  const cases = [];
  for (const [algorithm, { maxBits }] of Object.entries(ALGORITHMS)) {
    for (const bits of [8, 128, maxBits]) {
      for (const [keyName, key] of Object.entries(keys)) {
        if (key && key.length * 8 > maxBits) continue;
        cases.push({ algorithm, bits, keyName, key });
      }
    }
  }
  for (const { algorithm, bits, keyName, key } of cases) {
    const args = ['-a', algorithm, '-l', String(bits), ...(key ? ['-k', `key-${keyName}`] : []), ...files];
    const expected = files.map((name) => line(moduleDigest(algorithm, contents[name], { bits, key }), name, true)).join('');
    assert.deepEqual(cli(args), { status: 0, stdout: expected, stderr: '' }, args.join(' '));
  }
  const fromStdin = cli(['-a', 'blake2s', '-k', '-', 'small.txt'], keys.short);
  assert.equal(fromStdin.stdout, line(moduleDigest('blake2s', contents['small.txt'], { key: keys.short }), 'small.txt'));
});

test('--base64 prints the same digests in Base64, and checks them', needB3, () => {
  const hex = b3sum(['small.txt', 'big.bin']).stdout;
  const expected = hex.replace(/^[0-9a-f]{64}/gm, (digest) => Buffer.from(digest, 'hex').toString('base64'));
  const ours = cli(['--base64', 'small.txt', 'big.bin']);
  assert.deepEqual(ours, { status: 0, stdout: expected, stderr: '' });
  write('base64.sums', ours.stdout);
  assert.deepEqual(cli(['--base64', '-c', 'base64.sums']), { status: 0, stdout: 'small.txt: OK\nbig.bin: OK\n', stderr: '' });
  const blake2 = cli(['-a', 'blake2sp', '-l', '96', '--base64', 'small.txt']).stdout;
  assert.equal(blake2, `${Buffer.from(moduleDigest('blake2sp', contents['small.txt'], { bits: 96 }), 'hex').toString('base64')}  small.txt\n`);
});

// The names as "<name>: OK" shows them: escaped only when they hold a newline, as coreutils does.
const okLines = (names) => names.map((name) => `${name.includes('\n') ? '\\' + name.replace(/\\/g, '\\\\').replace(/\n/g, '\\n') : name}: OK\n`).join('');

test('check files written by b2sum and b3sum verify with blakekit -c', needBoth, () => {
  const lists = {
    'b2.sums': b2sum(files).stdout,
    'b2-256.sums': b2sum(['-l', '256', ...files]).stdout,
    'b2-tag.sums': b2sum(['--tag', '-l', '96', ...files]).stdout + b2sum(['--tag', ...files]).stdout,
    'b3.sums': b3sum(files).stdout,
  };
  for (const [name, text] of Object.entries(lists)) write(name, text);
  const expected = { status: 0, stdout: okLines(files), stderr: '' };
  assert.deepEqual(cli(['-a', 'blake2b', '-c', 'b2.sums']), expected);
  assert.deepEqual(cli(['-a', 'blake2b', '-c', 'b2-256.sums']), expected);
  assert.deepEqual(cli(['-a', 'blake2b', '--check', 'b2-tag.sums']), { ...expected, stdout: okLines([...files, ...files]) });
  assert.deepEqual(cli(['-c', 'b2-tag.sums']), { ...expected, stdout: okLines([...files, ...files]) });
  assert.deepEqual(cli(['-c', 'b3.sums']), expected);
  assert.deepEqual(cli(['-c'], lists['b3.sums']), expected);
  assert.deepEqual(cli(['-c', '-'], lists['b3.sums']), expected);
});

test('check files written by blakekit verify with b2sum -c and b3sum -c', needBoth, () => {
  const cases = [
    { ours: [], check: b3sum },
    { ours: ['-a', 'blake2b'], check: b2sum },
    { ours: ['-a', 'blake2b', '-l', '200'], check: b2sum },
    { ours: ['-a', 'blake2b', '--tag', '-l', '256'], check: b2sum },
  ];
  for (const { ours, check } of cases) {
    write('ours.sums', cli([...ours, ...files]).stdout);
    const result = check(['-c', 'ours.sums']);
    assert.equal(result.status, 0, `${ours.join(' ')}: ${result.stderr}`);
    assert.equal(result.stdout.split('\n').filter((text) => text.endsWith(': OK')).length, files.length);
  }
});

test('failed lines, missing files and bad lines are reported as b2sum -c reports them', needB2, () => {
  write('changes.txt', 'before\n');
  const good = b2sum(['small.txt', 'with space.txt', 'changes.txt', 'new\nline.txt', 'empty']).stdout.split('\n');
  const list =
    [good[0], 'not a checksum line', good[1], good[2]].join('\n') +
    '\n' +
    b2sum(['small.txt']).stdout.replace('small.txt', 'missing.txt') +
    `${good[3]}\n${good[4]}\n# a comment\n\n${'0'.repeat(130)}  small.txt\n`;
  write('mixed.sums', list);
  write('changes.txt', 'after\n');
  write('missing-only.sums', b2sum(['small.txt']).stdout.replace('small.txt', 'missing.txt'));
  write('no-lines.sums', 'nothing here\n');
  const lists = ['mixed.sums', 'missing-only.sums', 'no-lines.sums'];
  const flags = [[], ['--quiet'], ['--status'], ['-w'], ['--warn', '--strict'], ['--strict'], ['--ignore-missing']];
  for (const listFile of lists) {
    for (const flag of flags) {
      const theirs = b2sum(['-c', ...flag, listFile]);
      const ours = cli(['-a', 'blake2b', '-c', ...flag, listFile]);
      assert.deepEqual(ours, { ...theirs, stderr: theirs.stderr.replace(/^b2sum:/gm, 'blakekit:') }, `${flag.join(' ')} ${listFile}`);
    }
  }
  const both = b2sum(['-c', 'mixed.sums', 'missing-only.sums']);
  assert.deepEqual(cli(['-a', 'blake2b', '-c', 'mixed.sums', 'missing-only.sums']), { ...both, stderr: both.stderr.replace(/^b2sum:/gm, 'blakekit:') });
  const plain = cli(['-a', 'blake2b', '-c', 'mixed.sums']);
  assert.equal(plain.status, 1);
  assert.match(plain.stdout, /^changes\.txt: FAILED$/m);
  assert.match(plain.stdout, /^missing\.txt: FAILED open or read$/m);
  assert.match(plain.stderr, /^blakekit: missing\.txt: No such file or directory$/m);
  assert.match(plain.stderr, /^blakekit: WARNING: 2 lines are improperly formatted$/m);
  assert.match(plain.stderr, /^blakekit: WARNING: 1 listed file could not be read$/m);
  assert.match(plain.stderr, /^blakekit: WARNING: 1 computed checksum did NOT match$/m);
});

test('a b3sum check file with a changed and a missing file fails with exit code 1', needB3, () => {
  write('changes3.txt', 'before\n');
  write('b3-mixed.sums', b3sum(['small.txt', 'changes3.txt']).stdout + b3sum(['empty']).stdout.replace('empty', 'gone.txt'));
  write('changes3.txt', 'after\n');
  assert.deepEqual(cli(['-c', 'b3-mixed.sums']), {
    status: 1,
    stdout: 'small.txt: OK\nchanges3.txt: FAILED\ngone.txt: FAILED open or read\n',
    stderr:
      'blakekit: gone.txt: No such file or directory\n' +
      'blakekit: WARNING: 1 listed file could not be read\n' +
      'blakekit: WARNING: 1 computed checksum did NOT match\n',
  });
  assert.equal(b3sum(['-c', 'b3-mixed.sums']).status, 1);
  assert.deepEqual(cli(['-c', 'no-such.sums']), { status: 1, stdout: '', stderr: 'blakekit: no-such.sums: No such file or directory\n' });
});

test('a missing file or a directory is reported and the other files are still hashed', needBoth, () => {
  const cases = [
    { ours: [], tool: b3sum },
    { ours: ['-a', 'blake2b'], tool: b2sum },
  ];
  for (const { ours, tool } of cases) {
    const result = cli([...ours, 'small.txt', 'missing.txt', 'folder', 'with space.txt', 'no such.txt']);
    assert.equal(result.status, 1);
    assert.equal(result.stdout, tool(['small.txt', 'with space.txt']).stdout);
    assert.equal(
      result.stderr,
      "blakekit: missing.txt: No such file or directory\nblakekit: folder: Is a directory\nblakekit: 'no such.txt': No such file or directory\n",
    );
  }
  const stdinTaken = cli(['--keyed', 'small.txt', '-'], key32);
  assert.equal(stdinTaken.status, 1);
  assert.equal(stdinTaken.stdout.split('\n')[0].endsWith('  small.txt'), true);
  assert.equal(stdinTaken.stderr, 'blakekit: -: standard input was read for the key\n');
});

test('an unreadable file is reported and the other files are still hashed', (t) => {
  if (process.getuid && process.getuid() === 0) return t.skip('root reads every file');
  if (process.platform === 'win32') return t.skip('chmod 0 does not stop reading on Windows (a mode sets only the read-only flag)');
  write('locked.txt', 'secret\n');
  fs.chmodSync(path.join(dir, 'locked.txt'), 0);
  const result = cli(['locked.txt', 'small.txt']);
  assert.equal(result.status, 1);
  assert.equal(result.stderr, 'blakekit: locked.txt: Permission denied\n');
  assert.equal(result.stdout, `${blakekit.blake3(contents['small.txt']).toString('hex')}  small.txt\n`);
});

test('bad options and values are usage errors: a message and exit code 2, nothing hashed', () => {
  write('key65.bin', pseudoRandom(65, 3));
  write('key33.bin', pseudoRandom(33, 4));
  write('key-empty.bin', '');
  const cases = [
    { args: ['--bogus', 'small.txt'], message: "unrecognized option '--bogus'" },
    { args: ['-x', 'small.txt'], message: "invalid option -- 'x'" },
    { args: ['-a'], message: "option requires an argument -- 'a'" },
    { args: ['--length'], message: "option '--length' requires an argument" },
    { args: ['-a', 'md5', 'small.txt'], message: "invalid algorithm 'md5' (one of blake2b, blake2bp, blake2s, blake2sp, blake3)" },
    { args: ['-a', 'blake2b', '-l', '7', 'small.txt'], message: "invalid length: '7'\nblakekit: length is not a multiple of 8" },
    { args: ['-a', 'blake2bp', '-l', '520', 'small.txt'], message: "invalid length: '520'\nblakekit: maximum digest length for 'BLAKE2bp' is 512 bits" },
    { args: ['-a', 'blake2s', '-l', '264', 'small.txt'], message: "invalid length: '264'\nblakekit: maximum digest length for 'BLAKE2s' is 256 bits" },
    { args: ['-a', 'blake2sp', '-l', '12x', 'small.txt'], message: "invalid length: '12x'" },
    { args: ['-l', '128', 'small.txt'], message: '--length applies to BLAKE2; BLAKE3 digests here are always 32 bytes (256 bits)' },
    { args: ['-a', 'blake2b', '--keyed', 'small.txt'], message: '--keyed is for BLAKE3; give a BLAKE2b key with --key-file' },
    { args: ['-a', 'blake2s', '--derive-key', 'x', 'small.txt'], message: '--derive-key is for BLAKE3' },
    { args: ['--keyed', '--derive-key', 'x', 'small.txt'], message: '--keyed and --derive-key cannot be used together' },
    { args: ['--keyed'], message: '--keyed reads the key from standard input: name the files to hash' },
    { args: ['--keyed', '-'], message: '--keyed reads the key from standard input: name the files to hash' },
    { args: ['--quiet', 'small.txt'], message: 'the --quiet option is meaningful only when verifying checksums' },
    { args: ['-c', '--tag', 'x.sums', 'small.txt'], message: 'the --tag option is meaningless when verifying checksums' },
    { args: ['--algorithm=blake2b=x', 'small.txt'], message: "invalid algorithm 'blake2b=x' (one of blake2b, blake2bp, blake2s, blake2sp, blake3)" },
    { args: ['--tag=yes', 'small.txt'], message: "option '--tag' doesn't allow an argument" },
  ];
  for (const { args, message } of cases) {
    const result = cli(args);
    assert.equal(result.status, 2, args.join(' '));
    assert.equal(result.stdout, '', args.join(' '));
    assert.equal(result.stderr, `blakekit: ${message}\nTry 'blakekit --help' for more information.\n`);
  }
  const keyCases = [
    { args: ['-a', 'blake2b', '-k', 'key65.bin'], input: '', message: 'key file key65.bin: BLAKE2b keys are at most 64 bytes' },
    { args: ['-a', 'blake2sp', '-k', 'key33.bin'], input: '', message: 'key file key33.bin: BLAKE2sp keys are at most 32 bytes' },
    { args: ['-a', 'blake2s', '-k', 'key-empty.bin'], input: '', message: 'key file key-empty.bin is empty' },
    { args: ['-k', 'key33.bin'], input: '', message: 'key file key33.bin: BLAKE3 keys are exactly 32 bytes, found more' },
    { args: ['-a', 'blake2b', '-k', 'no-key.bin'], input: '', message: 'no-key.bin: No such file or directory' },
    { args: ['-a', 'blake2b', '-k', 'folder'], input: '', message: 'folder: Is a directory' },
    { args: ['--keyed'], input: key32.subarray(0, 31), message: '--keyed: expected 32 key bytes on standard input, found 31' },
    { args: ['--keyed'], input: Buffer.concat([key32, Buffer.from('x')]), message: '--keyed: more than 32 key bytes on standard input' },
  ];
  for (const { args, input, message } of keyCases) {
    assert.deepEqual(cli([...args, 'small.txt'], input), { status: 2, stdout: '', stderr: `blakekit: ${message}\n` }, args.join(' '));
  }
});

// Every flag, as --help and the README's table write it.
const FLAGS = [
  '-a, --algorithm NAME',
  '-l, --length BITS',
  '-k, --key-file FILE',
  '--keyed',
  '--derive-key CONTEXT',
  '--base64',
  '--tag',
  '-b, --binary',
  '-t, --text',
  '-z, --zero',
  '--no-names',
  '--raw',
  '--num-threads N',
  '--no-mmap',
  '-c, --check',
  '--ignore-missing',
  '--quiet',
  '--status',
  '--strict',
  '-w, --warn',
  '-h, --help',
  '-V, --version',
];

test('--help and --version, and every flag in --help and in a row of the README table', () => {
  const help = cli(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: blakekit \[OPTION\]\.\.\. \[FILE\]\.\.\.$/m);
  assert.deepEqual(cli(['-h']), help);
  const readme = fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Command-line tool'), readme.indexOf('\n## ', readme.indexOf('## Command-line tool') + 1));
  for (const flag of FLAGS) {
    assert.match(help.stdout, new RegExp(`^ +${flag.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&')}( |$)`, 'm'), flag);
    assert.ok(section.includes(`| \`${flag}\` |`), `README row for ${flag}`);
  }
  const { version } = require('../package.json');
  assert.deepEqual(cli(['--version']), { status: 0, stdout: `blakekit ${version}\n`, stderr: '' });
  assert.deepEqual(cli(['-V']), { status: 0, stdout: `blakekit ${version}\n`, stderr: '' });
});

// 80 MiB of zeros, sparse: beyond the 64 MiB from which a progress bar shows, and quick to make.
const LARGE = 80 * 1024 * 1024;
function makeLarge() {
  const large = path.join(dir, 'large.bin');
  fs.writeFileSync(large, '');
  fs.truncateSync(large, LARGE);
}

test('no progress bar when standard error is not a terminal', () => {
  makeLarge();
  const result = cli(['large.bin']);
  assert.equal(result.status, 0);
  assert.equal(result.stderr, '');
  assert.equal(result.stdout, `${blakekit.blake3(Buffer.alloc(LARGE)).toString('hex')}  large.bin\n`);
});

test('a progress bar on a terminal for a large file, cleared at the end', (t) => {
  if (!available('script')) return t.skip(missingTool('script', 'script (util-linux) is not installed'));
  makeLarge();
  const quote = (text) => `'${text.replace(/'/g, "'\\''")}'`;
  const command = `${quote(process.execPath)} ${quote(BIN)} -a blake2b large.bin`;
  const result = spawn('script', ['-qec', command, '/dev/null']);
  assert.equal(result.status, 0, result.stderr);
  const digest = moduleDigest('blake2b', Buffer.alloc(LARGE));
  assert.match(result.stdout, /^\rlarge\.bin \[[#-]+\] +\d+%  [\d.]+ MiB \/ 80\.0 MiB  [\d.]+ [KMG]?i?B\/s\x1b\[K/);
  assert.ok(result.stdout.includes(`\r\x1b[K${digest}  large.bin\r\n`), JSON.stringify(result.stdout.slice(-200)));
});
