'use strict';
// blakekit -c on lists that are hostile or large: names a line cannot mean (U+FFFD in a BLAKE3
// line, a NUL byte), lines shaped to make a parser backtrack, a name of megabytes, a list that
// never ends, and lists longer than the windows they are checked in.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');

const { BIN, needB2, needB3, workspace, outcome, asOurs, moduleDigest } = require('./support/cli-tools');

const { dir, write, run, cli, b2sum, b3sum } = workspace('blakekit-cli-lists-');

write('small.txt', 'The quick brown fox jumps over the lazy dog\n');
const SMALL = moduleDigest('blake3', Buffer.from('The quick brown fox jumps over the lazy dog\n'));

// b3sum writes each sequence of a name that is not UTF-8 as U+FFFD; the file named with U+FFFD
// itself, if there is one, is another file. Such a line is refused with b3sum's words, counted as
// a file that could not be read, and the other lines are checked.
test('a BLAKE3 line whose name holds U+FFFD is refused as b3sum refuses it, never checked against another file', needB3, () => {
  fs.mkdirSync(`${dir}/lossy`, { recursive: true });
  write('lossy/a\xffb', 'one');
  write('lossy/a\xef\xbf\xbdb', 'two');
  write('lossy/ok', 'three');
  const theirs = run(['/bin/sh', '-c', 'b3sum -- lossy/*']);
  assert.equal(theirs.status, 0, theirs.stderr);
  write('lossy.sums', theirs.stdout);
  write('ours-lossy.sums', cli(['lossy/a\xef\xbf\xbdb', 'lossy/a\xffb', 'lossy/ok']).stdout);
  // The first file changes: its line must not pass by the other file's bytes.
  write('lossy/a\xffb', 'changed');
  const refused = 'blakekit: Unicode replacement character in path\n';
  const expected = { status: 1, stdout: 'lossy/ok: OK\n', stderr: `${refused}${refused}blakekit: WARNING: 2 listed files could not be read\n` };
  for (const list of ['lossy.sums', 'ours-lossy.sums']) {
    assert.deepEqual(outcome(cli(['-c', list])), expected, list);
    assert.deepEqual(outcome(cli(['-c', '--ignore-missing', list])), expected, list);
    assert.deepEqual(outcome(cli(['-c', '--status', list])), { status: 1, stdout: '', stderr: `${refused}${refused}` }, list);
  }
  const byB3sum = b3sum(['-c', 'lossy.sums']);
  assert.deepEqual([byB3sum.status, byB3sum.stdout], [1, 'lossy/ok: OK\n']);
  assert.equal(byB3sum.stderr, 'b3sum: Unicode replacement character in path\n'.repeat(2));
  // Keyed lines too.
  const key = Buffer.alloc(32, 3);
  write('key.bin', key);
  write('keyed-lossy.sums', `${moduleDigest('blake3', 'two', { key })}  lossy/a\xef\xbf\xbdb\n`);
  assert.deepEqual(outcome(cli(['-k', 'key.bin', '-c', 'keyed-lossy.sums'])), { status: 1, stdout: '', stderr: `${refused}blakekit: WARNING: 1 listed file could not be read\n` });
});

test('BLAKE2 lines carry names as bytes: a name that holds U+FFFD is checked, as b2sum checks it', needB2, () => {
  fs.mkdirSync(`${dir}/raw`, { recursive: true });
  write('raw/a\xffb', 'one');
  write('raw/a\xef\xbf\xbdb', 'two');
  const listed = run(['/bin/sh', '-c', 'b2sum -- raw/* && b2sum -l 256 --tag -- raw/*']);
  assert.equal(listed.status, 0, listed.stderr);
  write('raw.sums', listed.stdout);
  const theirs = b2sum(['-c', 'raw.sums']);
  assert.equal(theirs.status, 0, theirs.stderr);
  assert.deepEqual(outcome(cli(['-a', 'blake2b', '-c', 'raw.sums'])), asOurs(theirs, 'b2sum'));
});

// The list is not called nul.sums: on Windows that name, given as a Buffer (Node 18 does not
// prefix it with \\?\), is the NUL device.
test('a NUL byte in a checked name is a name no file has: one message, the name escaped, never another file', () => {
  write('a', 'the file a NUL-cut name would find\n');
  for (const algorithm of ['blake3', 'blake2b']) {
    const digest = moduleDigest(algorithm, Buffer.from('the file a NUL-cut name would find\n'));
    const tag = algorithm === 'blake3' ? 'BLAKE3' : 'BLAKE2b';
    write('with-nul.sums', `${digest}  a\0b\n\\${digest}  a\\nb\0c\n${tag} (a\0) = ${digest}\n${digest}  a\n`);
    const args = algorithm === 'blake3' ? [] : ['-a', algorithm];
    const messages =
      "blakekit: 'a'$'\\0''b': File name contains a NUL byte\n" +
      "blakekit: 'a'$'\\n''b'$'\\0''c': File name contains a NUL byte\n" +
      "blakekit: 'a'$'\\0': File name contains a NUL byte\n";
    const failed = '\\a\\0b: FAILED open or read\n\\a\\nb\\0c: FAILED open or read\n\\a\\0: FAILED open or read\n';
    const expected = { status: 1, stdout: `${failed}a: OK\n`, stderr: `${messages}blakekit: WARNING: 3 listed files could not be read\n` };
    assert.deepEqual(outcome(cli([...args, '-c', 'with-nul.sums'])), expected, algorithm);
    assert.deepEqual(outcome(cli([...args, '-c', '--ignore-missing', 'with-nul.sums'])), expected, algorithm);
    assert.deepEqual(outcome(cli([...args, '-c', '--status', 'with-nul.sums'])), { status: 1, stdout: '', stderr: messages }, algorithm);
  }
});

