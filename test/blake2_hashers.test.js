'use strict';
// The incremental BLAKE2 hashers: digests against the official known answers, the parameter
// cases and node:crypto; what update absorbs; the digest texts; refusals; the classes themselves.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const blakekit = require('..');
const { blake2Kats, paramCases, patternBytes } = require('./support/vectors');

const variants = [
  { algo: 'blake2b', Hasher: blakekit.Blake2BHasher, Param: blakekit.Blake2BParam, native: 'Blake2bHasher', paramNative: 'Blake2bParam', length: 64, node: 'blake2b512' },
  { algo: 'blake2bp', Hasher: blakekit.Blake2BpHasher, Param: blakekit.Blake2BpParam, native: 'Blake2bpHasher', paramNative: 'Blake2bpParam', length: 64 },
  { algo: 'blake2s', Hasher: blakekit.Blake2SHasher, Param: blakekit.Blake2SParam, native: 'Blake2sHasher', paramNative: 'Blake2sParam', length: 32, node: 'blake2s256' },
  { algo: 'blake2sp', Hasher: blakekit.Blake2SpHasher, Param: blakekit.Blake2SpParam, native: 'Blake2spHasher', paramNative: 'Blake2spParam', length: 32 },
];
const byAlgo = Object.fromEntries(variants.map((v) => [v.algo, v]));

// Calls the setters named in `settings`, in order; hex text stands for a Buffer.
function paramFrom(algo, settings) {
  const param = new byAlgo[algo].Param();
  for (const [name, value] of Object.entries(settings)) {
    param[name](typeof value === 'string' ? Buffer.from(value, 'hex') : value);
  }
  return param;
}
const hasherFrom = (algo, settings) => byAlgo[algo].Hasher.withParams(paramFrom(algo, settings));
// The reference digest of a default hasher: node:crypto where it has the variant, else the
// one-shot function (checked against the known answers in oneshot.test.js).
const reference = (v, bytes) => (v.node ? crypto.createHash(v.node).update(bytes).digest() : blakekit[v.algo](bytes));

// The keyed known answers of blake2/<algo>-kat.txt.
function keyedKats(algorithm) {
  const text = fs.readFileSync(path.join(__dirname, 'vectors', 'blake2', `${algorithm}-kat.txt`), 'utf8');
  const records = [...text.matchAll(/^in:\t([0-9a-f]*)\nkey:\t([0-9a-f]+)\nhash:\t([0-9a-f]+)$/gm)];
  assert.equal(records.length, 256, algorithm);
  return records.map(([, input, key, digest]) => ({ algorithm, input: Buffer.from(input, 'hex'), key: Buffer.from(key, 'hex'), digest }));
}

