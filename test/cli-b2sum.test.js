'use strict';
// coreutils' own tests of b2sum and of the checking it shares with md5sum and sha*sum (9.1:
// tests/misc/b2sum.sh, md5sum.pl, md5sum-bsd.sh, md5sum-newline.pl), ported to blakekit -a blake2b
// and, where they speak of no BLAKE2 detail, to BLAKE3 lines too; then the forms of check lines
// b2sum reads, and -l as b2sum takes it, side by side with b2sum.
const test = require('node:test');
const assert = require('node:assert/strict');

const { needB2, needPosixNames, workspace, outcome, asOurs, moduleDigest } = require('./support/cli-tools');

const { write, cli, b2sum } = workspace('blakekit-cli-b2sum-');

const TAG = { blake2b: 'BLAKE2b', blake3: 'BLAKE3' };
const digestOf = (algorithm, text) => moduleDigest(algorithm, Buffer.from(text, 'latin1'));
const algorithmArgs = (algorithm) => (algorithm === 'blake3' ? [] : ['-a', algorithm]);

test('b2sum.sh: --tag lines of -l 0 and -l 128 check, also as OpenSSL writes them; plain lines; known values', needPosixNames, () => {
  const names = ['a', ' b', '*c', '44', ' '];
  let tagged = '';
  for (const name of names) {
    write(name, `${name}\n`);
    for (const length of ['0', '128']) tagged += cli(['-a', 'blake2b', '-l', length, '--tag', name]).stdout;
  }
  assert.equal(tagged.split('\n').length, 2 * names.length + 1);
  write('check.b2sum', tagged);
  // The length of each line comes from its tag, and the tag names the algorithm.
  for (const args of [['-a', 'blake2b'], []]) {
    assert.deepEqual(outcome(cli([...args, '--strict', '-c', 'check.b2sum'])), { status: 0, stdout: names.map((name) => `${name}: OK\n${name}: OK\n`).join(''), stderr: '' });
  }
  // sed 's/ //; s/ =/=/': BLAKE2b-128(a)= ...
  write('openssl.b2sum', tagged.split('\n').map((line) => line.replace(' ', '').replace(' =', '=')).join('\n'));
  assert.equal(cli(['--strict', '-c', 'openssl.b2sum']).status, 0);

  let values = '';
  for (const length of ['0', '128']) {
    const line = cli(['-a', 'blake2b', '--text', '-l', length, '/dev/null']).stdout;
    values += line;
    write('check.b2sum', line);
    assert.deepEqual(outcome(cli(['-a', 'blake2b', '-l', length, '--strict', '-c', 'check.b2sum'])), { status: 0, stdout: '/dev/null: OK\n', stderr: '' }, `-l ${length}`);
    assert.deepEqual(outcome(cli(['-a', 'blake2b', '--strict', '-c', 'check.b2sum'])), { status: 0, stdout: '/dev/null: OK\n', stderr: '' });
  }
  write('check.vals', values);
  // The value upstream's SSE reference implementation gives.
  assert.deepEqual(outcome(cli(['-a', 'blake2b', '--length=128', 'check.vals'])), { status: 0, stdout: '796485dd32fe9b754ea5fd6c721271d9  check.vals\n', stderr: '' });
  // Lines that crashed coreutils 8.26 to 8.28.
  write('crash.check', 'BLAKE2\nBLAKE2b\nBLAKE2-\nBLAKE2(\nBLAKE2 (\n');
  assert.deepEqual(outcome(cli(['-a', 'blake2b', '-c', 'crash.check'])), { status: 1, stdout: '', stderr: 'blakekit: crash.check: no properly formatted checksum lines found\n' });
});

