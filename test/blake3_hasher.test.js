'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

const blakekit = require('..');
const { blake3Vectors, paramCases, patternBytes } = require('./support/vectors');

const { Blake3Hasher, blake3, blake3UrlSafeBase64 } = blakekit;
const vectors = blake3Vectors();
const emptyHash = 'af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262';
const instanceMembers = ['digest', 'digestBuffer', 'reset', 'update'];
const staticMembers = ['deriveKey', 'newDeriveKey', 'newKeyed'];
const unwrapMessage = 'Failed to unwrap exclusive reference of `Blake3Hasher` type from napi value';
const updateInputMessage = 'Value is non of these types `String`, `Buffer`, `double`, ';
const stringMessage = (description) => `Failed to convert JavaScript value \`${description}\` into native type \`String\``;

const modes = [
  { mode: 'hash', make: () => new Blake3Hasher(), expected: 'hash' },
  { mode: 'keyed', make: () => Blake3Hasher.newKeyed(vectors.key), expected: 'keyedHash' },
  { mode: 'derive_key', make: () => Blake3Hasher.newDeriveKey(vectors.context), expected: 'deriveKey' },
];

// Deterministic pieces, so a failing split can be reproduced.
function seededRandom(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function piecesOf(length, size) {
  const pieces = [];
  for (let at = 0; at < length; at += size) pieces.push(Math.min(size, length - at));
  return pieces;
}

function randomPieces(length, next) {
  const pieces = [];
  for (let left = length; left > 0; left -= pieces[pieces.length - 1]) {
    pieces.push(Math.min(left, Math.floor(next() * 1100)));
  }
  return pieces;
}

function feed(hasher, bytes, pieces) {
  let at = 0;
  for (const n of pieces) {
    hasher.update(bytes.subarray(at, at + n));
    at += n;
  }
  return hasher;
}

function withReset(make) {
  const hasher = make();
  hasher.update(patternBytes(3000, 7)).update('junk');
  hasher.reset();
  return hasher;
}

test('official vectors in all three modes, whole and in pieces, with and without a reset first', () => {
  const next = seededRandom(0xb1a4e3);
  for (const vector of vectors.cases) {
    const { input } = vector;
    const splits = [
      ['whole', [input.length]],
      ...[1, 63, 64, 65, 1023, 1024, 1025].map((size) => [`pieces of ${size}`, piecesOf(input.length, size)]),
      ['random pieces', randomPieces(input.length, next)],
    ];
    for (const { mode, make, expected } of modes) {
      const want = vector[expected];
      for (const [name, pieces] of splits) {
        const label = `${mode}, ${input.length} bytes, ${name} ${JSON.stringify(pieces.slice(0, 8))}`;
        assert.equal(feed(make(), input, pieces).digest(), want, label);
        assert.equal(feed(withReset(make), input, pieces).digest(), want, `${label}, after a reset`);
      }
    }
  }
});

test('parameter cases: whole, in their split pieces, as text, and through deriveKey', () => {
  const cases = paramCases().filter((c) => c.algo === 'blake3');
  assert.deepEqual([...new Set(cases.map((c) => c.mode))], ['hash', 'keyed', 'derive_key']);
  for (const c of cases) {
    const make = {
      hash: () => new Blake3Hasher(),
      keyed: () => Blake3Hasher.newKeyed(Buffer.from(c.key, 'hex')),
      derive_key: () => Blake3Hasher.newDeriveKey(c.context),
    }[c.mode];
    assert.equal(make().update(c.bytes).digest(), c.digest, c.id);
    assert.equal(feed(make(), c.bytes, c.split).digest(), c.digest, `${c.id} in pieces ${c.split}`);
    assert.equal(feed(withReset(make), c.bytes, c.split).digest(), c.digest, `${c.id} after a reset`);
    if ('utf8' in c.input) assert.equal(make().update(c.input.utf8).digest(), c.digest, `${c.id} as a string`);
    if (c.mode === 'derive_key') {
      assert.equal(Blake3Hasher.deriveKey(c.context, c.bytes).toString('hex'), c.digest, `${c.id} deriveKey`);
    }
  }
  const material = Buffer.from('key material');
  const keys = ['ctx\u0000a', 'ctx\u0000b', 'ctx'].map((context) => Blake3Hasher.deriveKey(context, material).toString('hex'));
  assert.equal(new Set(keys).size, 3, 'a context is used in full, past a NUL character');
});

test('deriveKey agrees with newDeriveKey and the official vectors; it needs no receiver', () => {
  for (const { input, deriveKey } of vectors.cases) {
    const key = Blake3Hasher.deriveKey(vectors.context, input);
    assert.ok(Buffer.isBuffer(key));
    assert.equal(key.toString('hex'), deriveKey, `${input.length} bytes`);
    assert.deepEqual(Blake3Hasher.newDeriveKey(vectors.context).update(input).digestBuffer(), key);
  }
  const { deriveKey } = Blake3Hasher;
  const material = patternBytes(100);
  const expected = Blake3Hasher.deriveKey('context', material);
  assert.deepEqual(deriveKey('context', material), expected);
  assert.deepEqual(deriveKey.call({}, 'context', material, 'ignored'), expected);
  const backing = Buffer.concat([Buffer.from('xyz'), material, Buffer.from('w')]);
  const view = new DataView(backing.buffer, backing.byteOffset + 3, material.length);
  assert.deepEqual(Blake3Hasher.deriveKey('context', view), expected, 'key material at an offset');
  const again = Blake3Hasher.deriveKey('context', material);
  assert.notEqual(again, expected);
  again.fill(0);
  assert.deepEqual(Blake3Hasher.deriveKey('context', material), expected, 'a new Buffer each time');
});

test('small updates gathered across the 16 KiB hand-over give the digest of the whole', () => {
  // Pieces that end just before, on and just after the point where gathered bytes are handed on,
  // with digests read while bytes are still gathered, and a reset while some are. Updates that stay
  // within the first 1 KiB chunk go straight to the state, and gathering starts with the first
  // update past it: the second list crosses that point in small steps, then in one large update.
  // The last lists cross the end of the first bytes kept in the hasher itself.
  const message = patternBytes(3 * 16384 + 777);
  const cutLists = [
    [16383, 1, 16384, 2, 16000, 9, message.length],
    [48, 976, 1, 1023, 100, 17000, 3, message.length],
    [1000, 60000],
    // A short stream is held in the hasher itself until it passes 160 bytes.
    [160, 1, 5000],
    [159, 2],
    Array(170).fill(1),
  ];
  for (const { make, mode } of modes) {
    for (const cuts of cutLists) {
      const hasher = make();
      hasher.update(message.subarray(0, 5000)).reset();
      let offset = 0;
      for (const cut of cuts) {
        const end = Math.min(offset + cut, message.length);
        hasher.update(message.subarray(offset, end));
        offset = end;
        const whole = make().update(message.subarray(0, offset)).digest();
        assert.equal(hasher.digest(), whole, `${mode} after ${offset} bytes (${cuts})`);
      }
    }
  }
});

test('the one-shot functions agree with a hasher fed once', () => {
  for (const message of ['', 'abc', '\u00e9', 'na\u00efve caf\u00e9 \u{1d11e}', Buffer.alloc(0), patternBytes(1025), patternBytes(70000, 3)]) {
    const hasher = new Blake3Hasher().update(message);
    assert.deepEqual(hasher.digestBuffer(), blake3(message));
    assert.equal(hasher.digest('base64-url-safe'), blake3UrlSafeBase64(message));
  }
});

test('update takes strings as UTF-8, buffers and views as their own bytes, numbers as their text', () => {
  const hasher = new Blake3Hasher();
  assert.equal(hasher.update('a'), hasher);
  assert.equal(hasher.update('b').update(Buffer.from('c')).update(1), hasher);
  assert.equal(hasher.digest(), blake3('abc1.0').toString('hex'), 'chained updates feed one hasher');

  for (const text of ['', 'plain', '\u00e9', '\u{1f511} \u65e5\u672c', 'a\u0000b', '\ud800 lone surrogate']) {
    assert.equal(new Blake3Hasher().update(text).digest(), new Blake3Hasher().update(Buffer.from(text, 'utf8')).digest(), JSON.stringify(text));
  }
  assert.equal(new Blake3Hasher().update('\u00e9').digest(), blake3(Buffer.from([0xc3, 0xa9])).toString('hex'));

  const numbers = [
    [1, '1.0'], [-0, '-0.0'], [0, '0.0'], [12.5, '12.5'], [0.001, '0.001'], [0.000001, '1e-6'],
    [1e15, '1000000000000000.0'], [1e16, '1e16'], [-2.5e-10, '-2.5e-10'], [2 ** 53, '9007199254740992.0'],
    [NaN, 'NaN'], [Infinity, 'inf'], [-Infinity, '-inf'],
  ];
  for (const [number, text] of numbers) {
    assert.equal(new Blake3Hasher().update(number).digest(), blake3(text).toString('hex'), `${number} as ${text}`);
  }

  const backing = new ArrayBuffer(64);
  new Uint8Array(backing).forEach((_, i, bytes) => (bytes[i] = i * 7));
  const own = blake3(Buffer.from(backing, 8, 24)).toString('hex');
  const views = [Buffer.from(backing, 8, 24), new Uint8Array(backing, 8, 24), new DataView(backing, 8, 24), new Uint32Array(backing, 8, 6)];
  for (const view of views) assert.equal(new Blake3Hasher().update(view).digest(), own, view.constructor.name);

  const changing = Buffer.from('before');
  const fed = new Blake3Hasher().update(changing);
  changing.write('after!');
  assert.equal(fed.digest(), blake3('before').toString('hex'), 'a buffer is read at the call');
  assert.equal(new Blake3Hasher().update('x', 'y').digest(), blake3('x').toString('hex'), 'a second argument is ignored');
});

test('digest formats render the same 32 bytes as digestBuffer', () => {
  // This message's digest holds both "+" and "/" in standard Base64.
  const hasher = new Blake3Hasher().update('blakekit 2');
  const bytes = hasher.digestBuffer();
  const base64 = bytes.toString('base64');
  assert.match(base64, /\+/);
  assert.match(base64, /\//);
  for (const format of [undefined, null, 'hex']) assert.equal(hasher.digest(format), bytes.toString('hex'), String(format));
  assert.equal(hasher.digest(), bytes.toString('hex'));
  assert.equal(hasher.digest('base64'), base64);
  assert.equal(hasher.digest('base64-url-safe'), bytes.toString('base64url') + '=');
});

test('reading the digest never disturbs the stream; digestBuffer gives a new Buffer each time', () => {
  const hasher = new Blake3Hasher().update('first ');
  const first = hasher.digest();
  assert.equal(hasher.digest('base64'), blake3('first ').toString('base64'));
  assert.equal(hasher.digest(), first);
  assert.equal(hasher.update('second').digest(), blake3('first second').toString('hex'));

  const a = hasher.digestBuffer();
  const b = hasher.digestBuffer('ignored');
  assert.ok(Buffer.isBuffer(a));
  assert.equal(a.length, 32);
  assert.notEqual(a, b);
  assert.notEqual(a.buffer, b.buffer);
  a.fill(0);
  assert.deepEqual(b, blake3('first second'));
  assert.deepEqual(hasher.digestBuffer(), b, 'writing into a result changes no later digest');
});

test('reset returns to the starting point of each mode, key and context kept', () => {
  const plain = new Blake3Hasher('arguments', 'are ignored');
  assert.equal(plain.digest(), emptyHash);
  assert.equal(plain.update('some input').reset(), undefined);
  assert.equal(plain.digest(), emptyHash);
  assert.equal(plain.reset('ignored'), undefined);
  assert.equal(plain.update('abc').digest(), blake3('abc').toString('hex'));

  for (const { mode, make } of modes) {
    const hasher = make().update(patternBytes(5000));
    hasher.reset();
    assert.equal(hasher.digest(), make().digest(), `${mode} after a reset equals a fresh one`);
    assert.equal(hasher.update('more').digest(), make().update('more').digest(), mode);
  }
});

test('failed calls throw the reason and status and leave the hasher as it was', () => {
  const hasher = Blake3Hasher.newKeyed(vectors.key).update('kept');
  const before = hasher.digest();
  const { update, digest, digestBuffer, reset } = Blake3Hasher.prototype;
  const otherInstances = Object.values(blakekit)
    .filter((value) => typeof value === 'function' && /^[A-Z]/.test(value.name) && value !== Blake3Hasher)
    .map((Class) => new Class());
  const badReceivers = [{}, undefined, 5, Object.create(Blake3Hasher.prototype), Object.create(hasher), ...otherInstances];
  const selfReferencing = {};
  selfReferencing.self = selfReferencing;

  const failures = [
    ...[undefined, null, true, {}, [], 10n, Symbol('s'), new ArrayBuffer(4), () => {}].map((input) => [
      `update(${typeof input})`, () => hasher.update(input), { message: updateInputMessage, code: 'InvalidArg' },
    ]),
    ['update()', () => hasher.update(), { message: updateInputMessage, code: 'InvalidArg' }],
    ...['HEX', 'Hex', ' hex', 'hex ', 'base64url', 'base64_url_safe', 'base64urlsafe', 'BASE64', '', 'hex\u0000'].map((format) => [
      `digest(${JSON.stringify(format)})`, () => hasher.digest(format), { message: 'Invalid format', code: 'InvalidArg' },
    ]),
    ['digest(5)', () => hasher.digest(5), { message: stringMessage('Number 5 '), code: 'StringExpected' }],
    ['digest(true)', () => hasher.digest(true), { message: stringMessage('Boolean true '), code: 'StringExpected' }],
    ['digest({})', () => hasher.digest({}), { message: stringMessage('Object {}'), code: 'StringExpected' }],
    ...badReceivers.flatMap((receiver, i) => [
      [`update on receiver ${i}`, () => update.call(receiver, 'x'), { message: unwrapMessage, code: 'InvalidArg' }],
      [`update on receiver ${i}, bad input`, () => update.call(receiver, undefined), { message: unwrapMessage, code: 'InvalidArg' }],
      [`digest on receiver ${i}, bad format`, () => digest.call(receiver, 'HEX'), { message: unwrapMessage, code: 'InvalidArg' }],
      [`digestBuffer on receiver ${i}`, () => digestBuffer.call(receiver), { message: unwrapMessage, code: 'InvalidArg' }],
      [`reset on receiver ${i}`, () => reset.call(receiver), { message: unwrapMessage, code: 'InvalidArg' }],
    ]),
    ['constructor called on a hasher', () => Blake3Hasher.call(hasher), { message: 'Failed to initialize class `constructor`', code: 'InvalidArg' }],
  ];
  for (const [name, call, expected] of failures) {
    assert.throws(call, expected, name);
    assert.equal(hasher.digest(), before, `${name} changes nothing`);
  }
  assert.throws(() => hasher.digest(selfReferencing), TypeError, 'an exception raised while describing the format is the one thrown');
  assert.equal(hasher.digest(), before);
});

test('newKeyed refuses keys that are not 32-byte buffers and makes no hasher', () => {
  let constructed = 0;
  class Counting extends Blake3Hasher {
    constructor() {
      super();
      constructed += 1;
    }
  }
  const refused = [
    ...[0, 1, 16, 31, 33, 64].map((length) => [Buffer.alloc(length), `Bad key length: ${length}`]),
    [new Uint8Array(31), 'Bad key length: 31'],
    ...[undefined, null, 5, true, 'k'.repeat(32)].map((key) => [key, 'Failed to create reference from Buffer']),
    ...[{}, [], new ArrayBuffer(32)].map((key) => [key, 'Failed to get Buffer pointer and length']),
  ];
  for (const [key, message] of refused) {
    assert.throws(() => Blake3Hasher.newKeyed(key), { message, code: 'InvalidArg' }, message);
    assert.throws(() => Counting.newKeyed(key), { message, code: 'InvalidArg' }, message);
  }
  assert.throws(() => Blake3Hasher.newKeyed(), { message: 'Failed to create reference from Buffer', code: 'InvalidArg' });
  assert.equal(constructed, 0, 'nothing is constructed for a refused key');

  const backing = Buffer.concat([Buffer.from('pad'), vectors.key, Buffer.from('!')]);
  const view = new Uint8Array(backing.buffer, backing.byteOffset + 3, 32);
  assert.equal(Blake3Hasher.newKeyed(view).digest(), vectors.cases[0].keyedHash, 'a key at an offset');
  const key = Buffer.from(vectors.key);
  const keyed = Blake3Hasher.newKeyed(key);
  key.fill(0);
  assert.equal(keyed.digest(), vectors.cases[0].keyedHash, 'the key is copied');
});

test('newDeriveKey and deriveKey refuse a context that is not a string; deriveKey needs buffer key material', () => {
  const contexts = [
    [5, 'Number 5 '], [undefined, 'Undefined'], [null, 'Null'], [true, 'Boolean true '], [{}, 'Object {}'],
    [Buffer.from('ctx'), 'Object {"type":"Buffer","data":[99,116,120]}'],
  ];
  for (const [context, description] of contexts) {
    const expected = { message: stringMessage(description), code: 'StringExpected' };
    assert.throws(() => Blake3Hasher.newDeriveKey(context), expected, description);
    assert.throws(() => Blake3Hasher.deriveKey(context, Buffer.from('material')), expected, description);
    assert.throws(() => Blake3Hasher.deriveKey(context, 'not a buffer'), expected, `${description}, material checked after`);
  }
  assert.throws(() => Blake3Hasher.newDeriveKey(), { message: stringMessage('Undefined'), code: 'StringExpected' });
  for (const material of [undefined, null, 'material', 5, {}, [], new ArrayBuffer(8)]) {
    assert.throws(() => Blake3Hasher.deriveKey('context', material), { message: '', code: 'InvalidArg' }, String(material));
  }
  assert.throws(() => Blake3Hasher.deriveKey('context'), { message: '', code: 'InvalidArg' });
});

test('factories construct through their receiver: subclasses, throwing subclasses, detached calls', () => {
  for (const [name, made] of [['newKeyed', Blake3Hasher.newKeyed(vectors.key)], ['newDeriveKey', Blake3Hasher.newDeriveKey('c')]]) {
    assert.ok(made instanceof Blake3Hasher, name);
    assert.equal(Object.getPrototypeOf(made), Blake3Hasher.prototype);
    for (const member of instanceMembers) assert.equal(made[member], Blake3Hasher.prototype[member], `${name} ${member}`);
  }

  class Sub extends Blake3Hasher {
    constructor() {
      super();
      this.tag = 'sub';
    }
    feedTwice(input) {
      return this.update(input).update(input);
    }
  }
  const input = vectors.cases[4].input;
  const keyed = Sub.newKeyed(vectors.key);
  const derived = Sub.newDeriveKey(vectors.context);
  for (const sub of [keyed, derived, new Sub()]) {
    assert.ok(sub instanceof Sub);
    assert.equal(sub.tag, 'sub');
  }
  assert.equal(keyed.update(input).digest(), vectors.cases[4].keyedHash);
  assert.equal(derived.update(input).digest(), vectors.cases[4].deriveKey);
  assert.equal(new Sub().feedTwice('ab').digest(), blake3('abab').toString('hex'));

  const thrown = new RangeError('refused by the subclass');
  class Throwing extends Blake3Hasher {
    constructor() {
      super();
      throw thrown;
    }
  }
  assert.throws(() => Throwing.newKeyed(vectors.key), (error) => error === thrown);
  assert.throws(() => Throwing.newDeriveKey('c'), (error) => error === thrown);
  assert.equal(new Blake3Hasher().update('abc').digest(), blake3('abc').toString('hex'), 'a plain construction after a throw binds a state');

  const { newKeyed, newDeriveKey } = Blake3Hasher;
  assert.throws(() => newKeyed(vectors.key), { message: 'Failed to create instance of class `newKeyed`', code: 'InvalidArg' });
  assert.throws(() => newDeriveKey('c'), { message: 'Failed to create instance of class `newDeriveKey`', code: 'InvalidArg' });
  assert.throws(() => newKeyed.call({}, vectors.key), { message: 'Failed to create instance of class `newKeyed`', code: 'InvalidArg' });
});

test('shape: instance methods on the prototype only, the three statics fixed on the class only', () => {
  assert.equal(Blake3Hasher.name, 'Blake3Hasher');
  assert.deepEqual(Object.keys(Blake3Hasher.prototype), instanceMembers);
  assert.deepEqual(Object.keys(Blake3Hasher), []);
  const hasher = new Blake3Hasher();
  for (const name of instanceMembers) {
    const d = Object.getOwnPropertyDescriptor(Blake3Hasher.prototype, name);
    assert.equal(typeof d.value, 'function', name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
    assert.equal(Blake3Hasher[name], undefined, `${name} is not on the class`);
    assert.equal(Object.hasOwn(hasher, name), false, `${name} is not an own property of an instance`);
  }
  for (const name of staticMembers) {
    const d = Object.getOwnPropertyDescriptor(Blake3Hasher, name);
    assert.equal(typeof d.value, 'function', name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
    assert.equal(Reflect.set(Blake3Hasher, name, () => {}), false, name);
    assert.equal(Blake3Hasher[name], d.value, `assignment leaves ${name} unchanged`);
    assert.equal(Reflect.deleteProperty(Blake3Hasher, name), false, name);
    assert.equal(hasher[name], undefined, `${name} is not reachable on an instance`);
    assert.equal(Blake3Hasher.prototype[name], undefined, name);
  }
});
