'use strict';
// Hashing jobs that any thread can run with its own copy of the module and get the same text:
// every one-shot function and every hasher class and mode, at several sizes, fed in one piece and
// in many. The inputs come from `seed`, so the main thread can check a worker's results by running
// the same jobs itself.

const SIZES = [0, 1, 63, 64, 65, 1000, 8191, 8192, 8193, 65536 + 17, 1 << 20];

function pattern(length, seed) {
  const bytes = Buffer.alloc(length);
  let x = (Math.imul(seed, 2654435761) + length) >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

// Cuts `bytes` into pieces of varying sizes (including empty ones), the same for the same seed.
function pieces(bytes, seed) {
  const out = [];
  let x = seed + 1;
  for (let at = 0; at < bytes.length;) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    const size = [0, 1, 7, 64, 129, 1024, 8191, 70000][x >>> 29];
    out.push(bytes.subarray(at, at + size));
    at += size;
  }
  return out;
}

function feed(hasher, bytes, seed) {
  for (const piece of pieces(bytes, seed)) hasher.update(piece);
  return hasher;
}

function blake2Param(k, Param, tree, seed) {
  const param = new k[Param]();
  param.hashLength(tree ? 20 + (seed % 12) : 16 + (seed % 16));
  param.key(pattern(1 + (seed % 31), seed));
  if (tree) {
    param.salt(pattern(8, seed + 1));
    param.personal(pattern(8, seed + 2));
  }
  return param;
}

// [label, run(module) -> text] for one seed.
function jobs(seed) {
  const list = [];
  for (const size of SIZES) {
    const s = seed * 1000 + size;
    const bytes = pattern(size, s);
    const text = `é😀${bytes.toString('latin1')}`; // a string input: UTF-8 of mixed widths
    for (const name of ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3']) {
      list.push([`${name}(${size} bytes)`, (k) => k[name](bytes).toString('hex')]);
      list.push([`${name}(string of ${size})`, (k) => k[name](text).toString('hex')]);
    }
    list.push([`blake3UrlSafeBase64(${size} bytes)`, (k) => k.blake3UrlSafeBase64(bytes)]);
    for (const [Hasher, Param, tree] of [['Blake2BHasher', 'Blake2BParam', true], ['Blake2BpHasher', 'Blake2BpParam', false],
      ['Blake2SHasher', 'Blake2SParam', true], ['Blake2SpHasher', 'Blake2SpParam', false]]) {
      list.push([`${Hasher} fed ${size} bytes in pieces`, (k) => feed(new k[Hasher](), bytes, s).digest()]);
      list.push([`${Hasher}.withParams, ${size} bytes in pieces`, (k) => {
        const hasher = k[Hasher].withParams(blake2Param(k, Param, tree, s));
        const middle = hasher.update(bytes.subarray(0, size >> 1)).digest('base64');
        return `${middle} ${hasher.update(bytes.subarray(size >> 1)).digest('base64-url-safe')}`;
      }]);
    }
    const key = pattern(32, s + 3);
    list.push([`Blake3Hasher fed ${size} bytes in pieces`, (k) => feed(new k.Blake3Hasher(), bytes, s).digest()]);
    list.push([`Blake3Hasher.newKeyed, ${size} bytes`, (k) => feed(k.Blake3Hasher.newKeyed(key), bytes, s + 1).digest()]);
    list.push([`Blake3Hasher.newDeriveKey, ${size} bytes, reset`, (k) => {
      const hasher = feed(k.Blake3Hasher.newDeriveKey(`context ${seed}`), bytes, s + 2);
      const first = hasher.digest();
      hasher.reset();
      return `${first} ${hasher.update(bytes).update(size).digest()}`;
    }]);
    list.push([`Blake3Hasher.deriveKey, ${size} bytes`, (k) => k.Blake3Hasher.deriveKey(`context ${seed}`, bytes).toString('hex')]);
    // A factory through a subclass whose constructor does work of its own, module calls included:
    // a worker terminated mid-stream may stop inside it.
    list.push([`Blake2SHasher.withParams through a busy subclass, ${size} bytes`, (k) => {
      class Busy extends k.Blake2SHasher {
        constructor() {
          super();
          this.notes = Array.from({ length: 200 }, (_, i) => k.blake2s(String(i))[0]);
        }
      }
      return feed(Busy.withParams(blake2Param(k, 'Blake2SParam', true, s)), bytes, s).digest();
    }]);
  }
  return list;
}

module.exports = { jobs };
