'use strict';
// What the command's tests share: a temporary directory of each test file's own, blakekit, b2sum
// and b3sum run in it with arguments and names as their bytes (byte strings, one character per
// byte, as the command sees them), and the module's own digests for what those tools lack.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const blakekit = require('../..');

const BIN = path.join(__dirname, '..', '..', 'bin', 'blakekit.js');

function available(command) {
  const result = spawnSync(command, ['--version'], { stdio: 'ignore' });
  return !result.error && result.status === 0;
}
// A test that compares with a tool skips without it; Windows Node cannot start the Linux tools
// (under wine), and a Windows build of them is rarely there.
const missingTool = (command, reason) => (process.platform === 'win32' ? `no Windows ${command} here (Windows Node cannot start the Linux one)` : reason);
const needTool = (command, reason) => (available(command) ? {} : { skip: missingTool(command, reason) });
const needB2 = needTool('b2sum', 'b2sum (coreutils) is not installed');
const needB3 = needTool('b3sum', 'b3sum is not installed (scripts/setup installs it)');
const needBoth = needB2.skip ? needB2 : needB3;

// Whether a file can have this name (a byte string) here. A Windows name is UTF-16 text: bytes
// that are not UTF-8 spell none, and \ (a separator), control characters (a newline, a tab),
// *?"<>|: and a trailing blank or dot are refused or dropped there.
const nameable = (name) => process.platform !== 'win32' ||
  (Buffer.from(Buffer.from(name, 'latin1').toString('utf8')).equals(Buffer.from(name, 'latin1')) && !/[\\\x00-\x1f*?"<>|:]|[ .]$/.test(name));
// For the tests whose point is such names.
const needPosixNames = process.platform === 'win32' ? { skip: 'names with \\, *, a newline, a tab, a trailing blank or bytes that are not UTF-8 cannot exist on Windows' } : {};

// Text as the byte string of its UTF-8 bytes.
const bytes = (text) => Buffer.from(text, 'utf8').toString('latin1');
const octal = (text) => [...Buffer.from(text, 'latin1')].map((byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');

// The command and arguments that start argv with its bytes as they are. Node's spawn would send
// every argument as UTF-8, so on POSIX a shell rebuilds them from octal escapes (the x keeps a
// trailing newline from $(...)). Windows arguments are UTF-16 text, not bytes: there each one goes
// as the UTF-8 text its bytes spell, and no shell is needed (nor is there /bin/sh).
function byteArgv(argv) {
  if (process.platform === 'win32') return [text(argv[0]), argv.slice(1).map(text)];
  const script = argv.map((arg, i) => `a${i}=$(printf '${octal(arg)}x'); a${i}=\${a${i}%x}`).join('\n') + `\nexec ${argv.map((_, i) => `"$a${i}"`).join(' ')}`;
  return ['/bin/sh', ['-c', script]];
}
const text = (byteString) => Buffer.from(byteString, 'latin1').toString('utf8');

// A directory of the test file's own, removed at exit (rather than in test.after, which Node
// 18.0.0 lacks), and the commands run in it.
function workspace(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const filePath = (name) => Buffer.concat([Buffer.from(dir + path.sep), Buffer.from(name, 'latin1')]);
  // Runs argv with its bytes as they are (byteArgv). stdin: a descriptor to read from instead of
  // `input`.
  const run = (argv, { input = '', stdin = 'pipe', env = {}, timeout } = {}) => {
    const [command, args] = byteArgv(argv);
    const result = spawnSync(command, args, {
      cwd: dir,
      input: stdin === 'pipe' ? Buffer.from(input, typeof input === 'string' ? 'latin1' : undefined) : undefined,
      stdio: [stdin, 'pipe', 'pipe'],
      env: { ...process.env, ...env },
      maxBuffer: 256 << 20,
      timeout,
    });
    if (result.error && result.error.code !== 'ETIMEDOUT') throw result.error;
    const text = (buffer) => (buffer ? buffer.toString('latin1') : '');
    return { status: result.status, signal: result.signal, stdout: text(result.stdout), stderr: text(result.stderr) };
  };
  return {
    dir,
    filePath,
    run,
    write: (name, data) => fs.writeFileSync(filePath(name), typeof data === 'string' ? Buffer.from(data, 'latin1') : data),
    cli: (args, options) => run([bytes(process.execPath), bytes(BIN), ...args], options),
    b2sum: (args, options) => run(['b2sum', ...args], { ...options, env: { LC_ALL: 'C', ...options?.env } }),
    b3sum: (args, options) => run(['b3sum', ...args], options),
  };
}

// A result as blakekit would give it: the tool's name in its messages made ours.
const asOurs = (result, tool) => ({ status: result.status, stdout: result.stdout, stderr: result.stderr.replace(new RegExp(`^${tool}:`, 'gm'), 'blakekit:') });
const outcome = (result) => ({ status: result.status, stdout: result.stdout, stderr: result.stderr });

const ALGORITHMS = {
  blake2b: { param: blakekit.Blake2BParam, hasher: blakekit.Blake2BHasher, maxBits: 512 },
  blake2bp: { param: blakekit.Blake2BpParam, hasher: blakekit.Blake2BpHasher, maxBits: 512 },
  blake2s: { param: blakekit.Blake2SParam, hasher: blakekit.Blake2SHasher, maxBits: 256 },
  blake2sp: { param: blakekit.Blake2SpParam, hasher: blakekit.Blake2SpHasher, maxBits: 256 },
};
const NAMES = ['blake3', ...Object.keys(ALGORITHMS)];

// The module's own digest (hex), as a line of the algorithm carries it.
function moduleDigest(algorithm, data, { bits, key } = {}) {
  if (algorithm === 'blake3') return (key ? blakekit.Blake3Hasher.newKeyed(key) : new blakekit.Blake3Hasher()).update(data).digest();
  const { param: Param, hasher: Hasher, maxBits } = ALGORITHMS[algorithm];
  const param = new Param();
  param.hashLength((bits ?? maxBits) / 8);
  if (key) param.key(key);
  return Hasher.withParams(param).update(data).digest();
}

module.exports = { BIN, NAMES, available, needTool, missingTool, byteArgv, nameable, needPosixNames, needB2, needB3, needBoth, bytes, workspace, asOurs, outcome, moduleDigest };
