// The ES module entry: the default export is the object that holds the named exports.
import blakekit, { blake3, Blake3Hasher, Blake2SParam } from 'blakekit';
import * as namespace from 'blakekit';

const same: typeof blake3 = blakekit.blake3;
const hasher: Blake3Hasher = new blakekit.Blake3Hasher().update(blake3('abc'));
const param: Blake2SParam = new namespace.Blake2SParam();
const digest: string = blakekit.Blake2SHasher.withParams(param).digest('hex');
const keys: (keyof typeof blakekit)[] = ['blake2b', 'Blake2BpHasher'];
void same;
void hasher;
void digest;
void keys;
