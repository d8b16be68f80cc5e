// Wrong uses. Each line after an expect-error directive must fail to compile, for the reason its
// TypeScript error code names; a line that compiles makes its directive unused, itself an error.
import {
  blake2b,
  blake3,
  Blake2BParam,
  Blake2SParam,
  Blake2BpParam,
  Blake2SpParam,
  Blake2BHasher,
  Blake2BpHasher,
  Blake2SHasher,
  Blake2SpHasher,
  Blake3Hasher,
} from 'blakekit';

const b = new Blake2BParam();
const s = new Blake2SParam();
const bp = new Blake2BpParam();
const sp = new Blake2SpParam();
const key = Buffer.alloc(32);

// A parameter object of another class (the native side refuses it too).
// @ts-expect-error TS2345
Blake2BHasher.withParams(s);
// @ts-expect-error TS2345
Blake2SHasher.withParams(b);
// @ts-expect-error TS2345
Blake2BpHasher.withParams(b);
// @ts-expect-error TS2345
Blake2SpHasher.withParams(bp);
// @ts-expect-error TS2345
Blake2BHasher.withParams(bp);
// A plain object with every setter is no parameter object either: it lacks the private brand.
const setters = { hashLength() {}, key() {}, salt() {}, personal() {}, fanout() {}, maxDepth() {} };
const lookalike = { ...setters, maxLeafLength() {}, nodeDepth() {}, innerHashLength() {} };
// @ts-expect-error TS2345
Blake2SHasher.withParams(lookalike);

// Setters return undefined: their result is no object to chain on or to keep.
// @ts-expect-error TS2339
b.hashLength(32).key(key);
// @ts-expect-error TS2322
const kept: Blake2BParam = sp.hashLength(16);

// Only the BLAKE2b and BLAKE2s parameter objects have the tree and salt setters.
// @ts-expect-error TS2339
bp.salt(key);
// @ts-expect-error TS2339
sp.fanout(2);

// Digest formats are three exact names.
// @ts-expect-error TS2345
new Blake2BHasher().digest('HEX');
// @ts-expect-error TS2345
new Blake3Hasher().digest('base64url');
// @ts-expect-error TS2345
new Blake2SHasher().digest(16);

// update returns the hasher it was called on, not another class.
// @ts-expect-error TS2322
const other: Blake2SHasher = new Blake2BHasher().update('x');
// @ts-expect-error TS2339
new Blake2SpHasher().update('x').reset();
// @ts-expect-error TS2322
const notBlake3: Blake3Hasher = Blake2BpHasher.withParams(bp).update(1);
class Tagged extends Blake3Hasher {
  tag(): string {
    return this.digest();
  }
}
// @ts-expect-error TS2339
Blake3Hasher.newKeyed(key).update('x').tag();
Tagged.newKeyed(key).update('x').tag();

// Keys and key material are byte views, not numbers, strings or bare ArrayBuffers.
// @ts-expect-error TS2345
b.key(32);
// @ts-expect-error TS2345
s.salt('salt');
// @ts-expect-error TS2345
Blake3Hasher.newKeyed(32);
// @ts-expect-error TS2345
Blake3Hasher.deriveKey('context', 'key material');
// @ts-expect-error TS2345
Blake3Hasher.newDeriveKey(key);

// The one-shot functions take a message only: not a number, not a bare ArrayBuffer.
// @ts-expect-error TS2345
blake2b(1);
// @ts-expect-error TS2345
blake3(new ArrayBuffer(8));

// Missing arguments.
// @ts-expect-error TS2554
blake3();
// @ts-expect-error TS2554
b.hashLength();
// @ts-expect-error TS2554
new Blake2BHasher().update();
// @ts-expect-error TS2554
Blake2BHasher.withParams();
// @ts-expect-error TS2554
Blake3Hasher.deriveKey('context');

// The factories construct their receiver with no arguments: they need a class to call them on,
// and not one whose constructor requires arguments.
const { withParams } = Blake2BHasher;
// @ts-expect-error TS2684
withParams(b);
class NeedsName extends Blake2BHasher {
  constructor(readonly name: string) {
    super();
  }
}
// @ts-expect-error TS2684
NeedsName.withParams(b);

// The factories are static and the hashing members are not.
// @ts-expect-error TS2576
new Blake3Hasher().newKeyed(key);
// @ts-expect-error TS2339
Blake2BHasher.digest();

void kept;
void other;
void notBlake3;
