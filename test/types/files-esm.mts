// The ES module form of blakekit/files: named exports, and the default export that holds them.
import files, { hashFile, createHashStream } from 'blakekit/files';
import * as namespace from 'blakekit/files';
import type { HashFilesResult, HashStream } from 'blakekit/files';

const same: typeof hashFile = files.hashFile;
const digest: Promise<Buffer> = namespace.hash('abc', { algorithm: 'blake2s' });
const stream: HashStream = createHashStream('blake3');
const size: number = files.getPoolSize();
const results: AsyncIterable<HashFilesResult> = namespace.default.hashFiles(['README.md'], { concurrency: 2 });
const keys: (keyof typeof files)[] = ['hashFile', 'hash', 'hashFiles', 'createHashStream', 'setPoolSize', 'getPoolSize'];
void same;
void digest;
void stream;
void size;
void results;
void keys;