// md5sum.pl's checks, each in a list of its own: { args, files, list, stdout, stderr, status }.
function checkCases(algorithm) {
  const tag = TAG[algorithm];
  const empty = digestOf(algorithm, '');
  // A file whose digest starts with 00: coreutils 8.25 took such a line, with --ignore-missing,
  // for a missing file.
  let zeros = 0;
  while (!digestOf(algorithm, String(zeros)).startsWith('00')) zeros++;
  return [
    { name: 'check-1', list: `${empty}  f\n`, files: { f: '' }, stdout: 'f: OK\n' },
    { name: 'check-windows', list: `${empty}  f\r\n`, files: { f: '' }, stdout: 'f: OK\n' },
    { name: 'ck-strict-1', args: ['--strict'], list: `${empty}  f\n\n`, files: { f: '' }, stdout: 'f: OK\n' },
    { name: 'ck-strict-2', args: ['--strict'], list: `ERR\n${empty}  f\n`, files: { f: '' }, stdout: 'f: OK\n', stderr: 'blakekit: WARNING: 1 line is improperly formatted\n', status: 1 },
    { name: 'check-2', args: ['--status'], list: `${empty}  f\n`, files: { f: 'foo' }, status: 1 },
    { name: 'check-quiet1', args: ['--quiet'], list: `${empty}  f\n`, files: { f: '' } },
    { name: 'check-quiet2', args: ['--quiet'], list: `${empty}  f\n`, files: { f: 'foo' }, stdout: 'f: FAILED\n', stderr: 'blakekit: WARNING: 1 computed checksum did NOT match\n', status: 1 },
    {
      name: 'check-multifail',
      list: `${empty}  f\n${empty}  f\ninvalid\n`,
      files: { f: 'foo' },
      stdout: 'f: FAILED\nf: FAILED\n',
      stderr: 'blakekit: WARNING: 1 line is improperly formatted\nblakekit: WARNING: 2 computed checksums did NOT match\n',
      status: 1,
    },
    {
      name: 'check-multifail-warn',
      args: ['--warn'],
      list: `${empty}  f\n${empty}  f\ninvalid\n`,
      files: { f: 'foo' },
      stdout: 'f: FAILED\nf: FAILED\n',
      stderr: `blakekit: LIST: 3: improperly formatted ${tag} checksum line\nblakekit: WARNING: 1 line is improperly formatted\nblakekit: WARNING: 2 computed checksums did NOT match\n`,
      status: 1,
    },
    { name: 'check-bsd', list: `SHA1 (f) = ${empty}\n`, files: { f: '' }, stderr: 'blakekit: LIST: no properly formatted checksum lines found\n', status: 1 },
    { name: 'check-bsd2', list: `${tag} (f) = ${empty}\n`, files: { f: '' }, stdout: 'f: OK\n' },
    { name: 'check-bsd3', args: ['--status'], list: `${tag} (f) = ${empty}\n`, files: { f: 'bar' }, status: 1 },
    { name: 'check-openssl', list: `SHA1(f)= ${empty}\n`, files: { f: '' }, stderr: 'blakekit: LIST: no properly formatted checksum lines found\n', status: 1 },
    { name: 'check-openssl2', list: `${tag}(f)= ${empty}\n`, files: { f: '' }, stdout: 'f: OK\n' },
    { name: 'check-openssl3', args: ['--status'], list: `${tag}(f)= ${empty}\n`, files: { f: 'bar' }, status: 1 },
    { name: 'check-ignore-missing-1', args: ['--ignore-missing'], list: `${empty}  f\n${empty}  f.missing\n`, files: { f: '' }, stdout: 'f: OK\n' },
    { name: 'check-ignore-missing-3', args: ['--quiet', '--ignore-missing'], list: `${empty}  missing/f\n${empty}  f\n`, files: { f: '' } },
    { name: 'check-ignore-missing-5', args: ['--ignore-missing'], list: `${empty}  missing\n`, files: { f: '' }, stderr: 'blakekit: LIST: no file was verified\n', status: 1 },
    { name: 'check-ignore-missing-6', args: ['--ignore-missing'], list: `${digestOf(algorithm, String(zeros))}  f\n`, files: { f: String(zeros) }, stdout: 'f: OK\n' },
    { name: 'bsd-segv', list: `${tag} (`, files: {}, stderr: 'blakekit: LIST: no properly formatted checksum lines found\n', status: 1 },
    // A NUL among the digest's hex digits: the line is improperly formatted, its file not opened.
    { name: 'nul-in-cksum', list: `${'\0'.repeat(empty.length)}  h\n`, files: { h: '' }, stderr: 'blakekit: LIST: no properly formatted checksum lines found\n', status: 1 },
  ];
}

