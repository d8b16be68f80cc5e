'use strict';
// The frame the module's functions and classes share, through the test addon in build/native:
// two classes (Counter, Other) and functions that expose each conversion.
const test = require('node:test');
const assert = require('node:assert/strict');

const { fixture } = require('./support/fixture');
const { Counter, Other } = fixture;

const unwrapCounter = 'Failed to unwrap exclusive reference of `FixtureCounter` type from napi value';

test('classes: members on the prototype with attributes 7, statics on the class with 1024 alone', () => {
  assert.deepEqual(Object.keys(Counter.prototype), ['add', 'value']);
  assert.deepEqual(Object.keys(Counter), []);
  for (const name of ['add', 'value']) {
    const d = Object.getOwnPropertyDescriptor(Counter.prototype, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
  }
  for (const name of ['make', 'peek']) {
    const d = Object.getOwnPropertyDescriptor(Counter, name);
    assert.equal(typeof d.value, 'function');
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
    assert.equal(Counter.prototype[name], undefined);
  }
  assert.equal(Counter.name, 'Counter');
  assert.equal(Counter.value, undefined);
  const original = Counter.make;
  assert.equal(Reflect.set(Counter, 'make', null), false);
  assert.equal(Counter.make, original, 'assignment leaves a static member unchanged');
  assert.equal(Reflect.deleteProperty(Counter, 'make'), false);
});

test('an instance owns its native object; methods chain through the receiver', () => {
  const counter = new Counter();
  assert.equal(counter.add(2).add(3), counter);
  assert.equal(counter.value(), '5.0');
  assert.equal(new Counter('ignored', 1).value(), '0.0');
});

test('a receiver without our native object of the right class is refused before its argument', () => {
  const add = Counter.prototype.add;
  const receivers = [
    [{}, 'InvalidArg'],
    [undefined, 'InvalidArg'],
    [5, 'InvalidArg'],
    [new Other(), 'InvalidArg'],
    [Object.create(Counter.prototype), 'InvalidArg'],
  ];
  for (const [receiver, code] of receivers) {
    assert.throws(() => add.call(receiver, 'not a number'), { message: unwrapCounter, code });
  }
  assert.throws(() => Other.prototype.name.call(new Counter()), {
    message: 'Failed to unwrap exclusive reference of `FixtureOther` type from napi value',
    code: 'InvalidArg',
  });
  assert.throws(() => Counter.peek(new Other()), {
    message: 'Failed to recover `FixtureCounter` type from napi value',
    code: 'InvalidArg',
  });
  for (const value of [undefined, null, 3, {}, 'text']) {
    assert.throws(() => Counter.peek(value), { message: 'Failed to recover `FixtureCounter` type from napi value', code: 'InvalidArg' });
  }
  assert.equal(Counter.peek(Counter.make(9)), '9.0');
});

test('a failed call changes nothing', () => {
  const counter = new Counter().add(4);
  assert.throws(() => counter.add('5'), { code: 'NumberExpected' });
  assert.throws(() => counter.add(), { code: 'NumberExpected' });
  assert.equal(counter.value(), '4.0');
});

test('the constructor cannot bind a second native object to an instance', () => {
  const counter = new Counter().add(7);
  assert.throws(() => Counter.call(counter), { message: 'Failed to initialize class `constructor`', code: 'InvalidArg' });
  assert.equal(counter.value(), '7.0');
  const plain = {};
  assert.equal(Counter.call(plain), plain, 'a plain receiver gets bound');
  assert.equal(Counter.prototype.value.call(plain), '0.0');
});

test('a class called as a plain function refuses the global object as its receiver and binds nothing', () => {
  // A plain call (strict or not) reaches the constructor with the global object as `this`:
  // binding it would make globalThis an instance for the rest of the process.
  const blakekit = require('..');
  const classes = [['FixtureCounter', Counter], ...Object.entries(blakekit).filter(([name]) => /^[A-Z]/.test(name))];
  assert.equal(classes.length, 10, 'the fixture class and the module\'s nine');
  for (const [name, Class] of classes) {
    const plainCall = Class;
    assert.throws(() => plainCall(), { message: 'Failed to initialize class `constructor`', code: 'InvalidArg' }, name);
    assert.throws(() => Class.call(globalThis), { message: 'Failed to initialize class `constructor`', code: 'InvalidArg' }, name);
    assert.throws(() => Reflect.apply(Class, undefined, []), { code: 'InvalidArg' }, name);
  }
  // The global object is still nobody's: a member refuses it, and an explicit receiver binds.
  assert.throws(() => Counter.prototype.value.call(globalThis), { message: unwrapCounter, code: 'InvalidArg' });
  assert.throws(() => blakekit.Blake3Hasher.prototype.update.call(globalThis, 'a'), { code: 'InvalidArg' });
  const plain = {};
  assert.equal(blakekit.Blake3Hasher.call(plain), plain);
  assert.equal(blakekit.Blake3Hasher.prototype.digest.call(plain), blakekit.blake3('').toString('hex'));
});

test('class factories construct through their receiver, subclasses included', () => {
  const made = Counter.make(3);
  assert.ok(made instanceof Counter);
  assert.equal(made.value(), '3.0');

  class Sub extends Counter {
    constructor() {
      super();
      this.tag = 'sub';
    }
    twice() {
      return this.add(2).add(2);
    }
  }
  const sub = Sub.make(1);
  assert.ok(sub instanceof Sub);
  assert.equal(sub.tag, 'sub');
  assert.equal(sub.twice().value(), '5.0');
  assert.equal(new Sub().value(), '0.0', 'plain construction of a subclass binds as usual');

  const thrown = new RangeError('no');
  class Throwing extends Counter {
    constructor() {
      super();
      throw thrown;
    }
  }
  assert.throws(() => Throwing.make(1), (error) => error === thrown);
  assert.equal(new Counter().value(), '0.0', 'the factory flag is cleared after a throw');

  const make = Counter.make;
  assert.throws(() => make(1), { message: 'Failed to create instance of class `make`', code: 'InvalidArg' });
  assert.throws(() => make.call({}, 1), { message: 'Failed to create instance of class `make`', code: 'InvalidArg' });
  assert.throws(() => make.call(() => {}, 1), TypeError, 'a function that is no constructor throws the host\'s TypeError');
  assert.throws(() => Counter.make('x'), { code: 'NumberExpected' }, 'arguments are converted before anything is made');
});

test('each worker gets its own classes; an instance sent to a worker arrives as a plain object', async () => {
  const { Worker } = require('node:worker_threads');
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const { fixture } = require(workerData.support);
    parentPort.once('message', (value) => {
      let refused;
      try { fixture.Counter.prototype.value.call(value); } catch (error) { refused = [error.message, error.code]; }
      parentPort.postMessage({ refused, made: fixture.Counter.make(6).add(1).value() });
    });`;
  const worker = new Worker(source, { eval: true, workerData: { support: require.resolve('./support/fixture') } });
  worker.postMessage(new Counter().add(2));
  const reply = await new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject));
  await worker.terminate();
  assert.deepEqual(reply, { refused: [unwrapCounter, 'InvalidArg'], made: '7.0' });
});

test('string conversion failures describe the value', () => {
  const selfReferencing = {};
  selfReferencing.self = selfReferencing;
  const cases = [
    [5, 'Number 5 ', 'StringExpected'],
    [1.5, 'Number 1.5 ', 'StringExpected'],
    [true, 'Boolean true ', 'StringExpected'],
    [undefined, 'Undefined', 'StringExpected'],
    [null, 'Null', 'StringExpected'],
    [Symbol('s'), 'Symbol', 'StringExpected'],
    [10n, 'Unknown', 'StringExpected'],
    [{ a: [1, 'x'] }, 'Object {"a":[1,"x"]}', 'StringExpected'],
    [{ toJSON: () => undefined }, 'Object undefined', 'StringExpected'],
    [Buffer.from('hi'), 'Object {"type":"Buffer","data":[104,105]}', 'StringExpected'],
    [function named() {}, 'function named(..) ', 'StringExpected'],
    [() => {}, 'function anonymous(..) ', 'StringExpected'],
  ];
  for (const [value, description, code] of cases) {
    assert.throws(() => fixture.readString(value), {
      message: `Failed to convert JavaScript value \`${description}\` into native type \`String\``,
      code,
    }, description);
  }
});

