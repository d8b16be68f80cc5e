// ES module entry: the same values as the CommonJS entry, as named exports.
import { createRequire } from 'node:module';

const native = createRequire(import.meta.url)('./index.js');

export default native;
export const {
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
} = native;
