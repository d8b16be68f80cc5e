'use strict';
// Arguments that used to end or stall the whole process: values of the wrong type where a buffer
// is read (Node releases before 20.12 and 21.7 assert inside napi_get_buffer_info on any value
// that is not a buffer), and huge values where a string is expected (whose description in the
// message used to be the JSON text of the whole value: seconds, gigabytes and a message of a
// hundred million characters for a 50 MB Buffer).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const k = require('..');

test('values of the wrong type where a buffer is read are refused with an Error, on this release too', () => {
  // In a child process, so that an abort shows as a failed test rather than a lost test run.
  const source = `
    const k = require(${JSON.stringify(path.join(__dirname, '..'))});
    const calls = {
      'blake3({})': () => k.blake3({}),
      'blake2b(123)': () => k.blake2b(123),
      'blake2s(null)': () => k.blake2s(null),
      'blake2sp([1])': () => k.blake2sp([1]),
      'blake3UrlSafeBase64(new ArrayBuffer(4))': () => k.blake3UrlSafeBase64(new ArrayBuffer(4)),
      'Blake2BHasher update({})': () => new k.Blake2BHasher().update({}),
      'Blake2SpHasher update(new ArrayBuffer(4))': () => new k.Blake2SpHasher().update(new ArrayBuffer(4)),
      'Blake3Hasher update({})': () => new k.Blake3Hasher().update({}),
      'Blake2BParam key(5)': () => new k.Blake2BParam().key(5),
      'Blake2SParam salt({})': () => new k.Blake2SParam().salt({}),
      'Blake2BpParam key([1, 2])': () => new k.Blake2BpParam().key([1, 2]),
      'Blake2BParam personal(new ArrayBuffer(16))': () => new k.Blake2BParam().personal(new ArrayBuffer(16)),
      'newKeyed({})': () => k.Blake3Hasher.newKeyed({}),
      "deriveKey('c', 5)": () => k.Blake3Hasher.deriveKey('c', 5),
      "deriveKey('c', {})": () => k.Blake3Hasher.deriveKey('c', {}),
      "deriveKey('c', undefined)": () => k.Blake3Hasher.deriveKey('c'),
    };
    const seen = {};
    for (const [name, call] of Object.entries(calls)) {
      try { call(); seen[name] = 'accepted'; } catch (error) { seen[name] = [error.constructor.name, error.code, error.message]; }
    }
    process.stdout.write(JSON.stringify(seen));`;
  const seen = JSON.parse(execFileSync(process.execPath, ['-e', source], { encoding: 'utf8' }));
  const inputs = ['Error', 'InvalidArg', 'Value is non of these types `String`, `Buffer`, '];
  const noBuffer = ['Error', 'InvalidArg', 'Failed to get Buffer pointer and length'];
  assert.deepEqual(seen, {
    'blake3({})': inputs,
    'blake2b(123)': inputs,
    'blake2s(null)': inputs,
    'blake2sp([1])': inputs,
    'blake3UrlSafeBase64(new ArrayBuffer(4))': inputs,
    'Blake2BHasher update({})': ['Error', 'InvalidArg', 'Value is non of these types `String`, `ByteVector`, `double`, '],
    'Blake2SpHasher update(new ArrayBuffer(4))': ['Error', 'InvalidArg', 'Value is non of these types `String`, `ByteVector`, `double`, '],
    'Blake3Hasher update({})': ['Error', 'InvalidArg', 'Value is non of these types `String`, `Buffer`, `double`, '],
    'Blake2BParam key(5)': ['Error', 'InvalidArg', 'Failed to create reference from Buffer'],
    'Blake2SParam salt({})': noBuffer,
    'Blake2BpParam key([1, 2])': noBuffer,
    'Blake2BParam personal(new ArrayBuffer(16))': noBuffer,
    'newKeyed({})': noBuffer,
    "deriveKey('c', 5)": ['Error', 'InvalidArg', ''],
    "deriveKey('c', {})": ['Error', 'InvalidArg', ''],
    "deriveKey('c', undefined)": ['Error', 'InvalidArg', ''],
  });
});

// The description of a value as the message shows it: its first 256 bytes of UTF-8, cut at a
// character boundary and marked with "…" when there is more.
function bounded(description) {
  const bytes = Buffer.from(description);
  if (bytes.length <= 256) return description;
  let end = 256;
  while ((bytes[end] & 0xc0) === 0x80) end--;
  return `${bytes.subarray(0, end).toString()}\u2026`;
}
const notString = (description) => ({
  message: `Failed to convert JavaScript value \`${description}\` into native type \`String\``,
  code: 'StringExpected',
});