test('an exception raised while describing a value is the one thrown', () => {
  const selfReferencing = {};
  selfReferencing.self = selfReferencing;
  assert.throws(() => fixture.readString(selfReferencing), (error) => error instanceof TypeError && /circular/i.test(error.message));
  const raised = new Error('from toJSON');
  assert.throws(() => fixture.readString({ toJSON() { throw raised; } }), (error) => error === raised);
  const fromName = new Error('from name');
  const fn = function () {};
  Object.defineProperty(fn, 'name', { get() { throw fromName; } });
  assert.throws(() => fixture.readString(fn), (error) => error === fromName);
  assert.throws(() => fixture.readString({ big: 1n }), TypeError);
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  assert.throws(() => fixture.readString(proxy), TypeError);
  const original = JSON.stringify;
  try {
    JSON.stringify = () => 'replaced';
    assert.throws(() => fixture.readString({}), { message: 'Failed to convert JavaScript value `Object replaced` into native type `String`' });
  } finally {
    JSON.stringify = original;
  }
});

test('strings convert to their UTF-8 bytes; optional strings accept undefined and null', () => {
  for (const text of ['', 'plain', 'é', 'a\u0000b', '😀', '\ud800']) {
    assert.equal(fixture.readString(text), text.replace('\ud800', '\ufffd'));
  }
  assert.equal(fixture.readOptionalString(undefined), undefined);
  assert.equal(fixture.readOptionalString(null), undefined);
  assert.equal(fixture.readOptionalString('x'), 'x');
  assert.throws(() => fixture.readOptionalString(5), {
    message: 'Failed to convert JavaScript value `Number 5 ` into native type `String`',
    code: 'StringExpected',
  });
});