// Each of these once made a regular expression backtrack over the line: a line of 1 MB took
// minutes. Read in one pass, a list of them takes well under a second.
test('lines shaped to make a parser backtrack are read in linear time', { timeout: 120_000 }, () => {
  const n = 500_000;
  const shapes = [
    'BLAKE3 (' + ')='.repeat(n),
    'BLAKE3 (' + ') ='.repeat(n) + ' ',
    'BLAKE2b (' + ')= '.repeat(n) + '(',
    'BLAKE2b-' + '9'.repeat(n) + ' (a) = 00',
    'BLAKE3 (' + '('.repeat(n),
    'BLAKE3 (a) =' + ' '.repeat(n) + '=',
    'BLAKE3 (' + 'a'.repeat(n) + ')' + ' \t'.repeat(n) + '=',
    'BLAKE3 (a) = ' + '0'.repeat(2 * n),
    '\\' + '\\\\'.repeat(n) + 'q',
    ' \t'.repeat(n) + 'x',
    'f'.repeat(2 * n) + ' name',
    'f'.repeat(2 * n) + 'g',
    '0'.repeat(63) + '\t'.repeat(n),
  ];
  write('hostile.sums', shapes.join('\n') + '\n');
  write('hostile-crlf.sums', shapes.join('\r\n') + '\r\n');
  for (const args of [['-c'], ['-c', '--base64'], ['-a', 'blake2b', '-c'], ['-c', '-w'], ['-a', 'blake2sp', '-c', '--strict']]) {
    for (const list of ['hostile.sums', 'hostile-crlf.sums']) {
      const result = cli([...args, list], { timeout: 20_000 });
      assert.equal(result.signal, null, `${args.join(' ')} ${list}: still running after 20 s`);
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
      const warnings = args.includes('-w') ? shapes.map((_, i) => `blakekit: ${list}: ${i + 1}: improperly formatted BLAKE3 checksum line\n`).join('') : '';
      assert.equal(result.stderr, `${warnings}blakekit: ${list}: no properly formatted checksum lines found\n`, `${args.join(' ')} ${list}`);
    }
  }
});

// Windows refuses such a path by other errors than ENAMETOOLONG (wine: EISDIR), and its second name is
// not UTF-8.
test('a name of megabytes is read, reported and quoted in one pass', { skip: process.platform === 'win32' && 'Windows reports a path beyond its limit as another error than "File name too long"', timeout: 120_000 }, () => {
  const long = 'a'.repeat(10 << 20);
  write('long-name.sums', `${SMALL}  ${long}\n`);
  assert.deepEqual(outcome(cli(['-c', 'long-name.sums'], { timeout: 60_000 })), {
    status: 1,
    stdout: `${long}: FAILED open or read\n`,
    stderr: `blakekit: ${long}: File name too long\nblakekit: WARNING: 1 listed file could not be read\n`,
  });
  // Not ASCII, not UTF-8: quoted a byte at a time.
  const odd = '\xe9x'.repeat(1 << 19);
  write('odd-name.sums', `BLAKE2b-8 (${odd}) = 00\n`);
  const result = cli(['-c', 'odd-name.sums'], { timeout: 60_000 });
  assert.equal(result.stdout, `${odd}: FAILED open or read\n`);
  assert.equal(result.stderr, `blakekit: '${"'$'\\351''x".repeat(1 << 19)}': File name too long\nblakekit: WARNING: 1 listed file could not be read\n`);
});

// A list is checked as it is read: results come while it is still being written, and a list that
// never ends is checked until the reader of the results has seen enough. Read whole first, this
// list would never be checked at all.
test('a list that never ends is checked as it comes, until its results are no longer read', { timeout: 60_000 }, async () => {
  const line = `${SMALL}  small.txt\n`;
  const burst = line.repeat(500);
  const child = spawn(process.execPath, [BIN, '-c'], { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  let writing = true;
  child.stdin.on('error', () => {});
  child.stderr.on('data', (data) => (stderr += data));
  const write = () => {
    if (!writing) return;
    if (child.stdin.write(burst)) setTimeout(write, 2);
    else child.stdin.once('drain', write);
  };
  write();
  const lines = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      writing = false;
      child.kill();
      reject(new Error('no result after 20 s of an endless list'));
    }, 20_000);
    child.stdout.on('data', (data) => {
      stdout += data;
      const got = stdout.split('\n');
      if (got.length > 5) {
        clearTimeout(timer);
        writing = false;
        child.stdout.destroy();
        child.stdin.end();
        resolve(got.slice(0, 5));
      }
    });
  });
  assert.deepEqual(lines, Array(5).fill('small.txt: OK'));
  // A command that does not end is killed, so that it fails this test rather than holding up the
  // whole run.
  const [status, signal] = await new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 20_000);
    child.on('close', (code, sig) => {
      clearTimeout(timer);
      resolve([code, sig]);
    });
  });
  assert.deepEqual([status, signal, stderr], [1, null, '']);
});