// Every argument that is read as a string.
const stringArguments = {
  'Blake2BHasher digest': (value) => new k.Blake2BHasher().digest(value),
  'Blake2BpHasher digest': (value) => new k.Blake2BpHasher().digest(value),
  'Blake2SHasher digest': (value) => new k.Blake2SHasher().digest(value),
  'Blake2SpHasher digest': (value) => new k.Blake2SpHasher().digest(value),
  'Blake3Hasher digest': (value) => new k.Blake3Hasher().digest(value),
  'Blake3Hasher.newDeriveKey': (value) => k.Blake3Hasher.newDeriveKey(value),
  'Blake3Hasher.deriveKey': (value) => k.Blake3Hasher.deriveKey(value, Buffer.alloc(1)),
};

test('descriptions up to 256 bytes stay whole; longer ones keep their first 256 bytes and end in …', () => {
  const named = (name) => Object.defineProperty(function () {}, 'name', { value: name });
  const cases = [
    // "Object " + '{"a":"' + n letters + '"}' is 15 + n bytes.
    [{ a: 'x'.repeat(241) }, `Object {"a":"${'x'.repeat(241)}"}`],
    [{ a: 'x'.repeat(242) }, `Object {"a":"${'x'.repeat(242)}"}`],
    [{ a: 'é'.repeat(200) }, `Object {"a":"${'é'.repeat(200)}"}`], // cut between two-byte characters
    [{ a: `x${'€'.repeat(100)}` }, `Object {"a":"x${'€'.repeat(100)}"}`], // and three-byte ones
    [named('n'.repeat(300)), `function ${'n'.repeat(300)}(..) `],
    [named('n'.repeat(242)), `function ${'n'.repeat(242)}(..) `], // cut inside "(..) "
    [Array.from({ length: 100 }, (_, i) => i), `Object ${JSON.stringify(Array.from({ length: 100 }, (_, i) => i))}`],
  ];
  for (const [value, description] of cases) {
    assert.ok(Buffer.byteLength(description) >= 250, description); // the cases sit around the limit
    for (const [site, call] of Object.entries(stringArguments)) {
      assert.throws(() => call(value), notString(bounded(description)), `${site}: ${description.slice(0, 40)}`);
    }
  }
  assert.equal(bounded(`Object {"a":"${'x'.repeat(241)}"}`).length, 256);
  assert.ok(bounded(`Object {"a":"${'x'.repeat(242)}"}`).endsWith('x"\u2026'));
});

test('huge values where a string is expected give a short message at once', () => {
  const big = 5e6;
  const withOwnToJSON = new Uint8Array(1e6);
  withOwnToJSON.toJSON = () => 'own';
  class Tagged extends Uint16Array {}
  const cases = [
    [Buffer.alloc(big, 1), `Object ${JSON.stringify(Buffer.alloc(300, 1))}`],
    [new Uint8Array(big), `Object ${JSON.stringify(new Uint8Array(300))}`],
    [new Float64Array(big).fill(0.5), `Object ${JSON.stringify(new Float64Array(300).fill(0.5))}`],
    [Tagged.from({ length: 1e6 }, () => 3), `Object ${JSON.stringify(Tagged.from({ length: 300 }, () => 3))}`],
    [new Array(big).fill({ x: 1 }), `Object ${JSON.stringify(new Array(300).fill({ x: 1 }))}`],
    [new Array(big), `Object ${JSON.stringify(new Array(300))}`], // holes read as null
    [{ key: 'k'.repeat(big) }, `Object {"key":"${'k'.repeat(300)}`],
    [Object.defineProperty(function () {}, 'name', { value: 'n'.repeat(big) }), `function ${'n'.repeat(300)}`],
    [withOwnToJSON, 'Object "own"'], // the value's own toJSON still decides
  ];
  for (const [value, description] of cases) {
    for (const [site, call] of Object.entries(stringArguments)) {
      assert.throws(() => call(value), notString(bounded(description)), `${site}: ${description.slice(0, 40)}`);
    }
  }
});

test('a hasher refused a huge value is unchanged and goes on', () => {
  const hasher = new k.Blake3Hasher().update('kept');
  const before = hasher.digest();
  assert.throws(() => hasher.digest(Buffer.alloc(5e7)), notString(bounded(`Object ${JSON.stringify(Buffer.alloc(300))}`)));
  assert.equal(hasher.digest(), before);
  assert.equal(hasher.update('more').digest(), k.blake3('keptmore').toString('hex'));
});
