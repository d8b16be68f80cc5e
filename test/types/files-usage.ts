// Uses every export of blakekit/files as a caller would; compiled, never run (npm run test:types).
import { createReadStream } from 'node:fs';
import { pipeline } from 'node:stream/promises';
import { pathToFileURL } from 'node:url';
import { hashFile, hash, hashFiles, createHashStream, setPoolSize, getPoolSize } from 'blakekit/files';
import type { Algorithm, PathLike, HashOptions, HashFilesOptions, HashFilesResult, HashStreamOptions, HashStream } from 'blakekit/files';

// Holds when A and B are the same type, and fails to compile otherwise.
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function expectType<A, B>(_proof: Equal<A, B>): void {}

expectType<Algorithm, 'blake3' | 'blake2b' | 'blake2bp' | 'blake2s' | 'blake2sp'>(true);
expectType<PathLike, string | Buffer | URL>(true);
expectType<ReturnType<typeof hashFile>, Promise<Buffer>>(true);
expectType<ReturnType<typeof hash>, Promise<Buffer>>(true);
expectType<ReturnType<typeof hashFiles>, AsyncIterable<HashFilesResult>>(true);
expectType<ReturnType<typeof getPoolSize>, number>(true);
expectType<ReturnType<typeof setPoolSize>, void>(true);

async function main(): Promise<void> {
  const controller = new AbortController();
  const options: HashOptions[] = [
    {},
    { algorithm: 'blake2b', length: 32, key: Buffer.from('key'), salt: new Uint8Array(16), personal: new DataView(new ArrayBuffer(16)) },
    { algorithm: 'blake3', key: new Uint32Array(8) },
    { deriveKey: 'example.com 2026 file keys', signal: controller.signal },
    { key: null, salt: null, personal: null, deriveKey: null, signal: null },
    { signal: AbortSignal.timeout(1000) },
  ];
  for (const option of options) {
    const digest: Buffer = await hashFile('README.md', option);
    void digest;
  }
  const paths: PathLike[] = ['README.md', Buffer.from('package.json'), pathToFileURL('LICENSE')];
  for (const path of paths) void (await hashFile(path));
  void (await hash('text'));
  void (await hash(Buffer.alloc(1 << 20), { algorithm: 'blake2sp', length: 16 }));
  void (await hash(new Uint8Array(new SharedArrayBuffer(1 << 20))));
  void (await hash(new DataView(new ArrayBuffer(8)), { algorithm: 'blake2s' }));

  const listOptions: HashFilesOptions = { algorithm: 'blake2bp', concurrency: 4, signal: controller.signal };
  for await (const result of hashFiles(paths, listOptions)) {
    const where: PathLike = result.path;
    // The result says which it is: a digest, or the error.
    if (result.error) {
      const error: Error = result.error;
      void error;
    } else {
      const digest: Buffer = result.digest;
      void digest;
    }
    void where;
  }
  async function* walk(): AsyncGenerator<string> {
    yield 'README.md';
  }
  for await (const result of hashFiles(walk(), { concurrency: 2 })) void result;
  for await (const { path, digest, error } of hashFiles(new Set(['README.md']))) {
    void path;
    const maybe: Buffer | undefined = digest;
    const failed: Error | undefined = error;
    void maybe;
    void failed;
  }

  const streamOptions: HashStreamOptions = { key: Buffer.alloc(32), highWaterMark: 1 << 16, signal: controller.signal };
  const streams: HashStream[] = [
    createHashStream(),
    createHashStream('blake2b'),
    createHashStream('blake2s', { length: 16 }),
    createHashStream(null, streamOptions),
    createHashStream(streamOptions),
  ];
  const stream = streams[0];
  stream.on('digest', (digest) => {
    expectType<typeof digest, Buffer>(true);
  });
  stream.once('digest', (digest: Buffer) => void digest);
  stream.on('finish', () => {});
  stream.write('text', 'utf8');
  await pipeline(createReadStream('README.md'), stream);
  const digest: Buffer = await stream.digest();
  void digest;

  setPoolSize(getPoolSize() * 2);
}
void main;