// The windows a list is checked in: lines of every kind across several of them, reported in order
// with the numbers of their lines.
test('a list longer than a few windows reports every line in order, with its number', () => {
  const { WINDOW_JOBS } = require('../lib/cli/hashing');
  const contents = Array.from({ length: 10 }, (_, i) => `window file ${i}\n`);
  contents.forEach((text, i) => write(`w${i}`, text));
  const lines = [];
  const stdout = [];
  const stderr = [];
  let misformatted = 0;
  let unreadable = 0;
  let mismatched = 0;
  const total = 2 * WINDOW_JOBS + 1234;
  for (let i = 1; i <= total; i++) {
    const file = `w${i % 10}`;
    if (i % 7 === 0) {
      lines.push(`not a line ${i}`);
      stderr.push(`blakekit: w.sums: ${i}: improperly formatted BLAKE3 checksum line`);
      misformatted++;
    } else if (i % 11 === 0) {
      lines.push(i % 2 ? `# comment ${i}` : '');
    } else if (i % 13 === 0) {
      lines.push(`${SMALL}  missing-${i}`);
      stdout.push(`missing-${i}: FAILED open or read`);
      stderr.push(`blakekit: missing-${i}: No such file or directory`);
      unreadable++;
    } else if (i % 17 === 0) {
      lines.push(`BLAKE2b-128 (${file}) = ${moduleDigest('blake2b', Buffer.from(contents[i % 10]), { bits: 128 })}`);
      stdout.push(`${file}: OK`);
    } else if (i % 5 === 0) {
      lines.push(`${SMALL}  ${file}`);
      stdout.push(`${file}: FAILED`);
      mismatched++;
    } else {
      lines.push(`${moduleDigest('blake3', Buffer.from(contents[i % 10]))}  ${file}`);
      stdout.push(`${file}: OK`);
    }
  }
  write('w.sums', lines.join('\n'));
  stderr.push(
    `blakekit: WARNING: ${misformatted} lines are improperly formatted`,
    `blakekit: WARNING: ${unreadable} listed files could not be read`,
    `blakekit: WARNING: ${mismatched} computed checksums did NOT match`,
  );
  const expected = { status: 1, stdout: `${stdout.join('\n')}\n`, stderr: `${stderr.join('\n')}\n` };
  assert.deepEqual(outcome(cli(['-c', '-w', 'w.sums'])), expected);
  assert.deepEqual(outcome(cli(['-c', '-w', '--num-threads', '1', 'w.sums'])), expected);
  assert.deepEqual(outcome(cli(['-c', '-w'], { input: fs.readFileSync(`${dir}/w.sums`) })), { ...expected, stderr: expected.stderr.replace(/w\.sums: /g, "'standard input': ") });
});

test('a name "-" reads standard input from a list file, and is improperly formatted in a list read from there', needB2, () => {
  const input = 'standard input for a listed -\n';
  for (const [algorithm, tool] of [
    ['blake2b', b2sum],
    ['blake3', null],
  ]) {
    const digest = moduleDigest(algorithm, Buffer.from(input));
    write('dash.sums', `${digest}  -\n${digest}  small.txt\n`);
    const args = algorithm === 'blake3' ? [] : ['-a', algorithm];
    const fromFile = cli([...args, '-c', 'dash.sums'], { input });
    assert.deepEqual(outcome(fromFile), { status: 1, stdout: '-: OK\nsmall.txt: FAILED\n', stderr: 'blakekit: WARNING: 1 computed checksum did NOT match\n' });
    const fromStdin = cli([...args, '-c', '-w'], { input: `${digest}  -\n${SMALL}  small.txt\n` });
    const tag = algorithm === 'blake3' ? 'BLAKE3' : 'BLAKE2b';
    if (algorithm === 'blake3') {
      assert.deepEqual(outcome(fromStdin), {
        status: 0,
        stdout: 'small.txt: OK\n',
        stderr: `blakekit: 'standard input': 1: improperly formatted ${tag} checksum line\nblakekit: WARNING: 1 line is improperly formatted\n`,
      });
    } else {
      assert.deepEqual(outcome(cli([...args, '-c', '-w'], { input: `${digest}  -\n` })), asOurs(tool(['-c', '-w'], { input: `${digest}  -\n` }), 'b2sum'));
      assert.deepEqual(outcome(fromFile), asOurs(tool(['-c', 'dash.sums'], { input }), 'b2sum'));
    }
  }
});
