'use strict';
// The leak check's workload (scripts/leak-check runs it under valgrind): `rounds` times, every
// export and every member of the module, on its success paths and on its error paths, the frame's
// test addon, and every way a job of the internal parallel addon ends; everything made is dropped.
// Then garbage collection runs until the host has run the finalizers, and the process leaves with
// process.exit, so the host does not tear its environment down and free what is left: whatever the
// module still holds at that moment is what valgrind lists as in use. That count must not grow
// with `rounds`.
//
//   node --expose-gc scripts/leak-churn.js ROUNDS
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const rounds = Number(process.argv[2] ?? 100);
if (!Number.isInteger(rounds) || rounds < 0) throw new Error('leak-churn: ROUNDS must be a count');
if (typeof global.gc !== 'function') throw new Error('leak-churn: run node with --expose-gc');

const root = path.join(__dirname, '..');
const blakekit = require(root);
const { fixture } = require(path.join(root, 'test', 'support', 'fixture.js'));
// After the main entry: the loader takes the internal addon from the main one's folder. Null in a
// build without it (one against a system libblake3).
const parallel = require(path.join(root, 'lib', 'native', 'load.js')).loadParallelAddon();

function expectThrow(fn) {
  try {
    fn();
  } catch (error) {
    if (!(error instanceof Error)) throw new Error('leak-churn: a throw that is no Error');
    return;
  }
  throw new Error(`leak-churn: expected a throw from ${fn}`);
}

const throwingJson = { toJSON() { throw new Error('toJSON throws'); } };

// What the module was handed or made, watched: once dropped, each must be collectable, which a
// reference the module forgot to release would prevent.
const watched = [];
const watch = (value) => {
  watched.push(new WeakRef(value));
  return value;
};

function round(i) {
  const text = `message ${i} \u00e9\u{1f600}`;
  const bytes = watch(Buffer.alloc(300 + (i % 700), i & 0xff));
  const big = watch(Buffer.alloc(20000, i & 0x7f));

  for (const name of ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3', 'blake3UrlSafeBase64']) {
    blakekit[name](text);
    blakekit[name](bytes);
    blakekit[name](new Uint16Array(bytes.buffer, bytes.byteOffset, 8));
    expectThrow(() => blakekit[name](i));
    expectThrow(() => blakekit[name]({ i }));
  }

  const params = [
    [blakekit.Blake2BParam, blakekit.Blake2BHasher, 64, 64, true],
    [blakekit.Blake2SParam, blakekit.Blake2SHasher, 32, 32, true],
    [blakekit.Blake2BpParam, blakekit.Blake2BpHasher, 64, 64, false],
    [blakekit.Blake2SpParam, blakekit.Blake2SpHasher, 32, 32, false],
  ];
  for (const [Param, Hasher, out, keyMax, sequential] of params) {
    const param = watch(new Param());
    param.hashLength(1 + (i % out));
    param.key(watch(Buffer.alloc(i % (keyMax + 1), 7)));
    expectThrow(() => param.hashLength(out + 1));
    expectThrow(() => param.key(Buffer.alloc(keyMax + 1)));
    expectThrow(() => param.key('not a buffer'));
    expectThrow(() => param.hashLength('1'));
    if (sequential) {
      param.salt(Buffer.from('salt'));
      param.personal(Buffer.from('personal'));
      param.fanout(i);
      param.maxDepth(2);
      param.maxLeafLength(i * 1000);
      param.nodeDepth(1);
      param.innerHashLength(i % out);
      expectThrow(() => param.salt(Buffer.alloc(17)));
      expectThrow(() => param.personal(Buffer.alloc(17)));
    }
    const hasher = watch(Hasher.withParams(param));
    hasher.update(text).update(bytes).update(big).update(i + 0.5).update(NaN);
    hasher.digest();
    hasher.digest('base64');
    hasher.digest('base64-url-safe');
    watch(hasher.digestBuffer());
    expectThrow(() => hasher.update({}));
    expectThrow(() => hasher.update(undefined));
    expectThrow(() => hasher.digest('hexadecimal'));
    expectThrow(() => hasher.digest(5));
    expectThrow(() => hasher.digest(throwingJson));
    expectThrow(() => hasher.digest({ nested: [1, 'two', { three: 3 }] }));
    expectThrow(() => Hasher.withParams({}));
    expectThrow(() => Hasher.prototype.update.call({}, 'x'));
    new Hasher().update(bytes).digestBuffer();
    class Sub extends Hasher {}
    Sub.withParams(param).update(text).digest();
    class Throwing extends Hasher {
      constructor() {
        super();
        throw new Error('subclass constructor throws');
      }
    }
    expectThrow(() => Throwing.withParams(param));
  }

  const key = Buffer.alloc(32, i & 0xff);
  const hashers = [
    new blakekit.Blake3Hasher(),
    blakekit.Blake3Hasher.newKeyed(key),
    blakekit.Blake3Hasher.newDeriveKey(`context ${i}`),
  ].map(watch);
  for (const hasher of hashers) {
    hasher.update(text).update(bytes).update(big).update(-i);
    hasher.digest('base64');
    hasher.digestBuffer();
    hasher.reset();
    hasher.update(bytes.subarray(0, i % 50)).digest();
    expectThrow(() => hasher.update([]));
    expectThrow(() => hasher.digest(throwingJson));
  }
  blakekit.Blake3Hasher.deriveKey(`context ${i}`, bytes);
  expectThrow(() => blakekit.Blake3Hasher.newKeyed(Buffer.alloc(31)));
  expectThrow(() => blakekit.Blake3Hasher.newKeyed('key'));
  expectThrow(() => blakekit.Blake3Hasher.newDeriveKey(throwingJson));
  expectThrow(() => blakekit.Blake3Hasher.deriveKey('context', 'not a buffer'));

  const addon = fixture;
  addon.readString(text);
  addon.readOptionalString(null);
  addon.readOptionalString(text);
  addon.readUint32(i);
  addon.readByteBuffer(bytes);
  watch(addon.bufferOf(bytes));
  addon.readInputData(text);
  addon.readInputData(bytes);
  addon.readBlake2UpdateInput(bytes);
  addon.readBlake2UpdateInput(i);
  addon.readBlake3UpdateInput(text);
  addon.digestText(bytes.subarray(0, 1 + (i % 64)), 'base64');
  addon.bufferOf(bytes);
  addon.bufferOf(Buffer.alloc(0));
  addon.emptyBuffer32();
  expectThrow(() => addon.failWith(`reason ${i}\u0000after`));
  expectThrow(() => addon.readString(throwingJson));
  expectThrow(() => addon.readString(() => 1));
  expectThrow(() => addon.readUint32('1'));
  const counter = addon.Counter.make(i).add(1);
  counter.value();
  addon.Counter.peek(counter);
  expectThrow(() => addon.Counter.peek(new addon.Other()));
  new addon.Other().name();
}

