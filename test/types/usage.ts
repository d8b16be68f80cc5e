// Uses every declared member as the README documents it; compiled, never run (npm run test:types).
import {
  blake2b,
  blake2bp,
  blake2s,
  blake2sp,
  blake3,
  blake3UrlSafeBase64,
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
import type { DigestFormat, Message, UpdateInput } from 'blakekit';

// Holds when A and B are the same type, and fails to compile otherwise.
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function expectType<A, B>(_proof: Equal<A, B>): void {}

const bytes = new Uint8Array([1, 2, 3]);
const messages: Message[] = ['text', Buffer.from('text'), bytes, new Uint32Array(2), new DataView(bytes.buffer)];

for (const message of messages) {
  const digests: Buffer[] = [blake2b(message), blake2bp(message), blake2s(message), blake2sp(message), blake3(message)];
  const text: string = blake3UrlSafeBase64(message);
  void digests;
  void text;
}
expectType<ReturnType<typeof blake3>, Buffer>(true);
expectType<ReturnType<typeof blake3UrlSafeBase64>, string>(true);
expectType<DigestFormat, 'hex' | 'base64' | 'base64-url-safe'>(true);
expectType<UpdateInput, string | NodeJS.ArrayBufferView | number>(true);

const b = new Blake2BParam();
b.hashLength(32);
b.key(Buffer.from('my secret key'));
b.salt(bytes);
b.personal(Buffer.from('MyApp v1'));
b.fanout(1);
b.maxDepth(1);
b.maxLeafLength(0);
b.nodeDepth(0);
b.innerHashLength(0);
expectType<ReturnType<Blake2BParam['hashLength']>, void>(true);

const s = new Blake2SParam();
s.hashLength(16);
s.key(bytes);
s.salt(Buffer.alloc(8));
s.personal(Buffer.alloc(8));
s.fanout(2);
s.maxDepth(2);
s.maxLeafLength(4096);
s.nodeDepth(1);
s.innerHashLength(32);

const bp = new Blake2BpParam();
bp.hashLength(48);
bp.key(new DataView(new ArrayBuffer(64)));

const sp = new Blake2SpParam();
sp.hashLength(20);
sp.key(Buffer.alloc(32));

const formats: (DigestFormat | null | undefined)[] = ['hex', 'base64', 'base64-url-safe', null, undefined];
const b2: Blake2BHasher = Blake2BHasher.withParams(b).update('message').update(bytes).update(1);
const b2p: Blake2BpHasher = Blake2BpHasher.withParams(bp).update('message');
const b2s: Blake2SHasher = Blake2SHasher.withParams(s).update(Buffer.from('message'));
const b2sp: Blake2SpHasher = Blake2SpHasher.withParams(sp).update(NaN);
for (const hasher of [b2, b2p, b2s, b2sp, new Blake2BHasher(), new Blake2BpHasher(), new Blake2SHasher(), new Blake2SpHasher()]) {
  for (const format of formats) {
    const text: string = hasher.digest(format);
    void text;
  }
  const digest: string = hasher.digest();
  const raw: Buffer = hasher.digestBuffer();
  void digest;
  void raw;
}

const key: Buffer = Blake3Hasher.deriveKey('example.com 2026-12 session key', Buffer.from('shared secret'));
const mac: string = Blake3Hasher.newKeyed(key).update('message').digest('base64-url-safe');
const derived: Blake3Hasher = Blake3Hasher.newDeriveKey('context').update(bytes);
const plain = new Blake3Hasher().update('a').update(2);
plain.reset();
expectType<ReturnType<Blake3Hasher['reset']>, void>(true);
const out: Buffer = derived.digestBuffer();
void mac;
void out;
void plain.digest(null);

// Subclasses: the factories make the subclass, and update keeps its type for chaining.
class TaggedBlake2B extends Blake2BHasher {
  tag(): string {
    return `blake2b:${this.digest()}`;
  }
}
const tagged: string = TaggedBlake2B.withParams(b).update('x').update(bytes).tag();
expectType<ReturnType<typeof TaggedBlake2B.withParams<TaggedBlake2B>>, TaggedBlake2B>(true);

class TaggedBlake3 extends Blake3Hasher {
  tag(): string {
    return `blake3:${this.digest('base64')}`;
  }
}
const keyed: string = TaggedBlake3.newKeyed(Buffer.alloc(32)).update('x').tag();
const deriving: TaggedBlake3 = TaggedBlake3.newDeriveKey('context').update(bytes);
const fresh: TaggedBlake3 = new TaggedBlake3().update(0);
void tagged;
void keyed;
void deriving;
void fresh;