test('unsigned 32-bit conversion is ToUint32; anything but a number is refused', () => {
  const cases = [[32.9, '32.0'], [-1, '4294967295.0'], [2 ** 32 + 5, '5.0'], [NaN, '0.0'], [Infinity, '0.0'], [-0, '0.0'], [256, '256.0']];
  for (const [value, text] of cases) assert.equal(fixture.readUint32(value), text, String(value));
  const refused = [['32', 'String'], [10n, 'Unknown'], [undefined, 'Undefined'], [null, 'Null'], [{}, 'Object'], [true, 'Boolean']];
  for (const [value, type] of refused) {
    assert.throws(() => fixture.readUint32(value), {
      message: `Failed to convert JavaScript value \`${type}\` into native type \`uint32_t\``,
      code: 'NumberExpected',
    });
  }
});

test('byte buffers are borrowed in place; non-buffers fail at the reference or at the data', () => {
  const backing = Buffer.from('00112233445566', 'hex');
  assert.equal(fixture.readByteBuffer(backing.subarray(2, 5)), '223344');
  assert.equal(fixture.readByteBuffer(new Uint16Array([0x0201])), '0102');
  assert.equal(fixture.readByteBuffer(Buffer.alloc(0)), '');
  for (const value of [undefined, null, 5, 'text', true]) {
    assert.throws(() => fixture.readByteBuffer(value), { message: 'Failed to create reference from Buffer', code: 'InvalidArg' });
  }
  for (const value of [{}, [], new ArrayBuffer(2), Symbol('s')]) {
    assert.throws(() => fixture.readByteBuffer(value), { message: 'Failed to get Buffer pointer and length', code: 'InvalidArg' });
  }
});

test('update inputs: string, then buffer, then number; each form names its buffer type', () => {
  for (const read of [fixture.readBlake2UpdateInput, fixture.readBlake3UpdateInput]) {
    assert.equal(read('é'), 'text:c3a9');
    assert.equal(read(Buffer.from([1, 2])), 'buffer:0102');
    assert.equal(read(1), 'number:1.0');
    assert.equal(read(-0), 'number:-0.0');
    assert.equal(read(NaN), 'number:NaN');
    assert.equal(read(-Infinity), 'number:-inf');
    assert.equal(read(1e21), 'number:1e21');
  }
  const refused = [undefined, null, true, {}, 10n, Symbol('s'), new ArrayBuffer(1)];
  for (const value of refused) {
    assert.throws(() => fixture.readBlake2UpdateInput(value), {
      message: 'Value is non of these types `String`, `ByteVector`, `double`, ',
      code: 'InvalidArg',
    });
    assert.throws(() => fixture.readBlake3UpdateInput(value), {
      message: 'Value is non of these types `String`, `Buffer`, `double`, ',
      code: 'InvalidArg',
    });
  }
  assert.equal(fixture.readInputData('x'), 'text:78');
  assert.equal(fixture.readInputData(new DataView(new ArrayBuffer(3), 1)), 'buffer:0000');
});

test('digest formats: exact names, hex by default; other values fail as string conversions', () => {
  const digest = Buffer.from('fbff00a1', 'hex');
  for (const format of [undefined, null, 'hex']) assert.equal(fixture.digestText(digest, format), 'fbff00a1');
  assert.equal(fixture.digestText(digest, 'base64'), '+/8AoQ==');
  assert.equal(fixture.digestText(digest, 'base64-url-safe'), '-_8AoQ==');
  for (const format of ['HEX', 'Hex', ' hex', 'hex ', 'base64url', 'base64_url_safe', 'base64urlsafe', '', 'base64-url-safe\u0000']) {
    assert.throws(() => fixture.digestText(digest, format), { message: 'Invalid format', code: 'InvalidArg' }, JSON.stringify(format));
  }
  assert.throws(() => fixture.digestText(digest, 5), { message: 'Failed to convert JavaScript value `Number 5 ` into native type `String`', code: 'StringExpected' });
  assert.throws(() => fixture.digestText(digest, {}), { message: 'Failed to convert JavaScript value `Object {}` into native type `String`', code: 'StringExpected' });
});

test('errors carry their whole reason, NUL included, and the status name as code', () => {
  assert.throws(() => fixture.failWith('before\u0000after'), (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.message, 'before\u0000after');
    assert.equal(error.code, 'GenericFailure');
    return true;
  });
});

test('Buffer results are fresh copies', () => {
  const addon = fixture;
  const source = Buffer.from('0102030405', 'hex');
  const first = addon.bufferOf(source);
  const second = addon.bufferOf(source);
  assert.deepEqual(first, source);
  assert.notEqual(first.buffer, second.buffer);
  first[0] = 9;
  assert.equal(source[0], 1);
  assert.equal(second[0], 1);
  assert.equal(addon.bufferOf(Buffer.alloc(0)).length, 0);
  assert.deepEqual(addon.emptyBuffer32(), Buffer.alloc(32));
});