// A small seeded generator (mulberry32), so a failing message can be found again.
function seeded(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('official known answers: keyed through a parameter object, unkeyed also through new', () => {
  const records = [...variants.flatMap((v) => keyedKats(v.algo)), ...blake2Kats()];
  for (const { algorithm, input, key, digest } of records) {
    const label = `${algorithm}, ${input.length} bytes, ${key.length}-byte key`;
    assert.equal(hasherFrom(algorithm, { key }).update(input).digest(), digest, label);
    if (key.length === 0) assert.equal(new byAlgo[algorithm].Hasher().update(input).digest(), digest, label);
  }
});

test('parameter cases: fed whole, in their pieces, and as a string', () => {
  for (const c of paramCases().filter((c) => c.algo !== 'blake3')) {
    const expected = Buffer.from(c.digest, 'hex');
    const whole = hasherFrom(c.algo, c.params).update(c.bytes);
    assert.equal(whole.digest(), c.digest, c.id);
    assert.deepEqual(whole.digestBuffer(), expected, c.id);
    assert.equal(whole.digest('base64'), expected.toString('base64'), c.id);
    assert.equal(whole.digest('base64-url-safe'), expected.toString('base64').replace(/\+/g, '-').replace(/\//g, '_'), c.id);
    const pieces = hasherFrom(c.algo, c.params);
    let at = 0;
    for (const length of c.split) pieces.update(c.bytes.subarray(at, (at += length)));
    assert.equal(pieces.digest(), c.digest, `${c.id} in pieces ${c.split}`);
    if ('utf8' in c.input) assert.equal(hasherFrom(c.algo, c.params).update(c.input.utf8).digest(), c.digest, `${c.id} as a string`);
  }
});

test('default hashers agree with the references on random messages fed in random pieces', () => {
  const random = seeded(0xb1a4e2);
  for (let round = 0; round < 48; round++) {
    const message = Buffer.alloc(round < 40 ? Math.floor(random() * 3000) : Math.floor(random() * 200000));
    for (let i = 0; i < message.length; i++) message[i] = random() * 256;
    for (const v of variants) {
      const hasher = new v.Hasher();
      for (let at = 0; at < message.length; ) {
        const length = random() < 0.1 ? 0 : Math.floor(random() ** 3 * 1500);
        hasher.update(message.subarray(at, (at += length)));
      }
      assert.deepEqual(hasher.digestBuffer(), reference(v, message), `${v.algo}, round ${round}, ${message.length} bytes`);
    }
  }
});

test('a message gives the digest of the whole however it is split', () => {
  const message = patternBytes(1100, 7);
  for (const v of variants) {
    const param = paramFrom(v.algo, { key: patternBytes(v.length, 100), hashLength: v.length - 3 });
    const fresh = () => v.Hasher.withParams(param);
    const whole = fresh().update(message).digest();
    for (let cut = 0; cut <= message.length; cut++) {
      const digest = fresh().update(message.subarray(0, cut)).update(message.subarray(cut)).digest();
      assert.equal(digest, whole, `${v.algo} cut at ${cut}`);
    }
    for (let a = 0; a <= message.length; a += 37) {
      for (let b = a; b <= message.length; b += 61) {
        const digest = fresh().update(message.subarray(0, a)).update(message.subarray(a, b)).update(message.subarray(b)).digest();
        assert.equal(digest, whole, `${v.algo} cut at ${a} and ${b}`);
      }
    }
    const byByte = fresh();
    for (let i = 0; i < message.length; i++) byByte.update(message.subarray(i, i + 1));
    assert.equal(byByte.digest(), whole, `${v.algo} a byte at a time`);
  }
});

test('update takes strings as UTF-8 and numbers as their shortest text, and returns its receiver', () => {
  const numberTexts = [
    [1, '1.0'], [-1, '-1.0'], [0, '0.0'], [-0, '-0.0'], [12.5, '12.5'], [100, '100.0'], [0.1, '0.1'],
    [1 / 3, '0.3333333333333333'], [0.001, '0.001'], [0.00001, '0.00001'], [0.000001, '1e-6'],
    [1e15, '1000000000000000.0'], [1e16, '1e16'], [2 ** 53, '9007199254740992.0'],
    [123456789012345680000, '1.2345678901234568e20'], [1.5e300, '1.5e300'], [-2.5e-10, '-2.5e-10'],
    [5e-324, '5e-324'], [Number.MAX_VALUE, '1.7976931348623157e308'],
    [NaN, 'NaN'], [Infinity, 'inf'], [-Infinity, '-inf'],
  ];
  const texts = ['', 'abc', '\u00e9', 'a\u0000b', 'lone \ud800 surrogate', 'héllo wörld ✓ 🔑 日本'];
  for (const v of variants) {
    for (const [number, text] of numberTexts) {
      assert.deepEqual(new v.Hasher().update(number).digestBuffer(), reference(v, Buffer.from(text)), `${v.algo} ${text}`);
    }
    for (const text of texts) {
      assert.deepEqual(new v.Hasher().update(text).digestBuffer(), reference(v, Buffer.from(text, 'utf8')), `${v.algo} ${JSON.stringify(text)}`);
    }
    const hasher = new v.Hasher();
    assert.equal(hasher.update('x'), hasher);
    assert.equal(hasher.update(2.5).update(Buffer.from(' y ')).update('').update(Buffer.alloc(0)).update(-0), hasher);
    assert.deepEqual(hasher.digestBuffer(), reference(v, Buffer.from('x2.5 y -0.0')), v.algo);
  }
});

test('a typed array or DataView at an offset hashes exactly its own bytes, as they are at the call', () => {
  const backing = new ArrayBuffer(96);
  new Uint8Array(backing).forEach((_, i, bytes) => (bytes[i] = (i * 29 + 3) & 255));
  const own = Buffer.from(new Uint8Array(backing, 8, 48));
  const views = [
    Buffer.from(backing, 8, 48), new Uint8Array(backing, 8, 48), new DataView(backing, 8, 48),
    new Uint16Array(backing, 8, 24), new Float64Array(backing, 8, 6), new Uint8ClampedArray(backing, 8, 48),
  ];
  const detachable = new ArrayBuffer(16);
  const detached = new Uint8Array(detachable, 4, 8);
  structuredClone(detachable, { transfer: [detachable] });
  for (const v of variants) {
    for (const view of views) {
      assert.deepEqual(new v.Hasher().update(view).digestBuffer(), reference(v, own), `${v.algo} ${view.constructor.name}`);
    }
    assert.deepEqual(new v.Hasher().update(detached).digestBuffer(), reference(v, Buffer.alloc(0)), `${v.algo}: a detached view is empty`);
    const changing = Buffer.from('first');
    const hasher = new v.Hasher().update(changing);
    changing.write('later');
    assert.deepEqual(hasher.digestBuffer(), reference(v, Buffer.from('first')), v.algo);
  }
});

test('digest texts: hex by default, Base64 in both alphabets with padding, all of one digest', () => {
  // digest length -> [Base64 length, "=" count]
  const base64Shape = { 1: [4, 2], 2: [4, 1], 3: [4, 0], 20: [28, 1], 31: [44, 2], 32: [44, 1], 33: [44, 0], 64: [88, 2] };
  let seen = '';
  for (const v of variants) {
    for (const length of Object.keys(base64Shape).map(Number).filter((n) => n <= v.length)) {
      const [size, pads] = base64Shape[length];
      for (let m = 0; m < 12; m++) {
        const hasher = hasherFrom(v.algo, length === v.length ? {} : { hashLength: length }).update(`message ${m}`);
        const bytes = hasher.digestBuffer();
        assert.equal(bytes.length, length);
        const hex = hasher.digest('hex');
        assert.equal(hex, bytes.toString('hex'));
        assert.match(hex, new RegExp(`^[0-9a-f]{${2 * length}}$`));
        for (const format of [undefined, null]) assert.equal(hasher.digest(format), hex);
        assert.equal(hasher.digest(), hex);
        assert.equal(hasher.digest('hex', 'base64'), hex, 'a second argument is ignored');
        const base64 = hasher.digest('base64');
        const urlSafe = hasher.digest('base64-url-safe');
        assert.match(base64, new RegExp(`^[A-Za-z0-9+/]{${size - pads}}={${pads}}$`), `${v.algo} ${length}`);
        assert.match(urlSafe, new RegExp(`^[A-Za-z0-9_-]{${size - pads}}={${pads}}$`), `${v.algo} ${length}`);
        assert.deepEqual(Buffer.from(base64, 'base64'), bytes);
        assert.deepEqual(Buffer.from(urlSafe, 'base64url'), bytes);
        assert.equal(urlSafe, base64.replace(/\+/g, '-').replace(/\//g, '_'));
        seen += base64;
      }
    }
  }
  assert.match(seen, /\+/, 'the texts above held both letters in which the alphabets differ');
  assert.match(seen, /\//);
});

test('a format other than the three names is refused, and the hasher is untouched', () => {
  const notString = (description) => ({
    message: `Failed to convert JavaScript value \`${description}\` into native type \`String\``,
    code: 'StringExpected',
  });
  const marker = new Error('thrown by toJSON');
  const circular = {};
  circular.self = circular;
  const refusals = [
    ...['HEX', 'Hex', 'Base64', 'BASE64', ' hex', 'hex ', 'hex\u0000', 'base64url', 'base64_url_safe', 'base64urlsafe',
      'Base64-url-safe', 'base64-url-safe ', 'utf8', ''].map((format) => [format, { message: 'Invalid format', code: 'InvalidArg' }]),
    [5, notString('Number 5 ')],
    [true, notString('Boolean true ')],
    [{ format: 'hex' }, notString('Object {"format":"hex"}')],
    [['hex'], notString('Object ["hex"]')],
    [function hex() {}, notString('function hex(..) ')],
    [Symbol('hex'), notString('Symbol')],
    [10n, notString('Unknown')],
    [{ toJSON() { throw marker; } }, (error) => error === marker],
    [circular, TypeError],
  ];
  for (const v of variants) {
    const hasher = new v.Hasher().update('kept');
    const before = hasher.digest();
    for (const [format, expected] of refusals) {
      assert.throws(() => hasher.digest(format), expected, `${v.algo} ${String(format)}`);
    }
    assert.equal(hasher.digest(), before);
    assert.deepEqual(hasher.update(' and more').digestBuffer(), reference(v, Buffer.from('kept and more')), v.algo);
  }
});

test('digest and digestBuffer leave the stream going; each Buffer is new and not the hasher\'s', () => {
  for (const v of variants) {
    const hasher = new v.Hasher().update('first ');
    const first = hasher.digestBuffer();
    const second = hasher.digestBuffer('ignored');
    assert.notEqual(first, second);
    assert.deepEqual(first, second);
    first.fill(0);
    assert.deepEqual(second, reference(v, Buffer.from('first ')), 'one result shares no memory with another');
    assert.deepEqual(hasher.digestBuffer(), second, 'writing into a result changes nothing in the hasher');
    hasher.digest('base64');
    hasher.update('second');
    assert.deepEqual(hasher.digestBuffer(), reference(v, Buffer.from('first second')), v.algo);
    assert.equal(hasher.digest(), hasher.digest());
  }
});

test('update refuses anything but a string, a buffer or a number, and absorbs nothing then', () => {
  const refused = [[undefined], [], [null], [true], [{}], [[]], [[1, 2]], [10n], [Symbol('s')], [() => 'text'],
    [new ArrayBuffer(4)], [new Number(1)], [new String('a')], [{ length: 2, 0: 1, 1: 2 }]];
  const expected = { message: 'Value is non of these types `String`, `ByteVector`, `double`, ', code: 'InvalidArg' };
  for (const v of variants) {
    const hasher = new v.Hasher().update('kept');
    for (const args of refused) assert.throws(() => hasher.update(...args), expected, `${v.algo} ${String(args[0])}`);
    assert.deepEqual(hasher.digestBuffer(), reference(v, Buffer.from('kept')), v.algo);
  }
});

test('a method called on anything but a hasher of its class is refused before its argument, and the other object is untouched', () => {
  const strangers = variants.map((v) => new v.Hasher().update(`${v.algo} stranger`));
  const params = variants.map((v) => paramFrom(v.algo, { hashLength: 7 }));
  const calls = [['update', ['x']], ['update', [{}]], ['digest', ['hex']], ['digest', ['no format']], ['digestBuffer', []]];
  variants.forEach((v, index) => {
    const message = `Failed to unwrap exclusive reference of \`${v.native}\` type from napi value`;
    const receivers = [...strangers.filter((_, i) => i !== index), ...params, {}, Object.create(v.Hasher.prototype), undefined, 5, 'text'];
    for (const receiver of receivers) {
      for (const [method, args] of calls) {
        assert.throws(() => v.Hasher.prototype[method].call(receiver, ...args), { message, code: 'InvalidArg' }, `${v.algo} ${method}`);
      }
    }
  });
  variants.forEach((v, i) => {
    assert.deepEqual(strangers[i].digestBuffer(), reference(v, Buffer.from(`${v.algo} stranger`)), v.algo);
    assert.equal(v.Hasher.withParams(params[i]).digest(), hasherFrom(v.algo, { hashLength: 7 }).digest(), v.algo);
  });
});

test('withParams takes only a parameter object of its own variant', () => {
  const params = variants.map((v) => paramFrom(v.algo, { hashLength: 9, key: Buffer.from('key') }));
  const hashers = variants.map((v) => new v.Hasher());
  variants.forEach((v, index) => {
    const expected = { message: `Failed to recover \`${v.paramNative}\` type from napi value`, code: 'InvalidArg' };
    const refused = [...params.filter((_, i) => i !== index), ...hashers, Object.create(v.Param.prototype), {}, [], null, 5, 'text', Buffer.alloc(64)];
    for (const value of refused) assert.throws(() => v.Hasher.withParams(value), expected, v.algo);
    assert.throws(() => v.Hasher.withParams(), expected, v.algo);
  });
  variants.forEach((v, i) => {
    const digest = v.Hasher.withParams(params[i]).update('abc').digest();
    assert.equal(digest, hasherFrom(v.algo, { hashLength: 9, key: Buffer.from('key') }).update('abc').digest(), v.algo);
    assert.equal(hashers[i].digest(), new v.Hasher().digest(), v.algo);
  });
});

test('the hasher classes: three methods on the prototype, withParams fixed on the class', () => {
  const functionOwn = (name) => Object.hasOwn(Function.prototype, name) || name === 'prototype';
  const names = { blake2b: 'Blake2BHasher', blake2bp: 'Blake2BpHasher', blake2s: 'Blake2SHasher', blake2sp: 'Blake2SpHasher' };
  for (const { algo, Hasher } of variants) {
    assert.equal(Hasher.name, names[algo]);
    assert.deepEqual(Object.keys(Hasher.prototype), ['digest', 'digestBuffer', 'update']);
    assert.deepEqual(Object.getOwnPropertyNames(Hasher.prototype).sort(), ['constructor', 'digest', 'digestBuffer', 'update']);
    assert.equal(Hasher.prototype.constructor, Hasher);
    for (const name of ['digest', 'digestBuffer', 'update']) {
      const d = Object.getOwnPropertyDescriptor(Hasher.prototype, name);
      assert.equal(typeof d.value, 'function');
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], `${algo} ${name}`);
    }
    assert.deepEqual(Object.keys(Hasher), []);
    assert.deepEqual(Object.getOwnPropertyNames(Hasher).filter((name) => !functionOwn(name)), ['withParams']);
    const d = Object.getOwnPropertyDescriptor(Hasher, 'withParams');
    assert.equal(typeof d.value, 'function');
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], algo);
    assert.equal(Reflect.set(Hasher, 'withParams', () => null), false);
    assert.equal(Reflect.deleteProperty(Hasher, 'withParams'), false);
    assert.equal(Hasher.withParams, d.value);
    assert.equal(Hasher.prototype.withParams, undefined);
    assert.equal(Hasher.digest, undefined);
  }
});

test('withParams constructs through its receiver: a subclass gets its own instance, a throw passes through', () => {
  const marker = new Error('the subclass refuses');
  for (const v of variants) {
    const param = paramFrom(v.algo, { hashLength: 20, key: Buffer.from('key') });
    const expected = v.Hasher.withParams(param).update('abc').digest();
    class Sub extends v.Hasher {
      constructor() {
        super();
        this.made = true;
      }
    }
    const sub = Sub.withParams(param);
    assert.equal(Object.getPrototypeOf(sub), Sub.prototype);
    assert.equal(sub.made, true);
    assert.equal(sub.update('abc'), sub);
    assert.equal(sub.digest(), expected, v.algo);
    assert.deepEqual(new Sub().update('abc').digestBuffer(), reference(v, Buffer.from('abc')), v.algo);

    class ThrowsFirst extends v.Hasher {
      constructor() {
        throw marker;
      }
    }
    class ThrowsAfter extends v.Hasher {
      constructor() {
        super();
        throw marker;
      }
    }
    for (const Failing of [ThrowsFirst, ThrowsAfter]) {
      assert.throws(() => Failing.withParams(param), (error) => error === marker, `${v.algo} ${Failing.name}`);
      // The construction that follows gets its own native object again.
      assert.deepEqual(new v.Hasher().update('abc').digestBuffer(), reference(v, Buffer.from('abc')), `${v.algo} after ${Failing.name}`);
    }
    assert.equal(v.Hasher.withParams(param).update('abc').digest(), expected, v.algo);
  }
});

test('a factory detached from its class, and the constructor called on a hasher, are refused', () => {
  for (const v of variants) {
    const withParams = v.Hasher.withParams;
    const factoryFailure = { message: 'Failed to create instance of class `withParams`', code: 'InvalidArg' };
    assert.throws(() => withParams(new v.Param()), factoryFailure, v.algo);
    assert.throws(() => withParams.call({}, new v.Param()), factoryFailure, v.algo);
    const hasher = new v.Hasher('ignored', 5).update('kept');
    assert.throws(() => v.Hasher.call(hasher), { message: 'Failed to initialize class `constructor`', code: 'InvalidArg' }, v.algo);
    assert.deepEqual(hasher.digestBuffer(), reference(v, Buffer.from('kept')), v.algo);
    assert.deepEqual(hasher.update(' more').digestBuffer(), reference(v, Buffer.from('kept more')), v.algo);
  }
});
