// ES module form of the `blakekit/files` entry: the same functions as files.js, as named exports.
import { createRequire } from 'node:module';

const files = createRequire(import.meta.url)('./files.js');

export default files;
export const { hashFile, hash, hashFiles, createHashStream, setPoolSize, getPoolSize } = files;
