'use strict';
// The BLAKE2 parameter objects. They cannot be read back, so what a setter stored is seen through
// the digest of a hasher made from the object, checked against the parameter cases of params.json.
const test = require('node:test');
const assert = require('node:assert/strict');

const blakekit = require('..');
const { paramCases } = require('./support/vectors');

const variants = {
  blake2b: { Param: blakekit.Blake2BParam, Hasher: blakekit.Blake2BHasher, native: 'Blake2bParam', hashMax: 64, keyMax: 64, saltMax: 16 },
  blake2s: { Param: blakekit.Blake2SParam, Hasher: blakekit.Blake2SHasher, native: 'Blake2sParam', hashMax: 32, keyMax: 32, saltMax: 8 },
  blake2bp: { Param: blakekit.Blake2BpParam, Hasher: blakekit.Blake2BpHasher, native: 'Blake2bpParam', hashMax: 64, keyMax: 64 },
  blake2sp: { Param: blakekit.Blake2SpParam, Hasher: blakekit.Blake2SpHasher, native: 'Blake2spParam', hashMax: 32, keyMax: 32 },
};
const treeSetters = ['fanout', 'hashLength', 'innerHashLength', 'key', 'maxDepth', 'maxLeafLength', 'nodeDepth', 'personal', 'salt'];
const settersOf = (algo) => (variants[algo].saltMax ? treeSetters : ['hashLength', 'key']);
const cases = new Map(paramCases().map((c) => [c.id, c]));

// Calls the setters named in `settings`, in order; hex text stands for a Buffer.
function configure(param, settings) {
  for (const [name, value] of Object.entries(settings)) {
    param[name](typeof value === 'string' ? Buffer.from(value, 'hex') : value);
  }
  return param;
}
const digestWith = (algo, param, bytes) => variants[algo].Hasher.withParams(param).update(bytes).digest();
const fromCase = (id) => configure(new variants[cases.get(id).algo].Param(), cases.get(id).params);

// One case per variant with a key and a short digest (and, for BLAKE2b/s, every field set).
const busyCases = { blake2b: 'pub-031', blake2s: 'pub-053', blake2bp: 'pub-073', blake2sp: 'pub-089' };
// A valid value for every setter, unlike the values of the busy cases.
const otherValues = {
  fanout: 2, hashLength: 20, innerHashLength: 16, key: Buffer.from('another key'), maxDepth: 3,
  maxLeafLength: 100, nodeDepth: 1, personal: Buffer.from('person'), salt: Buffer.from('salt'),
};

test('numbers are taken modulo 2^32, the tree fields keep their low 8 bits', () => {
  // [case, setter, a value that must store what the case sets]
  const equivalents = [
    ['pub-026', 'fanout', 256],
    ['pub-026', 'fanout', NaN],
    ['pub-026', 'fanout', Infinity],
    ['pub-026', 'maxDepth', -1],
    ['pub-026', 'maxDepth', 2 ** 32 - 1],
    ['pub-026', 'nodeDepth', 511],
    ['pub-026', 'maxLeafLength', -1],
    ['pub-026', 'maxLeafLength', 2 ** 33 - 1],
    ['pub-026', 'innerHashLength', 64.9],
    ['pub-027', 'maxDepth', 256],
    ['pub-027', 'maxDepth', -Infinity],
    ['pub-027', 'fanout', -1],
    ['pub-028', 'fanout', 258],
    ['pub-028', 'nodeDepth', 257],
    ['pub-028', 'hashLength', 32.99],
    ['pub-028', 'hashLength', 2 ** 32 + 32],
    ['pub-028', 'innerHashLength', 2 ** 32 + 32],
    ['pub-028', 'maxLeafLength', 4096.75],
    ['pub-028', 'maxLeafLength', 4096 - 2 ** 32],
    ['pub-030', 'fanout', 257],
    ['pub-012', 'hashLength', 64.9],
    ['pub-050', 'fanout', 256],
    ['pub-050', 'maxDepth', -1],
    ['pub-050', 'nodeDepth', -1],
    ['pub-050', 'maxLeafLength', -1],
    ['pub-050', 'innerHashLength', 32.5],
    ['pub-051', 'maxDepth', 256],
    ['pub-036', 'hashLength', 16.5],
    ['pub-061', 'hashLength', 20.999],
    ['pub-080', 'hashLength', 2 ** 32 + 20],
    ['pub-093', 'hashLength', 2 - 2 ** 32],
  ];
  for (const [id, name, value] of equivalents) {
    const c = cases.get(id);
    const param = configure(new variants[c.algo].Param(), { ...c.params, [name]: value });
    assert.equal(digestWith(c.algo, param, c.bytes), c.digest, `${id} with ${name}(${value})`);
  }
});

