'use strict';
// The fuzzer of test/fuzz.test.js: random calls of every function, constructor, static and
// instance member of the module, with random receivers and 0-3 random arguments, each checked
// against a model of what the call must do: return a value of the documented kind, or throw an
// Error whose code is a status name (or rethrow, unchanged, a value thrown while the module
// described an argument or constructed through a subclass). A failed call leaves every hasher
// involved with the digest it had; a hasher fed only through successful calls has the digest of a
// fresh equivalent hasher fed the concatenated bytes at once, and a default one that of the
// one-shot function (and of node:crypto for BLAKE2b and BLAKE2s). Runs on any thread.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { format } = require('node:util');
const { Worker } = require('node:worker_threads');

const blakekit = require('../..');
const values = require('./fuzz-values');

const { markers, labelled, labelOf, constructKinds, kind } = values;

const statusNames = new Set(['Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected',
  'FunctionExpected', 'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure',
  'PendingException', 'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch',
  'QueueFull', 'Closing', 'BigintExpected', 'DateExpected', 'ArrayBufferExpected',
  'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed', 'Unknown']);

// ---- the module's surface -------------------------------------------------------------------

const HASHERS = {
  Blake2BHasher: { native: 'Blake2bHasher', param: 'Blake2BParam', length: 64, oneShot: 'blake2b', node: 'blake2b512', bufferType: 'ByteVector' },
  Blake2BpHasher: { native: 'Blake2bpHasher', param: 'Blake2BpParam', length: 64, oneShot: 'blake2bp', bufferType: 'ByteVector' },
  Blake2SHasher: { native: 'Blake2sHasher', param: 'Blake2SParam', length: 32, oneShot: 'blake2s', node: 'blake2s256', bufferType: 'ByteVector' },
  Blake2SpHasher: { native: 'Blake2spHasher', param: 'Blake2SpParam', length: 32, oneShot: 'blake2sp', bufferType: 'ByteVector' },
  Blake3Hasher: { native: 'Blake3Hasher', length: 32, oneShot: 'blake3', bufferType: 'Buffer' },
};
const PARAMS = {
  Blake2BParam: { native: 'Blake2bParam', hash: 64, key: 64, salt: 16, personal: 16, tree: true },
  Blake2SParam: { native: 'Blake2sParam', hash: 32, key: 32, salt: 8, personal: 8, tree: true },
  Blake2BpParam: { native: 'Blake2bpParam', hash: 64, key: 64 },
  Blake2SpParam: { native: 'Blake2spParam', hash: 32, key: 32 },
};
const CLASSES = [...Object.keys(PARAMS), ...Object.keys(HASHERS)];
const ONE_SHOTS = { blake2b: 64, blake2bp: 64, blake2s: 32, blake2sp: 32, blake3: 32 };
const settersOf = (cls) => (PARAMS[cls].tree
  ? ['hashLength', 'key', 'salt', 'personal', 'fanout', 'maxDepth', 'nodeDepth', 'maxLeafLength', 'innerHashLength']
  : ['hashLength', 'key']);
const methodsOf = (cls) => (cls in PARAMS ? settersOf(cls)
  : cls === 'Blake3Hasher' ? ['update', 'digest', 'digestBuffer', 'reset'] : ['update', 'digest', 'digestBuffer']);

// Every member, as [label, kind, details]; the fuzzer picks one per call.
const MEMBERS = [
  ...Object.keys(ONE_SHOTS).map((name) => ({ label: name, kind: 'oneShot', name })),
  { label: 'blake3UrlSafeBase64', kind: 'oneShot', name: 'blake3UrlSafeBase64' },
  ...CLASSES.flatMap((cls) => [
    { label: `new ${cls}`, kind: 'new', cls },
    { label: `${cls}.call`, kind: 'callConstructor', cls },
    { label: `Reflect.construct(${cls})`, kind: 'reflectConstruct', cls },
    ...methodsOf(cls).map((method) => ({ label: `${cls}.prototype.${method}`, kind: 'method', cls, method })),
  ]),
  ...Object.keys(HASHERS).filter((cls) => HASHERS[cls].param)
    .map((cls) => ({ label: `${cls}.withParams`, kind: 'factory', cls, factory: 'withParams' })),
  { label: 'Blake3Hasher.newKeyed', kind: 'factory', cls: 'Blake3Hasher', factory: 'newKeyed' },
  { label: 'Blake3Hasher.newDeriveKey', kind: 'factory', cls: 'Blake3Hasher', factory: 'newDeriveKey' },
  { label: 'Blake3Hasher.deriveKey', kind: 'deriveKey' },
];