test('md5sum.pl: checking, --strict, --status, --quiet, --warn, --ignore-missing, BSD and OpenSSL lines', () => {
  for (const algorithm of ['blake2b', 'blake3']) {
    for (const { name, args = [], list, files, stdout = '', stderr = '', status = 0 } of checkCases(algorithm)) {
      for (const [file, text] of Object.entries(files)) write(file, text);
      const listFile = `${name}.sums`;
      write(listFile, list);
      const expected = { status, stdout, stderr: stderr.replace(/LIST/g, listFile) };
      assert.deepEqual(outcome(cli([...algorithmArgs(algorithm), '--check', ...args, listFile])), expected, `${algorithm} ${name}`);
    }
  }
  assert.deepEqual(outcome(cli(['--ignore-missing', 'f'])), {
    status: 2,
    stdout: '',
    stderr: "blakekit: the --ignore-missing option is meaningful only when verifying checksums\nTry 'blakekit --help' for more information.\n",
  });
});

test('md5sum.pl: the same checks give what b2sum gives', needB2, () => {
  for (const { name, args = [], list, files } of checkCases('blake2b')) {
    for (const [file, text] of Object.entries(files)) write(file, text);
    const listFile = `${name}.sums`;
    write(listFile, list);
    assert.deepEqual(outcome(cli(['-a', 'blake2b', '--check', ...args, listFile])), asOurs(b2sum(['--check', ...args, listFile]), 'b2sum'), name);
  }
});

test('md5sum-bsd.sh: the BSD reversed form "DIGEST NAME", one form to a list, and escaped --tag names', needPosixNames, () => {
  for (const algorithm of ['blake2b', 'blake3']) {
    const args = algorithmArgs(algorithm);
    const names = ['a', ' b', '*c', 'dd', ' '];
    let plain = '';
    for (const name of names) {
      write(name, `${name}\n`);
      plain += cli([...args, '--text', name]).stdout;
    }
    // sed 's/  / /': the reversed form, which the first line (a name that starts with no blank or
    // "*") settles for the list.
    const reversed = plain.split('\n').map((line) => line.replace('  ', ' ')).join('\n');
    write('check.sums', plain);
    write('check.reversed', reversed);
    const allOk = { status: 0, stdout: names.map((name) => `${name}: OK\n`).join(''), stderr: '' };
    assert.deepEqual(outcome(cli([...args, '--strict', '-c', 'check.sums'])), allOk, algorithm);
    assert.deepEqual(outcome(cli([...args, '--strict', '-c', 'check.reversed'])), allOk, algorithm);
    // A line that is not all hex settles nothing.
    write('check2.sums', `____not_all_hex_so_no_match_____ blah\n${plain}`);
    assert.deepEqual(outcome(cli([...args, '-c', 'check2.sums'])), { ...allOk, stderr: 'blakekit: WARNING: 1 line is improperly formatted\n' }, algorithm);
    // Without its first line the reversed list reads as the other form, and fails.
    assert.equal(cli([...args, '--strict', '-c'], { input: reversed.slice(reversed.indexOf('\n') + 1) }).status, 1);

    assert.equal(cli([...args, '--tag', '--check', '/dev/null']).status, 2);
    assert.equal(cli([...args, '--tag', '--text', '/dev/null']).status, 2);
    const tagged = names.map((name) => cli([...args, '--tag', name]).stdout).join('');
    write('check.tag', tagged);
    assert.deepEqual(outcome(cli([...args, '--strict', '-c', 'check.tag'])), allOk, algorithm);
    const escaped = ['a\\b', 'a\\', 'a\nb', 'a\tb'];
    for (const name of escaped) write(name, '');
    write('check.escaped', escaped.map((name) => cli([...args, '--tag', name]).stdout).join(''));
    assert.equal(cli([...args, '--strict', '-c', 'check.escaped']).status, 0, algorithm);
    write('test\n\\\\file', '');
    assert.equal(cli([...args, '--tag', 'test\n\\\\file']).stdout, `\\${TAG[algorithm]} (test\\n\\\\\\\\file) = ${digestOf(algorithm, '')}\n`);
  }
});

