'use strict';
const vm = require('node:vm');
// The random source and the value generators of test/fuzz.test.js. Every value is made fresh from
// the random source or taken from a fixed table, so a seed always gives the same sequence.
// Values that throw when the module describes them throw a marker error made once per value, so
// that a rethrow can be checked for identity.

// sfc32: a small, fast generator with a 128-bit state, seeded from one 32-bit number.
function randomSource(seed) {
  let a = 0x9e3779b9;
  let b = 0x243f6a88;
  let c = 0xb7e15162;
  let d = seed >>> 0;
  const next = () => {
    a >>>= 0; b >>>= 0; c >>>= 0; d >>>= 0;
    const t = (a + b + d) >>> 0;
    d = (d + 1) >>> 0;
    a = b ^ (b >>> 9);
    b = (c + (c << 3)) >>> 0;
    c = (c << 21) | (c >>> 11);
    c = (c + t) >>> 0;
    return t;
  };
  for (let i = 0; i < 16; i++) next();
  const rng = {
    u32: next,
    int: (n) => Math.floor((next() / 2 ** 32) * n),
    chance: (p) => next() / 2 ** 32 < p,
    pick: (list) => list[rng.int(list.length)],
    bytes: (n) => {
      const out = Buffer.allocUnsafe(n);
      let i = 0;
      for (; i + 4 <= n; i += 4) out.writeUInt32LE(next(), i);
      for (; i < n; i++) out[i] = next() & 0xff;
      return out;
    },
  };
  return rng;
}

const markers = new WeakSet();
function marker(label) {
  const error = new Error(`thrown by the fuzzer: ${label}`);
  markers.add(error);
  return error;
}

// What a value throws: mostly a marker, sometimes a primitive (which a rethrow must keep too).
const thrownPrimitives = [5, 'thrown text', undefined, null, false, 10n, Symbol('thrown')];
function thrown(rng, label) {
  return rng.chance(0.7) ? marker(label) : rng.pick(thrownPrimitives);
}

// Labels for failure reports: objects carry theirs in a WeakMap, primitives are shown directly.
const labels = new WeakMap();
function labelled(value, label) {
  labels.set(value, label);
  return value;
}
function labelOf(value) {
  if ((typeof value === 'object' && value !== null) || typeof value === 'function') {
    if (labels.has(value)) return labels.get(value);
    if (ArrayBuffer.isView(value)) return `${value.constructor.name}(${value.byteLength} bytes)`;
    return typeof value === 'function' ? `function ${String(value.name)}` : 'object';
  }
  if (typeof value === 'string') {
    return value.length > 40 ? `string(${value.length}) ${JSON.stringify(value.slice(0, 20))}…` : JSON.stringify(value);
  }
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'symbol') return value.toString();
  return Object.is(value, -0) ? '-0' : String(value);
}

// Made once: several megabytes each, one ASCII, one with every kind of UTF-16 code unit.
let hugeValues;
function huge() {
  if (!hugeValues) {
    const mixed = 'aé€😀\ud800b\udc00\u0000'.repeat(1 << 18); // about 2 MiB of UTF-16
    hugeValues = {
      strings: ['x'.repeat(3 << 20), mixed],
      buffers: [Buffer.alloc(5 << 20, 0x5a), new Uint8Array(Buffer.alloc((4 << 20) + 3, 0xa5).buffer, 1, 4 << 20)],
    };
  }
  return hugeValues;
}

const formats = ['hex', 'base64', 'base64-url-safe', 'HEX', 'Hex', 'base64url', 'base64_url_safe', ' hex', 'hex\u0000', ''];
const surrogates = ['\ud800', '\udfff', 'a\ud800b', '\udc00\ud800', '\ud83d', '😀', '\ud83d\ude00\ud83d', 'x\udbff'];