// ---- the model of the module's objects ------------------------------------------------------

// The native object each JavaScript object carries, as far as the fuzzer made it: a parameter
// record { cls, settings } or a hasher record { cls, length, fresh, chunks, total, plain }.
const natives = new WeakMap();

function paramRecord(cls) {
  return { kind: 'param', cls, settings: new Map() };
}

// `fresh` makes an equivalent hasher that has absorbed nothing; `plain` marks the default mode,
// whose digests the one-shot function must give too.
function hasherRecord(cls, fresh, length = HASHERS[cls].length, plain = false) {
  return { kind: 'hasher', cls, fresh, length, chunks: [], total: 0, plain };
}

const defaultHasher = (cls) => hasherRecord(cls, () => new blakekit[cls](), HASHERS[cls].length, true);

function paramHasher(cls, paramRec) {
  const settings = [...paramRec.settings];
  const { param } = HASHERS[cls];
  const fresh = () => {
    const p = new blakekit[param]();
    for (const [name, value] of settings) p[name](value);
    return blakekit[cls].withParams(p);
  };
  const length = paramRec.settings.has('hashLength') ? paramRec.settings.get('hashLength') >>> 0 : HASHERS[cls].length;
  return hasherRecord(cls, fresh, length, settings.length === 0);
}

// The receiver a member sees: the host passes the global object for undefined and null, and a
// fresh wrapper object (which carries nothing) for other primitives.
function effective(receiver) {
  if (receiver === undefined || receiver === null) return globalThis;
  if (typeof receiver === 'object' || typeof receiver === 'function') return receiver;
  return null;
}
const recordOf = (value) => (((typeof value === 'object' && value !== null) || typeof value === 'function') ? natives.get(value) : undefined);

// ---- models of the conversions --------------------------------------------------------------