async function expectReject(promise, code) {
  try {
    await promise;
  } catch (error) {
    if (!(error instanceof Error) || error.code !== code) throw new Error(`leak-churn: expected ${code}, got ${error}`);
    return;
  }
  throw new Error(`leak-churn: expected a rejection with ${code}`);
}

// Each job holds its view and its stop word, an async work and a promise until it settles: once
// hashed, stopped, and failed on a file that ended early and on a descriptor that is not open, and
// refused before it starts. Every round asks for 4 threads, so the addon's helper threads (kept
// for the process's life) are as many after one round as after many.
async function parallelRound(i, fd, fileLength) {
  const bytes = watch(Buffer.alloc(5000 + (i % 3000), i & 0xff));
  const key = Buffer.alloc(32, i & 0xff);
  const stop = watch(new Int32Array(new SharedArrayBuffer(4)));
  await parallel.hashBytes(bytes, null, null, 4, 1024, stop);
  await parallel.hashBytes(new Uint16Array(bytes.buffer, bytes.byteOffset, 1000), key, null, 2, 1024, null);
  await parallel.hashFile(fd, fileLength, null, `context ${i}`, 3, 1024, null);
  stop[0] = 1;
  await expectReject(parallel.hashBytes(bytes, null, null, 4, 1024, stop), 'Stopped');
  await expectReject(parallel.hashFile(fd, fileLength + 4096, key, null, 2, 1024, null), 'FileChanged');
  await expectReject(parallel.hashFile(2147483647, fileLength, null, null, 2, 1024, null), 'ReadFailed');
  expectThrow(() => parallel.hashBytes(bytes, key, 'context', 2, 1024, null));
  expectThrow(() => parallel.hashBytes(bytes, null, null, 2, 1000, null));
  expectThrow(() => parallel.hashBytes(bytes.subarray(0, 1024), null, null, 2, 1024, null));
  expectThrow(() => parallel.hashBytes(bytes, null, null, 2, 1024, new Int32Array(1)));
  expectThrow(() => parallel.hashFile(-1, fileLength, null, null, 2, 1024, null));
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

(async () => {
  for (let i = 0; i < rounds; i++) round(i);
  if (parallel !== null) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-churn-'));
    const file = path.join(dir, 'input');
    fs.writeFileSync(file, Buffer.alloc(9000, 0x5a));
    const fd = fs.openSync(file, 'r');
    for (let i = 0; i < rounds; i++) await parallelRound(i, fd, 9000);
    fs.closeSync(fd);
    fs.rmSync(dir, { recursive: true });
  }
  // Finalizers run after the collection that finds their objects, from the event loop.
  for (let pass = 0; pass < 6; pass++) {
    global.gc();
    await settle();
  }
  const alive = watched.filter((ref) => ref.deref() !== undefined).length;
  process.stdout.write(`leak-churn: ${rounds} rounds${parallel ? '' : ' (no parallel addon in this build)'}, ${watched.length} values watched, ${alive} not collected\n`);
  if (alive !== 0) {
    process.stderr.write('leak-churn: values handed to the module stay alive after they were dropped\n');
    process.exit(1);
  }
  process.exit(0);
})();