test('md5sum-newline.pl: a name with a newline is escaped, and written raw with --zero', needPosixNames, () => {
  write('a\nb', '');
  const empty = digestOf('blake2b', '');
  assert.equal(cli(['-a', 'blake2b', '--text', 'a\nb']).stdout, `\\${empty}  a\\nb\n`);
  assert.equal(cli(['-a', 'blake2b', '--text', '--zero', 'a\nb']).stdout, `${empty}  a\nb\0`);
});

// Lists of check lines in the forms b2sum reads, with the tool's digests: (algorithm) -> lines.
// The first plain line settles "DIGEST  NAME" or "DIGEST NAME" for the list (a later line of the
// other form is improperly formatted); --tag lines mix with either. A tab is a blank as a space
// is. A comment is a "#" first on its line; blanks alone make an improperly formatted line.
const FORMS = {
  'reversed first': (d, t) => [`${d('a')} a`, `${d('b')}  b`, `${d(' c')}   c`],
  'two spaces first': (d, t) => [`${d('a')}  a`, `${d('b')} b`, `${d(' c')}   c`],
  'tagged, then plain': (d, t) => [`${t} (a) = ${d('a')}`, `${d('b')}  b`, `${d('a')} a`],
  'plain, then tagged': (d, t) => [`${d('a')} a`, `${t} (b) = ${d('b')}`, `${d('a')}  a`],
  'a tab alone': (d, t) => [`${d('b')}\tb`, `${d('a')}\ta`],
  'a tab, then a space or *': (d, t) => [`${d('b')}\t b`, `${d('a')}\t*a`, `${d('a')} \ta`],
  'a space, then a tab': (d, t) => [`${d('b')} \tb`],
  'comments and blank lines': (d, t) => ['#c', '  # c', '   ', '', '\t', '#', `${d('a')}  a`, '\r'],
  'empty and one-character names': (d, t) => [`${d('a')} `, `${d('a')}  `, `${d('a')} *`, `${d('a')}  *`],
  'leading blanks and escapes': (d, t) => [`  ${d('a')}  a`, `\t${d('a')}  a`, `\\${d('a')}  a`, `\\${d('a')}  a\\x`, `\\${d('a')}  a\\`],
  'tag spacing': (d, t) => [
    `${t} (a)=${d('a')}`,
    `${t} (a) \t=\t ${d('a')}`,
    `${t}  (a) = ${d('a')}`,
    `${t}   (a) = ${d('a')}`,
    `${t}(a) = ${d('a')} `,
    `${t} (a)) = ${d('a')}`,
    `${t} (a) = ${d('a').toUpperCase()}`,
    ` ${t} (a) = ${d('a')}`,
    `${t} () = ${d('a')}`,
    `\\${t} (a\\\\) = ${d('a')}`,
  ],
  'carriage returns': (d, t) => [`${d('a')}  a\r`, `${d('b')} b\r`, `${t} (b) = ${d('b')}\r`],
};

function writeForms(algorithm) {
  write('a', 'file a\n');
  write('b', 'file b\n');
  write(' c', 'file c\n');
  write('a)', 'file a)\n');
  const contents = { a: 'file a\n', b: 'file b\n', ' c': 'file c\n' };
  const digest = (name) => digestOf(algorithm, contents[name]);
  const lists = [];
  for (const [form, lines] of Object.entries(FORMS)) {
    const list = `${algorithm}-${form.replace(/[^a-z]+/g, '-')}.sums`;
    write(list, lines(digest, TAG[algorithm]).join('\n') + '\n');
    lists.push({ form, list });
  }
  return lists;
}

