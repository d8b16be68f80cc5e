'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');

const blakekit = require('..');
const { blake2Kats, blake3Vectors, paramCases } = require('./support/vectors');

const { blake2b, blake2bp, blake2s, blake2sp, blake3, blake3UrlSafeBase64 } = blakekit;
const oneShots = { blake2b, blake2bp, blake2s, blake2sp, blake3 };
const digestLengths = { blake2b: 64, blake2bp: 64, blake2s: 32, blake2sp: 32, blake3: 32 };

test('unkeyed BLAKE2 known answers, for a Buffer and for the same bytes at an offset', () => {
  const unkeyed = blake2Kats().filter((kat) => kat.key.length === 0);
  assert.equal(unkeyed.length, 4 * 256);
  for (const { algorithm, input, digest } of unkeyed) {
    assert.equal(oneShots[algorithm](input).toString('hex'), digest, `${algorithm} of ${input.length} bytes`);
    const padded = Buffer.concat([Buffer.from([0xee, 0xee, 0xee]), input, Buffer.from([0xee])]);
    const view = padded.subarray(3, 3 + input.length);
    assert.equal(oneShots[algorithm](view).toString('hex'), digest);
  }
});

test('official BLAKE3 hash vectors, as bytes and as URL-safe Base64', () => {
  for (const { input, hash } of blake3Vectors().cases) {
    const digest = blake3(input);
    assert.equal(digest.toString('hex'), hash, `${input.length} bytes`);
    assert.equal(blake3UrlSafeBase64(input), digest.toString('base64url') + '=');
  }
});

test('parameter cases at the defaults agree with the one-shot functions', () => {
  const defaults = paramCases().filter(
    (c) => (c.algo === 'blake3' ? c.mode === 'hash' : Object.keys(c.params).length === 0),
  );
  assert.ok(defaults.length > 10);
  for (const c of defaults) {
    assert.equal(oneShots[c.algo](c.bytes).toString('hex'), c.digest, c.id);
    if ('utf8' in c.input) assert.equal(oneShots[c.algo](c.input.utf8).toString('hex'), c.digest, c.id);
  }
});

test('RFC 7693 abc vectors and node:crypto agree on random messages', () => {
  assert.equal(
    blake2b('abc').toString('hex'),
    'ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923',
  );
  assert.equal(blake2s('abc').toString('hex'), '508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982');
  for (const length of [0, 1, 63, 64, 65, 127, 128, 129, 255, 256, 1000, 4096, 65537, 1 << 20]) {
    const message = crypto.randomBytes(length);
    assert.deepEqual(blake2b(message), crypto.createHash('blake2b512').update(message).digest(), `blake2b ${length}`);
    assert.deepEqual(blake2s(message), crypto.createHash('blake2s256').update(message).digest(), `blake2s ${length}`);
  }
});

test('a string is hashed as its UTF-8 bytes', () => {
  for (const text of ['', 'abc', '\u00e9', 'naïve café ☕ 𝄞', 'a\u0000b', '\ud800 lone surrogate']) {
    const bytes = Buffer.from(text, 'utf8');
    for (const [name, hash] of Object.entries(oneShots)) {
      assert.deepEqual(hash(text), hash(bytes), `${name} of ${JSON.stringify(text)}`);
    }
    assert.equal(blake3UrlSafeBase64(text), blake3UrlSafeBase64(bytes));
  }
  assert.deepEqual(blake3('\u00e9'), blake3(Buffer.from([0xc3, 0xa9])));
});

test('any view the host calls a buffer hashes exactly its own bytes', () => {
  const backing = new ArrayBuffer(64);
  new Uint8Array(backing).forEach((_, i, bytes) => (bytes[i] = i * 7));
  const own = Buffer.from(backing, 8, 24);
  const views = [new Uint8Array(backing, 8, 24), new DataView(backing, 8, 24), new Uint32Array(backing, 8, 6)];
  for (const [name, hash] of Object.entries(oneShots)) {
    for (const view of views) assert.deepEqual(hash(view), hash(Buffer.from(own)), `${name} ${view.constructor.name}`);
  }
  const detachable = new ArrayBuffer(16);
  const detached = new Uint8Array(detachable, 4, 8);
  structuredClone(detachable, { transfer: [detachable] });
  for (const hash of Object.values(oneShots)) assert.deepEqual(hash(detached), hash(''), 'a detached view is empty');
});

test('results: full-length Buffers, new each time, distinct from the sequential variants', () => {
  for (const [name, hash] of Object.entries(oneShots)) {
    const first = hash('message');
    assert.ok(Buffer.isBuffer(first));
    assert.equal(first.length, digestLengths[name]);
    const second = hash('message');
    assert.notEqual(first, second);
    first.fill(0);
    assert.deepEqual(second, hash('message'), 'writing into a result changes nothing in the module');
    assert.deepEqual(hash('message', new Uint8Array(4)), second, 'a second argument is ignored');
  }
  for (const message of ['', 'abc']) {
    assert.notDeepEqual(blake2bp(message), blake2b(message));
    assert.notDeepEqual(blake2sp(message), blake2s(message));
  }
  const text = blake3UrlSafeBase64('any input');
  assert.equal(text.length, 44);
  assert.match(text, /^[A-Za-z0-9_-]{43}=$/);
});

test('anything but a string or a buffer is refused', () => {
  const refused = [undefined, null, 5, 0, NaN, true, {}, [], 10n, Symbol('s'), () => {}, new ArrayBuffer(4)];
  for (const hash of [...Object.values(oneShots), blake3UrlSafeBase64]) {
    for (const value of refused) {
      assert.throws(() => hash(value), {
        message: 'Value is non of these types `String`, `Buffer`, ',
        code: 'InvalidArg',
      });
    }
    assert.throws(() => hash(), { code: 'InvalidArg' });
  }
});