function randomString(rng) {
  switch (rng.int(9)) {
    case 0: return '';
    case 1: return rng.pick(formats);
    case 2: return rng.pick(surrogates);
    case 3: return rng.bytes(rng.int(40)).toString('latin1');
    case 4: { // random UTF-16 code units: lone surrogates, NUL and all
      const units = new Uint16Array(rng.bytes(2 * rng.int(200)).buffer);
      return String.fromCharCode(...units);
    }
    case 5: return 'é😀\ud800'.repeat(rng.int(2000));
    case 6: return rng.chance(0.1) ? rng.pick(huge().strings) : 'abc'.repeat(rng.int(30000));
    case 7: return String(rng.int(1000));
    default: return rng.bytes(rng.int(64)).toString('hex');
  }
}

const lengths = [0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257,
  1023, 1024, 1025, 4096, 8191, 8192, 8193, 16383, 16384, 16385, 32768 + 7, 65536 + 1];

// A view of `length` bytes in the form `kind`, at an offset in a larger backing store.
function viewOf(rng, length) {
  const offset = rng.int(5);
  const kinds = [Buffer, Uint8Array, Uint8ClampedArray, Int8Array, Uint16Array, Int16Array, Uint32Array,
    Int32Array, Float32Array, Float64Array, BigInt64Array, BigUint64Array, DataView];
  const Kind = rng.pick(kinds);
  const unit = Kind.BYTES_PER_ELEMENT || 1;
  const count = Math.floor(length / unit);
  const backing = rng.bytes(offset * unit + count * unit + rng.int(8));
  const buffer = backing.buffer.slice(backing.byteOffset, backing.byteOffset + backing.length);
  if (Kind === Buffer) return Buffer.from(buffer, offset, count);
  if (Kind === DataView) return new DataView(buffer, offset, count);
  return new Kind(buffer, offset * unit, count);
}

function randomView(rng) {
  switch (rng.int(12)) {
    case 0: { // a view on a detached buffer
      const buffer = new ArrayBuffer(16);
      const view = rng.chance(0.5) ? new Uint8Array(buffer, 4, 8) : new DataView(buffer, 2);
      structuredClone(buffer, { transfer: [buffer] });
      return labelled(view, `${view.constructor.name} on a detached buffer`);
    }
    case 1: { // views on a resizable buffer, length-tracking or fixed, some pushed out of bounds
      // Node 18 has no resizable buffers (it ignores maxByteLength): a plain view stands in there.
      if (typeof ArrayBuffer.prototype.resize !== 'function') return viewOf(rng, rng.int(40));
      const buffer = new ArrayBuffer(24, { maxByteLength: 64 });
      new Uint8Array(buffer).set(rng.bytes(24));
      const view = rng.pick([() => new Uint8Array(buffer, 4), () => new Uint8Array(buffer, 4, 8), () => new DataView(buffer, 8)])();
      buffer.resize(rng.pick([0, 6, 10, 40]));
      return labelled(view, `${view.constructor.name} on a resized buffer`);
    }
    case 2: {
      const shared = new SharedArrayBuffer(40);
      new Uint8Array(shared).set(rng.bytes(40));
      return labelled(new Uint8Array(shared, rng.int(8), rng.int(30)), 'view on a SharedArrayBuffer');
    }
    case 3: return rng.chance(0.05) ? rng.pick(huge().buffers) : viewOf(rng, 100000 + rng.int(100000));
    case 4: return viewOf(rng, 32); // the BLAKE3 key length
    case 5: return Buffer.from(rng.bytes(rng.int(70)));
    default: return viewOf(rng, rng.chance(0.5) ? rng.pick(lengths) : rng.int(300));
  }
}

const oddNumbers = [0, -0, NaN, Infinity, -Infinity, 1, -1, 0.5, 1.5, -2.5, 1e21, 1e-7, 1e16, 1e15 + 0.5,
  123456789012345680000, 5e-324, -5e-324, Number.MAX_VALUE, Number.MIN_VALUE, Number.MAX_SAFE_INTEGER,
  Number.MIN_SAFE_INTEGER, Number.EPSILON, 2 ** 32, 2 ** 32 + 5, 2 ** 53, 4294967295, 4294967296.5, 255, 256,
  65, 64, 33, 32, 17, 16, 9, 8, 0.1, 0.00001234, 1e-5, 1e-4, 123.456, 0.1 + 0.2, 2 ** -1074, 1 / 3];