test('a byte setting replaces the earlier one whole; an empty key makes the object unkeyed again', () => {
  const ff = (length) => Buffer.alloc(length, 0xff);
  // [case, settings made before the case's own]
  const rows = [
    ['pub-021', { salt: ff(16) }],
    ['pub-025', { personal: ff(16) }],
    ['pub-014', { key: ff(64) }],
    ['pub-015', { key: ff(64) }],
    ['pub-020', { key: ff(64) }],
    ['pub-046', { salt: ff(8) }],
    ['pub-049', { personal: ff(8) }],
    ['pub-041', { key: ff(32) }],
    ['pub-045', { key: ff(32) }],
    ['pub-064', { key: ff(64) }],
    ['pub-070', { key: ff(64) }],
    ['pub-089', { key: ff(32) }],
    ['pub-088', { key: ff(32) }],
  ];
  for (const [id, before] of rows) {
    const c = cases.get(id);
    const param = configure(configure(new variants[c.algo].Param(), before), c.params);
    assert.equal(digestWith(c.algo, param, c.bytes), c.digest, `${id} after ${Object.keys(before)}`);
  }
});

test('a value beyond a limit is refused with the value named, and the object keeps its settings', () => {
  for (const [algo, { hashMax, keyMax, saltMax }] of Object.entries(variants)) {
    const rows = [
      ['hashLength', 0, 'Bad hash length: 0'],
      ['hashLength', 0.5, 'Bad hash length: 0'],
      ['hashLength', NaN, 'Bad hash length: 0'],
      ['hashLength', hashMax + 1, `Bad hash length: ${hashMax + 1}`],
      ['hashLength', 256 + 16, 'Bad hash length: 272'],
      ['hashLength', -1, 'Bad hash length: 4294967295'],
      ['key', Buffer.alloc(keyMax + 1, 7), `Bad key length: ${keyMax + 1}`],
      ['key', Buffer.alloc(256 + 5, 7), 'Bad key length: 261'],
    ];
    if (saltMax) {
      rows.push(
        ['salt', Buffer.alloc(saltMax + 1, 7), `Bad salt length: ${saltMax + 1}`],
        ['personal', Buffer.alloc(saltMax + 1, 7), `Bad personalization length: ${saltMax + 1}`],
        ['innerHashLength', hashMax + 1, `Bad inner hash length: ${hashMax + 1}`],
        ['innerHashLength', 256, 'Bad inner hash length: 256'],
        ['innerHashLength', -1, 'Bad inner hash length: 4294967295'],
      );
    }
    const c = cases.get(busyCases[algo]);
    const param = fromCase(c.id);
    for (const [name, value, message] of rows) {
      assert.throws(() => param[name](value), { message, code: 'InvalidArg' }, `${algo} ${name}`);
      assert.equal(digestWith(algo, param, c.bytes), c.digest, `${algo} after ${message}`);
    }
  }
});

test('an argument of the wrong kind is refused and nothing is stored', () => {
  const uint32 = (type) => `Failed to convert JavaScript value \`${type}\` into native type \`uint32_t\``;
  const noReference = 'Failed to create reference from Buffer';
  const noBytes = 'Failed to get Buffer pointer and length';
  const rows = [
    ['hashLength', ['32'], uint32('String'), 'NumberExpected'],
    ['hashLength', [], uint32('Undefined'), 'NumberExpected'],
    ['hashLength', [10n], uint32('Unknown'), 'NumberExpected'],
    ['fanout', [null], uint32('Null'), 'NumberExpected'],
    ['maxDepth', [true], uint32('Boolean'), 'NumberExpected'],
    ['maxLeafLength', [{ valueOf: () => 5 }], uint32('Object'), 'NumberExpected'],
    ['nodeDepth', [Symbol('depth')], uint32('Symbol'), 'NumberExpected'],
    ['innerHashLength', [() => 16], uint32('Function'), 'NumberExpected'],
    ['key', ['00'], noReference, 'InvalidArg'],
    ['key', [], noReference, 'InvalidArg'],
    ['key', [{ length: 3 }], noBytes, 'InvalidArg'],
    ['key', [new ArrayBuffer(8)], noBytes, 'InvalidArg'],
    ['salt', [5], noReference, 'InvalidArg'],
    ['personal', [[1, 2]], noBytes, 'InvalidArg'],
  ];
  for (const algo of Object.keys(variants)) {
    const c = cases.get(busyCases[algo]);
    const param = fromCase(c.id);
    for (const [name, args, message, code] of rows.filter(([name]) => settersOf(algo).includes(name))) {
      assert.throws(() => param[name](...args), { message, code }, `${algo} ${name}(${String(args[0])})`);
    }
    assert.equal(digestWith(algo, param, c.bytes), c.digest, algo);
  }
});