// The bytes of a view, as the module reads them: nothing from a detached or out-of-bounds view.
function viewBytes(view) {
  try {
    return Buffer.from(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
  } catch {
    return Buffer.alloc(0);
  }
}

// The canonical text of a number fed to a hasher (README: shortest round-trip digits).
function numberText(x) {
  if (Number.isNaN(x)) return 'NaN';
  const sign = x < 0 || Object.is(x, -0) ? '-' : '';
  x = Math.abs(x);
  if (x === Infinity) return `${sign}inf`;
  if (x === 0) return `${sign}0.0`;
  const [mantissa, exponent] = x.toExponential().split('e');
  const d = mantissa.replace('.', '');
  const n = d.length;
  const k = Number(exponent) + 1;
  let body;
  if (n <= k && k <= 16) body = `${d}${'0'.repeat(k - n)}.0`;
  else if (k > 0 && k <= 16) body = `${d.slice(0, k)}.${d.slice(k)}`;
  else if (k > -5 && k <= 0) body = `0.${'0'.repeat(-k)}${d}`;
  else body = `${d[0]}${n > 1 ? `.${d.slice(1)}` : ''}e${k - 1}`;
  return sign + body;
}

const isView = (value) => ArrayBuffer.isView(value);
const isObjectLike = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';

function typeName(value) {
  if (value === null) return 'Null';
  return { undefined: 'Undefined', boolean: 'Boolean', number: 'Number', string: 'String', symbol: 'Symbol',
    object: 'Object', function: 'Function', bigint: 'Unknown' }[typeof value];
}

// How the module describes a non-string in a failed string conversion: { text } or the value
// that describing it throws, { raw }.
function describe(value) {
  try {
    switch (typeof value) {
      case 'function': {
        const text = `${value.name}`; // ToString: throws for a symbol, runs an object's toString
        return { text: `function ${text || 'anonymous'}(..) ` };
      }
      case 'object':
        return value === null ? { text: 'Null' } : { text: `Object ${String(JSON.stringify(value))}` };
      case 'boolean':
      case 'number':
        return { text: `${typeName(value)} ${String(value)} ` };
      default:
        return { text: typeName(value) };
    }
  } catch (error) {
    return { raw: error };
  }
}

// Outcomes: { ok: check(result) } or { code, message } or { raw } (a value rethrown unchanged;
// the host's own errors are matched by class and message) or { coded: true } (any status code).
const ok = (check = () => {}) => ({ ok: check });
const fail = (code, message) => ({ code, message });

function stringFailure(value) {
  const description = describe(value);
  if ('raw' in description) return { raw: description.raw };
  // The message passes through UTF-8: a lone surrogate in a name comes back as U+FFFD. Past 256
  // bytes the description is cut at a character boundary and marked with an ellipsis.
  const bytes = Buffer.from(description.text, 'utf8');
  let end = bytes.length;
  if (end > 256) for (end = 256; (bytes[end] & 0xc0) === 0x80;) end--;
  const text = bytes.subarray(0, end).toString('utf8') + (end < bytes.length ? '\u2026' : '');
  return fail('StringExpected', `Failed to convert JavaScript value \`${text}\` into native type \`String\``);
}

// readByteBuffer: a counted reference first (objects, functions and symbols only), then the bytes.
function byteBufferFailure(value) {
  if (isObjectLike(value) || typeof value === 'symbol') {
    return fail('InvalidArg', 'Failed to get Buffer pointer and length');
  }
  return fail('InvalidArg', 'Failed to create reference from Buffer');
}

function uint32Failure(value) {
  return fail('NumberExpected', `Failed to convert JavaScript value \`${typeName(value)}\` into native type \`uint32_t\``);
}

const unwrapMessage = (native) => `Failed to unwrap exclusive reference of \`${native}\` type from napi value`;
const recoverMessage = (native) => `Failed to recover \`${native}\` type from napi value`;

function encode(digest, format) {
  if (format === 'base64') return digest.toString('base64');
  if (format === 'base64-url-safe') {
    const text = digest.toString('base64url');
    return text + '='.repeat((4 - (text.length % 4)) % 4);
  }
  return digest.toString('hex');
}

// ---- the fuzzer -----------------------------------------------------------------------------

function makeFuzzer(seed, rng, others) {
  const pool = []; // module objects and objects that look like them
  const POOL_SIZE = 96;
  const sideFaults = [];

  function remember(object, record, label) {
    if (record) natives.set(object, record);
    labelled(object, label);
    if (pool.length < POOL_SIZE) pool.push(object);
    else pool[rng.int(POOL_SIZE)] = object;
    return object;
  }

  // Work done by the constructors of the fuzzer's subclasses, while a factory may be constructing
  // through them: module objects made there must be as good as any other.
  function sideWork(self, cls) {
    const others = CLASSES.filter((other) => other !== cls);
    const Other = rng.pick(others);
    const made = [[new blakekit[Other](), Other in HASHERS ? defaultHasher(Other) : paramRecord(Other), `${Other} made in a constructor`]];
    if (self) made.push([new blakekit[cls](), cls in HASHERS ? defaultHasher(cls) : paramRecord(cls), `${cls} made in its subclass constructor`]);
    for (const [object, record, label] of made) {
      try {
        if (record.kind === 'param') blakekit[record.cls].prototype.hashLength.call(object, 16);
        else blakekit[record.cls].prototype.digestBuffer.call(object);
        if (record.kind === 'param') record.settings.set('hashLength', 16);
        remember(object, record, label);
      } catch (error) {
        sideFaults.push(`${label} does not work: ${error.message}`);
      }
    }
    const digest = blakekit.blake2s('made in a constructor');
    if (!digest.equals(crypto.createHash('blake2s256').update('made in a constructor').digest())) {
      sideFaults.push('a one-shot in a constructor gave another digest');
    }
  }

  // Subclasses of every class: plain, working (module calls before and after super()), throwing
  // before or after super().
  const subclasses = {};
  for (const cls of CLASSES) {
    const Base = blakekit[cls];
    const thrown = values.thrown(rng, `constructor of a subclass of ${cls}`);
    const plain = class extends Base {};
    const working = class extends Base {
      constructor(...args) {
        // Before super(): only objects of other classes and factories of this class.
        const early = cls in HASHERS && HASHERS[cls].param ? Base.withParams(new blakekit[HASHERS[cls].param]()) : null;
        sideWork(null, cls);
        super(...args);
        sideWork(this, cls);
        if (early) remember(early, defaultHasher(cls), `${cls}.withParams made before super()`);
      }
    };
    const throwsFirst = class extends Base {
      constructor() {
        throw thrown;
      }
    };
    const throwsAfter = class extends Base {
      constructor() {
        super();
        throw thrown;
      }
    };
    subclasses[cls] = [
      kind(plain, { subclass: cls }, `subclass of ${cls}`),
      kind(working, { subclass: cls }, `working subclass of ${cls}`),
      kind(throwsFirst, { raw: thrown }, `subclass of ${cls} throwing before super()`),
      kind(throwsAfter, { raw: thrown }, `subclass of ${cls} throwing after super()`),
    ];
    kind(Base, { subclass: cls }, cls);
  }
  const moduleFunctions = Object.values(blakekit).filter((value) => !CLASSES.some((cls) => blakekit[cls] === value));
  for (const cls of CLASSES) {
    for (const name of Object.getOwnPropertyNames(blakekit[cls])) {
      if (typeof blakekit[cls][name] === 'function' && !['length', 'name', 'prototype'].includes(name)) moduleFunctions.push(blakekit[cls][name]);
    }
    for (const method of methodsOf(cls)) moduleFunctions.push(blakekit[cls].prototype[method]);
  }
  // Constructed with no argument, every function of the module throws one of its own errors.
  for (const fn of moduleFunctions) kind(fn, { coded: true }, `module function ${fn.name}`);

  function randomFunction() {
    switch (rng.int(6)) {
      case 0: return blakekit[rng.pick(CLASSES)];
      case 1: return rng.pick(subclasses[rng.pick(CLASSES)]);
      case 2: return rng.pick(moduleFunctions);
      case 3: {
        const Target = rng.chance(0.5) ? blakekit[rng.pick(CLASSES)] : rng.pick(subclasses[rng.pick(CLASSES)]);
        const how = constructKinds.get(Target);
        return rng.chance(0.5)
          ? kind(Target.bind(null), how, `bound ${labelOf(Target)}`)
          : kind(new Proxy(Target, {}), how, `Proxy of ${labelOf(Target)}`);
      }
      case 4: {
        const returned = rng.chance(0.5) && pool.length ? rng.pick(pool) : {};
        return kind(function returnsAnObject() { return returned; }, { returns: returned }, `function returning ${labelOf(returned)}`);
      }
      default: return values.randomFunction(rng);
    }
  }

  function randomValue() {
    const r = rng.int(100);
    if (r < 28 && pool.length) return rng.pick(pool);
    if (r < 32 && pool.length) {
      const base = rng.pick(pool);
      return rng.chance(0.5)
        ? labelled(Object.create(base), `Object.create(${labelOf(base)})`)
        : labelled(new Proxy(base, {}), `Proxy of ${labelOf(base)}`);
    }
    if (r < 34) {
      const cls = rng.pick(CLASSES);
      return labelled(Object.create(blakekit[cls].prototype), `Object.create(${cls}.prototype)`);
    }
    if (r < 35 && others.length) return rng.pick(others);
    if (r < 36) return values.randomForeign(rng);
    if (r < 48) return values.randomString(rng);
    if (r < 64) return values.randomView(rng);
    if (r < 76) return values.randomNumber(rng);
    if (r < 82) return values.randomPrimitive(rng);
    if (r < 92) return values.randomObject(rng);
    return randomFunction();
  }

  // An argument that suits the member more often than chance would.
  function suitedArgument(member) {
    if (!rng.chance(0.6)) return randomValue();
    const ofClass = (cls) => pool.filter((object) => recordOf(object)?.cls === cls);
    switch (member.kind) {
      case 'oneShot':
      case 'deriveKey':
        return rng.chance(0.5) ? values.randomString(rng) : values.randomView(rng);
      case 'factory':
        if (member.factory === 'withParams') {
          const params = ofClass(HASHERS[member.cls].param);
          return params.length ? rng.pick(params) : randomValue();
        }
        return member.factory === 'newKeyed' ? values.randomView(rng) : values.randomString(rng);
      case 'method':
        switch (member.method) {
          case 'update': return rng.pick([() => values.randomString(rng), () => values.randomView(rng), () => values.randomNumber(rng)])();
          case 'digest': return rng.pick([undefined, null, 'hex', 'base64', 'base64-url-safe', rng.pick(values.formats)]);
          case 'key': case 'salt': case 'personal': return values.randomView(rng);
          default: return values.randomNumber(rng);
        }
      default:
        return randomValue();
    }
  }

  function receiverFor(member) {
    if (member.kind === 'factory') {
      if (rng.chance(0.5)) return blakekit[member.cls];
      if (rng.chance(0.5)) return rng.pick(subclasses[member.cls]);
      return rng.chance(0.7) ? randomFunction() : randomValue();
    }
    if (member.kind === 'method' && rng.chance(0.6)) {
      const own = pool.filter((object) => recordOf(object)?.cls === member.cls);
      if (own.length && rng.chance(0.8)) return rng.pick(own);
    }
    return randomValue();
  }

  // ---- predictions ----

  // What constructing through `receiver` gives a factory of class `cls` (its native object then
  // bound to the result).
  function constructThrough(receiver, cls, member, recordFor) {
    const target = effective(receiver);
    if (typeof target !== 'function') return fail('InvalidArg', `Failed to create instance of class \`${member.factory}\``);
    const how = constructKinds.get(target) ?? 'plain';
    const bindTo = (check) => ok((result) => {
      assert.ok(isObjectLike(result), 'a factory gives an object');
      check(result);
      const record = recordFor();
      remember(result, record, `${member.label} through ${labelOf(target)}`);
    });
    if (how === 'none') return { hostTypeError: true };
    if (typeof how === 'object' && 'raw' in how) return { raw: how.raw };
    if (how.coded) return { coded: true };
    if (how.returns) {
      if (recordOf(how.returns)) return fail('InvalidArg', `Failed to initialize class \`${member.factory}\``);
      return bindTo((result) => assert.equal(result, how.returns));
    }
    if (how.subclass) {
      if (how.subclass !== cls) return fail('InvalidArg', `Failed to initialize class \`${member.factory}\``);
      return bindTo((result) => assert.ok(result instanceof blakekit[cls]));
    }
    return bindTo(() => {});
  }

  function predict(member, receiver, args) {
    const arg = args[0];
    switch (member.kind) {
      case 'oneShot': {
        if (typeof arg !== 'string' && !isView(arg)) return fail('InvalidArg', 'Value is non of these types `String`, `Buffer`, ');
        const bytes = typeof arg === 'string' ? Buffer.from(arg, 'utf8') : viewBytes(arg);
        if (member.name === 'blake3UrlSafeBase64') {
          return ok((result) => {
            assert.equal(typeof result, 'string');
            assert.match(result, /^[A-Za-z0-9_-]{43}=$/);
            assert.equal(result, encode(blakekit.blake3(bytes), 'base64-url-safe'));
          });
        }
        return ok((result) => {
          assert.ok(Buffer.isBuffer(result), 'a Buffer');
          assert.equal(result.length, ONE_SHOTS[member.name]);
          const cls = Object.keys(HASHERS).find((name) => HASHERS[name].oneShot === member.name);
          assert.deepEqual(result, referenceDigest(cls, bytes));
          if (typeof arg !== 'string') assert.deepEqual(result, blakekit[member.name](Buffer.from(bytes)), 'in place as from a copy');
        });
      }
      case 'new':
        return ok((result) => {
          assert.equal(Object.getPrototypeOf(result), args.Class.prototype);
          remember(result, member.cls in HASHERS ? defaultHasher(member.cls) : paramRecord(member.cls), `new ${labelOf(args.Class)}`);
        });
      case 'reflectConstruct':
        return ok((result) => {
          assert.equal(Object.getPrototypeOf(result), args.newTarget.prototype);
          remember(result, member.cls in HASHERS ? defaultHasher(member.cls) : paramRecord(member.cls), `Reflect.construct(${member.cls}, [], ${labelOf(args.newTarget)})`);
        });
      case 'callConstructor': {
        const target = effective(receiver);
        // The global object (a plain call) is refused, as an object already bound is.
        if (target === globalThis || (target && recordOf(target))) return fail('InvalidArg', 'Failed to initialize class `constructor`');
        return ok((result) => {
          if (target) assert.equal(result, target);
          else assert.equal(typeof result, 'object');
          natives.set(result, member.cls in HASHERS ? defaultHasher(member.cls) : paramRecord(member.cls));
          if (!target) remember(result, null, `${member.cls} called on ${labelOf(receiver)}`);
        });
      }
      case 'method':
        return predictMethod(member, receiver, arg);
      case 'factory':
        return predictFactory(member, receiver, arg);
      case 'deriveKey': {
        if (typeof arg !== 'string') return stringFailure(arg);
        const material = args[1];
        if (!isView(material)) return fail('InvalidArg', '');
        const expected = blakekit.Blake3Hasher.newDeriveKey(arg).update(Buffer.from(viewBytes(material))).digestBuffer();
        return ok((result) => {
          assert.ok(Buffer.isBuffer(result));
          assert.deepEqual(result, expected);
        });
      }
      default:
        throw new Error(`no model for ${member.kind}`);
    }
  }

  function predictMethod(member, receiver, arg) {
    const target = effective(receiver);
    const record = target && recordOf(target);
    const native = member.cls in PARAMS ? PARAMS[member.cls].native : HASHERS[member.cls].native;
    if (!record || record.cls !== member.cls) return fail('InvalidArg', unwrapMessage(native));
    if (record.kind === 'param') return predictSetter(member, record, arg);
    switch (member.method) {
      case 'update': {
        let bytes;
        if (typeof arg === 'string') bytes = Buffer.from(arg, 'utf8');
        else if (isView(arg)) bytes = viewBytes(arg);
        else if (typeof arg === 'number') bytes = Buffer.from(numberText(arg), 'latin1');
        else return fail('InvalidArg', `Value is non of these types \`String\`, \`${HASHERS[member.cls].bufferType}\`, \`double\`, `);
        return ok((result) => {
          assert.equal(result, target, 'update gives its receiver');
          record.chunks.push(bytes);
          record.total += bytes.length;
        });
      }
      case 'digest': {
        if (arg !== undefined && arg !== null && typeof arg !== 'string') return stringFailure(arg);
        const format = arg ?? 'hex';
        if (!['hex', 'base64', 'base64-url-safe'].includes(format)) return fail('InvalidArg', 'Invalid format');
        return ok((result) => assert.equal(result, encode(trustedDigest(target, record), format)));
      }
      case 'digestBuffer':
        return ok((result) => {
          assert.ok(Buffer.isBuffer(result));
          assert.equal(result.length, record.length);
          assert.deepEqual(result, trustedDigest(target, record));
          assert.notEqual(result.buffer, trustedDigest(target, record).buffer, 'a new Buffer each time');
        });
      case 'reset':
        return ok((result) => {
          assert.equal(result, undefined);
          record.chunks = [];
          record.total = 0;
        });
      default:
        throw new Error(`no model for ${member.method}`);
    }
  }

  function predictSetter(member, record, arg) {
    const limits = PARAMS[member.cls];
    const store = (value) => ok((result) => {
      assert.equal(result, undefined, 'setters give undefined');
      record.settings.set(member.method, value);
    });
    switch (member.method) {
      case 'key':
      case 'salt':
      case 'personal': {
        if (!isView(arg)) {
          // A symbol passes the reference step on hosts that reference symbols, and fails there on others.
          return typeof arg === 'symbol' ? { anyOf: [byteBufferFailure(arg), fail('InvalidArg', 'Failed to create reference from Buffer')] } : byteBufferFailure(arg);
        }
        const bytes = viewBytes(arg);
        const max = limits[member.method];
        const what = { key: 'key', salt: 'salt', personal: 'personalization' }[member.method];
        if (bytes.length > max) return fail('InvalidArg', `Bad ${what} length: ${bytes.length}`);
        return store(bytes);
      }
      default: {
        if (typeof arg !== 'number') return uint32Failure(arg);
        const n = arg >>> 0;
        if (member.method === 'hashLength' && (n === 0 || n > limits.hash)) return fail('InvalidArg', `Bad hash length: ${n}`);
        if (member.method === 'innerHashLength' && n > limits.hash) return fail('InvalidArg', `Bad inner hash length: ${n}`);
        return store(n);
      }
    }
  }

  function predictFactory(member, receiver, arg) {
    const { cls } = member;
    if (member.factory === 'withParams') {
      const { param } = HASHERS[cls];
      const paramRec = recordOf(arg);
      if (!paramRec || paramRec.cls !== param) return fail('InvalidArg', recoverMessage(PARAMS[param].native));
      return constructThrough(receiver, cls, member, () => paramHasher(cls, paramRec));
    }
    if (member.factory === 'newKeyed') {
      if (!isView(arg)) return typeof arg === 'symbol' ? { anyOf: [byteBufferFailure(arg), fail('InvalidArg', 'Failed to create reference from Buffer')] } : byteBufferFailure(arg);
      const key = viewBytes(arg);
      if (key.length !== 32) return fail('InvalidArg', `Bad key length: ${key.length}`);
      return constructThrough(receiver, cls, member, () => hasherRecord(cls, () => blakekit.Blake3Hasher.newKeyed(key)));
    }
    if (typeof arg !== 'string') return stringFailure(arg);
    return constructThrough(receiver, cls, member, () => hasherRecord(cls, () => blakekit.Blake3Hasher.newDeriveKey(arg)));
  }

  // ---- digests ----

  function referenceDigest(cls, bytes) {
    const own = new blakekit[cls]().update(bytes).digestBuffer();
    if (HASHERS[cls].node) assert.deepEqual(own, crypto.createHash(HASHERS[cls].node).update(bytes).digest(), 'node:crypto agrees');
    return own;
  }

  // The digest through the record's own class: a call that must succeed.
  function trustedDigest(object, record) {
    return blakekit[record.cls].prototype.digestBuffer.call(object);
  }

  // The hasher's digest is that of a fresh equivalent fed everything at once.
  function verify(object, record) {
    const all = Buffer.concat(record.chunks);
    const actual = trustedDigest(object, record);
    assert.equal(actual.length, record.length, 'digest length');
    assert.deepEqual(actual, record.fresh().update(all).digestBuffer(), `${labelOf(object)}: digest of ${record.chunks.length} pieces, ${all.length} bytes`);
    if (record.plain) assert.deepEqual(actual, referenceDigest(record.cls, all), `${labelOf(object)}: as the one-shot function`);
    if (record.total > 24 << 20) {
      const index = pool.indexOf(object);
      if (index >= 0) pool.splice(index, 1);
    }
  }

  // ---- one call ----

  function involvedHashers(receiver, args) {
    const found = [];
    for (const value of [effective(receiver), ...args]) {
      const record = recordOf(value);
      if (record?.kind === 'hasher' && !found.some(([object]) => object === value)) found.push([value, record]);
    }
    return found;
  }

  function call(member, receiver, args) {
    switch (member.kind) {
      case 'oneShot': return blakekit[member.name].call(receiver, ...args);
      case 'new': return new args.Class(...args);
      case 'reflectConstruct': return Reflect.construct(blakekit[member.cls], args, args.newTarget);
      case 'callConstructor': return blakekit[member.cls].call(receiver, ...args);
      case 'method': return blakekit[member.cls].prototype[member.method].call(receiver, ...args);
      case 'factory': return blakekit[member.cls][member.factory].call(receiver, ...args);
      case 'deriveKey': return blakekit.Blake3Hasher.deriveKey.call(receiver, ...args);
      default: throw new Error(member.kind);
    }
  }

  function step(index) {
    const member = rng.pick(MEMBERS);
    const receiver = receiverFor(member);
    const count = rng.int(4);
    const args = [];
    for (let i = 0; i < count; i++) args.push(i === 0 ? suitedArgument(member) : randomValue());
    if (member.kind === 'new') args.Class = rng.chance(0.7) ? blakekit[member.cls] : rng.pick(subclasses[member.cls].slice(0, 2));
    if (member.kind === 'reflectConstruct') {
      args.newTarget = rng.pick([...subclasses[rng.pick(CLASSES)].slice(0, 2), blakekit[rng.pick(CLASSES)], function Target() {}, class Target {}]);
    }
    const where = () => `seed ${seed}, call ${index}: ${member.label} on ${labelOf(receiver)} with (${args.map(labelOf).join(', ')})`;

    let result;
    let error;
    let threw = false;
    try {
      const before = involvedHashers(receiver, args).map(([object, record]) => [object, record, trustedDigest(object, record)]);
      const expected = predict(member, receiver, args);
      try {
        result = call(member, receiver, args);
      } catch (caught) {
        threw = true;
        error = caught;
      }
      if (sideFaults.length) assert.fail(sideFaults.splice(0).join('; '));
      if (!threw) {
        assert.ok('ok' in expected, `expected ${format('%o', expected)}, the call returned ${labelOf(result)}`);
        expected.ok(result);
        for (const [object, record] of before) {
          if (rng.chance(0.05) || record.chunks.length === 1) verify(object, record);
        }
        return;
      }
      assert.ok(!('ok' in expected), `expected success, the call threw ${error?.stack ?? labelOf(error)}`);
      checkError(expected, error);
      for (const [object, record, digest] of before) {
        assert.deepEqual(trustedDigest(object, record), digest, `a failed call left ${labelOf(object)} as it was`);
      }
    } catch (failure) {
      failure.message = `${where()}\n${failure.message}`;
      throw failure;
    }
  }

  function checkError(expected, error) {
    if (expected.anyOf) {
      const matched = expected.anyOf.some((one) => error instanceof Error && error.code === one.code && error.message === one.message);
      assert.ok(matched, `threw ${error?.code} ${error?.message}, expected one of ${format('%o', expected.anyOf)}`);
      return;
    }
    if ('raw' in expected) {
      if (markers.has(expected.raw) || !isObjectLike(expected.raw)) assert.equal(error, expected.raw, 'the value thrown is rethrown unchanged');
      else {
        assert.ok(error instanceof expected.raw.constructor && !('code' in error), `a host ${expected.raw.constructor.name} unchanged, got ${error?.stack}`);
        assert.equal(error.message, expected.raw.message);
      }
      return;
    }
    if (expected.hostTypeError) {
      assert.ok(error instanceof TypeError && !('code' in error), `the host's TypeError for a receiver that cannot construct, got ${error?.stack}`);
      return;
    }
    assert.ok(error instanceof Error, `an Error, got ${labelOf(error)}`);
    assert.ok(statusNames.has(error.code), `code ${error.code} is a status name (${error.message})`);
    if (expected.coded) return;
    assert.equal(error.message, expected.message);
    assert.equal(error.code, expected.code);
  }

  function seedPool() {
    for (const cls of CLASSES) {
      for (let i = 0; i < 3; i++) {
        remember(new blakekit[cls](), cls in HASHERS ? defaultHasher(cls) : paramRecord(cls), `new ${cls}`);
      }
    }
  }

  function verifyAll() {
    for (const object of pool) {
      const record = recordOf(object);
      if (record?.kind === 'hasher') verify(object, record);
    }
  }

  return { step, seedPool, verifyAll };
}

// Module objects that a worker sends: each arrives as a plain object.
async function objectsFromWorker() {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const k = require(workerData.root);
    const param = new k.Blake2BParam();
    param.hashLength(20);
    class Sub extends k.Blake2SHasher {}
    parentPort.postMessage([new k.Blake2BHasher().update('x'), k.Blake3Hasher.newKeyed(Buffer.alloc(32)), param,
      new k.Blake2SpParam(), Sub.withParams(new k.Blake2SParam()), { inside: new k.Blake2BpHasher() },
      k.Blake2BHasher.withParams(param)]);`;
  const worker = new Worker(source, { eval: true, workerData: { root: require.resolve('../..') } });
  const received = await new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject));
  await worker.terminate();
  return received.map((value, i) => labelled(value, `object ${i} from a worker`));
}

// Makes `count` calls or as many as fit in `seconds`, whichever is fewer, then checks every hasher
// left; `others` are objects that came from another thread. Gives the number of calls made.
function fuzz({ seed, count, seconds, others = [] }) {
  const fuzzer = makeFuzzer(seed, values.randomSource(seed), others);
  fuzzer.seedPool();
  const start = process.hrtime.bigint();
  const elapsed = () => Number(process.hrtime.bigint() - start) / 1e9;
  let calls = 0;
  while (calls < count && elapsed() < seconds) fuzzer.step(calls++);
  fuzzer.verifyAll();
  return { calls, seconds: elapsed() };
}

module.exports = { fuzz, objectsFromWorker, numberText };