function randomNumber(rng) {
  switch (rng.int(5)) {
    case 0: return rng.pick(oddNumbers);
    case 1: return rng.bytes(8).readDoubleLE(0); // any bit pattern: NaN payloads, subnormals
    case 2: return rng.int(70);
    case 3: return (rng.u32() - 2 ** 31) * rng.pick([1, 0.001, 1e-300, 1e300, 2 ** 40]);
    default: return rng.int(300) - 20;
  }
}

// Objects and functions the module may be asked to describe: each is made fresh so that a thrown
// marker belongs to this value alone.
function randomObject(rng) {
  const which = rng.int(30);
  switch (which) {
    case 0: return labelled({}, '{}');
    case 1: return labelled([], '[]');
    case 2: return labelled([1, 'x', null, [2]], 'array');
    case 3: return labelled({ a: { b: [1, 2] }, s: 'é\ud800' }, 'nested object');
    case 4: return labelled(Object.create(null), 'Object.create(null)');
    case 5: return labelled(new Date(0), 'Date');
    case 6: return labelled(/re/g, 'RegExp');
    case 7: return labelled(new Map([[1, 2]]), 'Map');
    case 8: return labelled(Promise.resolve(1), 'Promise');
    case 9: return labelled(new Error('plain error'), 'Error');
    case 10: return labelled(rng.pick([() => new Number(5), () => new String('hex'), () => new Boolean(false), () => Object(Symbol('boxed')), () => Object(10n)])(), 'boxed primitive');
    case 11: return labelled(Object.freeze({ frozen: true }), 'frozen object');
    case 12: {
      const value = thrown(rng, 'getter');
      return labelled({ get bad() { throw value; } }, 'object with a throwing getter');
    }
    case 13: {
      const value = thrown(rng, 'toJSON');
      return labelled({ toJSON() { throw value; } }, 'object with a throwing toJSON');
    }
    case 14: return labelled({ toJSON: rng.pick([() => undefined, () => Symbol('j'), () => 10n, () => 'hex', () => ({ x: 1 })]) }, 'object with toJSON');
    case 15: {
      const self = { name: 'self' };
      self.self = self;
      return labelled(self, 'self-referential object');
    }
    case 16: return labelled({ big: 2n ** 70n }, 'object holding a BigInt');
    case 17: return labelled(new Proxy({ a: 1 }, {}), 'Proxy of an object');
    case 18: {
      const value = thrown(rng, 'proxy trap');
      return labelled(new Proxy({ a: 1 }, { ownKeys() { throw value; }, get(target, key) { return key === 'toJSON' ? undefined : 'got'; } }), 'Proxy with a throwing ownKeys');
    }
    case 19: {
      const { proxy, revoke } = Proxy.revocable({}, {});
      revoke();
      return labelled(proxy, 'revoked Proxy');
    }
    case 20: return labelled(new Proxy(Buffer.from('abc'), {}), 'Proxy of a Buffer');
    case 21: return labelled(new ArrayBuffer(rng.int(40)), 'ArrayBuffer');
    case 22: return labelled(new SharedArrayBuffer(8), 'SharedArrayBuffer');
    case 23: return labelled({ length: 3, 0: 1, 1: 2, 2: 3 }, 'array-like');
    case 24: return labelled(Object.create(Uint8Array.prototype), 'Object.create(Uint8Array.prototype)');
    case 25: return labelled(new Set(['a']), 'Set');
    case 26: return labelled(new WeakMap(), 'WeakMap');
    case 27: {
      const buffer = new ArrayBuffer(8);
      if (rng.chance(0.5)) structuredClone(buffer, { transfer: [buffer] });
      return labelled(buffer, buffer.byteLength ? 'ArrayBuffer' : 'detached ArrayBuffer');
    }
    case 28: return labelled({ hex: 'hex', toString() { return 'hex'; } }, 'object with toString');
    default: return labelled({ [Symbol('k')]: 1, n: NaN, u: undefined, f() {} }, 'object with odd members');
  }
}