test('check lines in every form b2sum reads are read as b2sum reads them', needB2, () => {
  const blake2 = writeForms('blake2b');
  const blake3 = writeForms('blake3');
  for (const [i, { form, list }] of blake2.entries()) {
    for (const flags of [['-w'], ['--strict']]) {
      const theirs = asOurs(b2sum(['-c', ...flags, list]), 'b2sum');
      assert.deepEqual(outcome(cli(['-a', 'blake2b', '-c', ...flags, list])), theirs, `${form} ${flags}`);
      // BLAKE3 lines of the same forms read the same.
      const other = blake3[i].list;
      const expected = { ...theirs, stderr: theirs.stderr.replaceAll(list, other).replaceAll('BLAKE2b checksum line', 'BLAKE3 checksum line') };
      assert.deepEqual(outcome(cli(['-c', ...flags, other])), expected, `BLAKE3 ${form} ${flags}`);
    }
  }
});

// -l as b2sum takes it: blanks before the number and a "+", 0 for the default length; what it
// refuses, in its words (and then the usage hint, exit code 2, as for any bad value here).
test('-l takes what b2sum -l takes, 0 included, and refuses the rest in its words', needB2, () => {
  write('f', 'hi\n');
  const values = ['0', '00', '+0', '+256', ' 256', '\t256', '\n \v\f\r+8', '0256', '8', '512', '256 ', '0x100', '-8', '-0', ' -8', '', '+', '++8', '7', '520', '1024', '99999999999999999999999', '18446744073709551615', '18446744073709551608', '18446744073709551616', '999999999999999999999x', "2'", '8\t', 'a\\b', '\x01', '\xff', '"x"'];
  for (const value of values) {
    const theirs = b2sum(['-l', value, 'f']);
    const ours = cli(['-a', 'blake2b', '-l', value, 'f']);
    if (theirs.status === 0) {
      assert.deepEqual(outcome(ours), outcome(theirs), JSON.stringify(value));
    } else {
      const expected = `${asOurs(theirs, 'b2sum').stderr}Try 'blakekit --help' for more information.\n`;
      assert.deepEqual(outcome(ours), { status: 2, stdout: '', stderr: expected }, JSON.stringify(value));
    }
  }
});

test('-l 0 is the default length for every algorithm, and BLAKE3 takes 0 and 256 alone', () => {
  write('f', 'hi\n');
  for (const [algorithm, bits] of [
    ['blake2b', 512],
    ['blake2bp', 512],
    ['blake2s', 256],
    ['blake2sp', 256],
    ['blake3', 256],
  ]) {
    const expected = `${digestOf(algorithm, 'hi\n')}  f\n`;
    for (const value of ['0', '+0', String(bits), `+${bits}`, ` ${bits}`, `0${bits}`]) {
      assert.deepEqual(outcome(cli(['-a', algorithm, '-l', value, 'f'])), { status: 0, stdout: expected, stderr: '' }, `${algorithm} -l ${JSON.stringify(value)}`);
    }
    const over = cli(['-a', algorithm, '-l', String(bits + 8), 'f']);
    assert.equal(over.status, 2);
  }
  assert.equal(cli(['-a', 'blake2s', '-l', '264', 'f']).stderr.split('\n')[1], "blakekit: maximum digest length for 'BLAKE2s' is 256 bits");
  for (const value of ['128', '8', '512']) {
    assert.deepEqual(outcome(cli(['-l', value, 'f'])), {
      status: 2,
      stdout: '',
      stderr: "blakekit: --length applies to BLAKE2; BLAKE3 digests here are always 32 bytes (256 bits)\nTry 'blakekit --help' for more information.\n",
    });
  }
  assert.equal(cli(['-l', ' x', 'f']).stderr.split('\n')[0], "blakekit: invalid length: ' x'");
});