test('a setter called on anything but its own kind of parameter object is refused before its argument', () => {
  const strangers = Object.entries(variants).map(([algo, { Param }]) => [algo, configure(new Param(), { hashLength: 7 })]);
  const hasher = new blakekit.Blake2BHasher().update('kept');
  const hasherDigest = hasher.digest();
  for (const [algo, { Param, native }] of Object.entries(variants)) {
    const receivers = [...strangers.filter(([other]) => other !== algo).map(([, p]) => p), hasher, {}, Object.create(Param.prototype), undefined];
    const message = `Failed to unwrap exclusive reference of \`${native}\` type from napi value`;
    for (const name of settersOf(algo)) {
      for (const receiver of receivers) {
        assert.throws(() => Param.prototype[name].call(receiver, 'not a valid argument'), { message, code: 'InvalidArg' }, `${algo} ${name}`);
        assert.throws(() => Param.prototype[name].call(receiver, otherValues[name]), { message, code: 'InvalidArg' }, `${algo} ${name}`);
      }
    }
  }
  for (const [algo, param] of strangers) {
    assert.equal(digestWith(algo, param, 'abc'), digestWith(algo, configure(new variants[algo].Param(), { hashLength: 7 }), 'abc'), algo);
  }
  assert.equal(hasher.digest(), hasherDigest);
});

test('every setter returns undefined and ignores arguments after the first', () => {
  for (const algo of Object.keys(variants)) {
    const { Param } = variants[algo];
    const param = new Param();
    for (const name of settersOf(algo)) {
      assert.equal(param[name](otherValues[name], 7, Buffer.alloc(300)), undefined, `${algo} ${name}`);
    }
    const settings = Object.fromEntries(settersOf(algo).map((name) => [name, otherValues[name]]));
    assert.equal(digestWith(algo, param, 'abc'), digestWith(algo, configure(new Param(), settings), 'abc'), algo);
    assert.notEqual(digestWith(algo, param, 'abc'), digestWith(algo, new Param(), 'abc'), algo);
  }
});

test('a hasher copies the settings: one object serves many, later changes reach only later hashers', () => {
  for (const [algo, id] of Object.entries(busyCases)) {
    const c = cases.get(id);
    const param = fromCase(id);
    const early = [variants[algo].Hasher.withParams(param), variants[algo].Hasher.withParams(param)];
    early[0].update(c.bytes.subarray(0, 7));
    const changes = Object.fromEntries(settersOf(algo).map((name) => [name, otherValues[name]]));
    configure(param, changes);
    early[0].update(c.bytes.subarray(7));
    early[1].update(c.bytes);
    for (const hasher of early) assert.equal(hasher.digest(), c.digest, `${id}: a hasher made before the changes`);
    const late = digestWith(algo, param, c.bytes);
    assert.notEqual(late, c.digest, id);
    assert.equal(late, digestWith(algo, configure(new variants[algo].Param(), { ...c.params, ...changes }), c.bytes), id);
    assert.equal(digestWith(algo, param, c.bytes), late, `${id}: making a hasher leaves the object as it was`);
  }
});

test('a new object holds the defaults whatever the constructor is given, and cannot be bound twice', () => {
  for (const [algo, { Param, Hasher }] of Object.entries(variants)) {
    assert.equal(digestWith(algo, new Param(16, Buffer.alloc(100), 'x'), 'abc'), blakekit[algo]('abc').toString('hex'), algo);
    assert.equal(digestWith(algo, new Param(), 'abc'), new Hasher().update('abc').digest(), algo);
    const c = cases.get(busyCases[algo]);
    const param = fromCase(c.id);
    assert.throws(() => Param.call(param), { message: 'Failed to initialize class `constructor`', code: 'InvalidArg' }, algo);
    assert.equal(digestWith(algo, param, c.bytes), c.digest, algo);
  }
});

test('the parameter classes: their setters on the prototype, nothing on the class', () => {
  const functionOwn = (name) => Object.hasOwn(Function.prototype, name) || name === 'prototype';
  for (const [algo, { Param }] of Object.entries(variants)) {
    assert.equal(Param.name, { blake2b: 'Blake2BParam', blake2s: 'Blake2SParam', blake2bp: 'Blake2BpParam', blake2sp: 'Blake2SpParam' }[algo]);
    assert.deepEqual(Object.keys(Param.prototype), settersOf(algo));
    assert.deepEqual(Object.getOwnPropertyNames(Param.prototype).sort(), ['constructor', ...settersOf(algo)].sort());
    assert.equal(Param.prototype.constructor, Param);
    for (const name of settersOf(algo)) {
      const d = Object.getOwnPropertyDescriptor(Param.prototype, name);
      assert.equal(typeof d.value, 'function');
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], `${algo} ${name}`);
    }
    assert.deepEqual(Object.getOwnPropertyNames(Param).filter((name) => !functionOwn(name)), [], algo);
  }
});