// Functions, each with what constructing it does: 'plain' (a new object of its own), 'none' (not a
// constructor: the host throws a TypeError), or another kind given by the caller.
const constructKinds = new WeakMap();
function kind(fn, how, label) {
  constructKinds.set(fn, how);
  return labelled(fn, label);
}

function randomFunction(rng) {
  switch (rng.int(16)) {
    case 0: return kind(function named() {}, 'plain', 'function named');
    case 1: return kind(() => {}, 'none', 'arrow function');
    case 2: return kind(async function asyncFn() {}, 'none', 'async function');
    case 3: return kind(function* generator() {}, 'none', 'generator function');
    case 4: return kind(class Local {}, 'plain', 'class Local');
    case 5: {
      const value = thrown(rng, 'name getter');
      const fn = function () {};
      Object.defineProperty(fn, 'name', { get() { throw value; } });
      return kind(fn, 'plain', 'function with a throwing name getter');
    }
    case 6: {
      const fn = function () {};
      Object.defineProperty(fn, 'name', { value: Symbol('symbol name') });
      return kind(fn, 'plain', 'function named by a symbol');
    }
    case 7: {
      const value = marker('name toString');
      const fn = function () {};
      Object.defineProperty(fn, 'name', { value: { toString() { throw value; } } });
      return kind(fn, 'plain', 'function named by an object whose toString throws');
    }
    case 8: {
      const fn = function () {};
      Object.defineProperty(fn, 'name', { value: rng.pick([42, '', null, undefined, 10n, true, 'é\ud800', 'n'.repeat(5000)]) });
      return kind(fn, 'plain', 'function with an odd name');
    }
    case 9: return kind(function named() {}.bind(null), 'plain', 'bound function');
    case 10: return kind(new Proxy(function target() {}, {}), 'plain', 'Proxy of a function');
    case 11: {
      const { proxy, revoke } = Proxy.revocable(function target() {}, {});
      revoke();
      return kind(proxy, 'none', 'revoked Proxy of a function');
    }
    case 12: return kind({ method() {} }.method, 'none', 'method');
    case 13: return kind(Object, 'plain', 'Object');
    case 14: return kind(Array, 'plain', 'Array');
    default: return kind(Promise, 'none', 'Promise'); // its executor is missing: a TypeError
  }
}

// Values of another realm (a vm context): views, buffers, functions and objects.
let foreign;
function randomForeign(rng) {
  foreign ??= vm.runInNewContext(`[
    () => new Uint8Array([1, 2, 3, 4, 5, 6, 7]).subarray(2),
    () => new DataView(new ArrayBuffer(12), 4),
    () => new Float64Array([1.5, -0]),
    () => new ArrayBuffer(4),
    () => ({ a: [1, 'two'], toString() { return 'hex'; } }),
    () => [new Date(0)],
    () => function foreignFunction() {},
    () => String,
  ]`);
  const value = rng.pick(foreign)();
  if (typeof value === 'function') constructKinds.set(value, 'plain');
  return labelled(value, `${typeof value === 'function' ? 'function' : Object.prototype.toString.call(value)} of another realm`);
}

function randomPrimitive(rng) {
  return rng.pick([undefined, null, true, false, 0n, 10n, -(2n ** 64n), Symbol('s'), Symbol.iterator, Symbol.for('hex')]);
}

module.exports = {
  randomSource, marker, markers, thrown, labelled, labelOf, formats,
  randomString, randomView, randomNumber, randomObject, randomFunction, randomPrimitive, randomForeign,
  constructKinds, kind,
};
