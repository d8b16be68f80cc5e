// Wrong uses of blakekit/files. Each line after an expect-error directive must fail to compile,
// for the reason its TypeScript error code names.
import { hashFile, hash, hashFiles, createHashStream, setPoolSize } from 'blakekit/files';

async function misuse(): Promise<void> {
  // Algorithms are the five names, in lower case.
  // @ts-expect-error TS2322
  await hashFile('a.bin', { algorithm: 'sha256' });
  // @ts-expect-error TS2769
  createHashStream({ algorithm: 'BLAKE3' });
  // Lengths are numbers, keys byte views, a context a string.
  // @ts-expect-error TS2322
  await hash('abc', { length: '32' });
  // @ts-expect-error TS2322
  await hash('abc', { key: 'secret' });
  // @ts-expect-error TS2322
  await hash('abc', { deriveKey: Buffer.from('context') });
  // A path is a string, a Buffer or a URL; an input is no number or bare ArrayBuffer.
  // @ts-expect-error TS2345
  await hashFile(3);
  // @ts-expect-error TS2345
  await hash(new ArrayBuffer(8));
  // @ts-expect-error TS2345
  await hash(42);
  // Paths come from an iterable or an async one, not as a single string.
  // @ts-expect-error TS2345
  hashFiles('a.bin');
  // concurrency belongs to hashFiles.
  // @ts-expect-error TS2353
  await hashFile('a.bin', { concurrency: 2 });
  // A result may be an error: its digest is there only once checked.
  for await (const result of hashFiles(['a.bin'])) {
    // @ts-expect-error TS18048
    void result.digest.length;
  }
  // @ts-expect-error TS2345
  setPoolSize('4');
  // The digest is a promise of a Buffer, not a string.
  // @ts-expect-error TS2322
  const text: string = await hashFile('a.bin');
  void text;
}
void misuse;
