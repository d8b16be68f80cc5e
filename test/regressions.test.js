'use strict';
// Faults the fuzzer found (test/fuzz.test.js), each pinned by the smallest case that showed it.
const test = require('node:test');
const assert = require('node:assert/strict');

const {
  blake2b, Blake2BParam, Blake2SParam, Blake2BHasher, Blake2SHasher, Blake2BpHasher, Blake3Hasher,
} = require('..');
const { nativeOnly } = require('./support/wasm.js');

const keyed = (length) => {
  const param = new Blake2BParam();
  param.hashLength(length);
  param.key(Buffer.from('key'));
  return param;
};

test('module objects made in a subclass constructor while a factory constructs through it are whole', () => {
  // Every construction of the module ran unbound while a factory was constructing, so these
  // objects refused every member; a factory run before super() also made super() bind a second
  // native object, and the outer factory failed.
  const expected = Blake2BHasher.withParams(keyed(20)).update('abc').digest();
  class Sub extends Blake2BHasher {
    constructor() {
      const early = Blake2BHasher.withParams(keyed(10)); // a factory of the same class first
      const param = new Blake2SParam(); // and an object of another class
      super();
      this.early = early;
      this.param = param;
      this.twin = new Blake2BHasher(); // the same class after super()
      this.other = Blake3Hasher.newKeyed(Buffer.alloc(32, 1));
    }
  }
  const sub = Sub.withParams(keyed(20));
  assert.equal(sub.update('abc').digest(), expected);
  assert.equal(sub.early.update('abc').digestBuffer().length, 10);
  assert.equal(sub.param.hashLength(16), undefined);
  assert.deepEqual(sub.twin.update('abc').digestBuffer(), blake2b('abc'));
  assert.equal(sub.other.digestBuffer().length, 32);

  // A subclass of another class constructs the factory's class inside: that object is whole, and
  // the factory refuses the receiver of the wrong class.
  let inner;
  class ParamSub extends Blake2BParam {
    constructor() {
      super();
      inner = new Blake2BpHasher();
    }
  }
  assert.throws(() => Blake2BpHasher.withParams.call(ParamSub, new (require('..').Blake2BpParam)()), {
    message: 'Failed to initialize class `withParams`',
    code: 'InvalidArg',
  });
  assert.equal(inner.update('x').digestBuffer().length, 64);
});

test('a factory through a bound class gives the factory\'s values; an object bound before is refused and kept', () => {
  const expected = Blake2BHasher.withParams(keyed(24)).update('abc').digest();
  const Bound = Blake2BHasher.bind(null);
  assert.equal(Blake2BHasher.withParams.call(Bound, keyed(24)).update('abc').digest(), expected);
  class Sub extends Blake2BHasher {
    constructor() {
      super();
      this.twin = new Blake2BHasher();
    }
  }
  const viaBoundSub = Blake2BHasher.withParams.call(Sub.bind(null), keyed(24));
  assert.ok(viaBoundSub instanceof Sub);
  assert.equal(viaBoundSub.update('abc').digest(), expected);
  assert.deepEqual(viaBoundSub.twin.update('abc').digestBuffer(), blake2b('abc'));

  const existing = new Blake2BHasher().update('kept');
  const before = existing.digest();
  assert.throws(() => Blake2BHasher.withParams.call(function returnsExisting() { return existing; }, keyed(24)), {
    message: 'Failed to initialize class `withParams`',
    code: 'InvalidArg',
  });
  assert.equal(existing.digest(), before);
  const made = Blake2BHasher.withParams.call(function returnsNew() { return new Blake2BHasher(); }, keyed(24));
  assert.equal(made.update('abc').digest(), expected);
});

test('a function\'s name is read as ToString reads it; what that throws is what the caller gets', () => {
  const raised = new Error('toString ran');
  const cases = [
    [{ toString() { throw raised; } }, (error) => error === raised],
    [Symbol('name'), TypeError],
    [{ toString: () => 'shown' }, { message: 'Failed to convert JavaScript value `function shown(..) ` into native type `String`', code: 'StringExpected' }],
    [42, { message: 'Failed to convert JavaScript value `function 42(..) ` into native type `String`', code: 'StringExpected' }],
  ];
  for (const [name, expected] of cases) {
    const fn = function () {};
    Object.defineProperty(fn, 'name', { value: name });
    for (const call of [() => new Blake3Hasher().digest(fn), () => Blake3Hasher.newDeriveKey(fn), () => Blake3Hasher.deriveKey(fn, Buffer.alloc(1))]) {
      assert.throws(call, expected, String(typeof name));
    }
  }
  const hasher = new Blake2SHasher().update('kept');
  const before = hasher.digest();
  assert.throws(() => hasher.digest(Object.defineProperty(function () {}, 'name', { value: Symbol('s') })), TypeError);
  assert.equal(hasher.digest(), before);
});

test('a primitive thrown while a value is described is rethrown, never lost', () => {
  // Such a value could not be held by a reference, so it was dropped: the call returned
  // undefined with no exception at all.
  for (const thrown of [5, 'text', undefined, null, false, 10n, Symbol('thrown'), new Error('an object')]) {
    const fn = function () {};
    Object.defineProperty(fn, 'name', { get() { throw thrown; } });
    const values = [
      { toJSON() { throw thrown; } },
      { get field() { throw thrown; } },
      new Proxy({}, { ownKeys() { throw thrown; } }),
      fn,
    ];
    for (const value of values) {
      for (const call of [() => new Blake2SHasher().digest(value), () => Blake3Hasher.newDeriveKey(value), () => Blake3Hasher.deriveKey(value, Buffer.alloc(1))]) {
        let caught = 'nothing was thrown';
        try {
          call();
        } catch (error) {
          caught = error;
        }
        assert.ok(Object.is(caught, thrown), `${String(thrown)}: got ${String(caught)}`);
      }
    }
  }
});

test('a second copy of the same build, loaded beside this one, takes its objects and gives the same digests',
  nativeOnly("a WebAssembly instance's objects live in its own memory, which no other load can reach"), () => {
  // Tags name a layout: copies of one build share objects; a build whose layout differs must
  // carry other tags (the BLAKE3 hasher's gather buffer halved with its tag kept, and a copy of the
  // older build then wrote 16 KiB into this one's 8 KiB buffer; src/lib/blake3_hasher.cc now
  // checks the size against its tag at compile time).
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-copy-'));
  const file = path.join(dir, 'blakekit.node');
  fs.copyFileSync(require.resolve('../build/Release/blakekit.node'), file);
  const copy = require(file);
  // Loaded and mapped: the file itself is no longer needed (and t.after is missing on 18.0.0).
  // Windows refuses to delete a loaded DLL (EPERM): there the folder is left in the temporary
  // directory.
  if (process.platform !== 'win32') fs.rmSync(dir, { recursive: true, force: true });
  const own = require('..');
  assert.notEqual(copy, own);
  for (const [mine, theirs] of [[own, copy], [copy, own]]) {
    const hasher = new mine.Blake3Hasher().update(Buffer.alloc(10000, 1));
    theirs.Blake3Hasher.prototype.update.call(hasher, Buffer.alloc(20000, 2));
    assert.equal(theirs.Blake3Hasher.prototype.digest.call(hasher), mine.blake3(Buffer.concat([Buffer.alloc(10000, 1), Buffer.alloc(20000, 2)])).toString('hex'));
    const param = new mine.Blake2BParam();
    param.hashLength(20);
    assert.equal(theirs.Blake2BHasher.withParams(param).digestBuffer().length, 20);
  }
});
