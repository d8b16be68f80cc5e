/// <reference types="node" />
// Declarations of the `blakekit/files` entry (files.js). files.d.mts re-declares the same for the
// ES module form.
import type { Writable, WritableOptions } from 'node:stream';

/** The five algorithms, named as on the command line. */
export type Algorithm = 'blake3' | 'blake2b' | 'blake2bp' | 'blake2s' | 'blake2sp';

export type PathLike = string | Buffer | URL;

export interface HashOptions {
  /** Default `'blake3'`. */
  algorithm?: Algorithm;
  /** Digest length in bytes: 1 to 64 for blake2b/blake2bp, 1 to 32 for blake2s/blake2sp; 32 only for blake3. */
  length?: number;
  /** BLAKE2: a key of up to 64 (blake2b, blake2bp) or 32 (blake2s, blake2sp) bytes. BLAKE3: exactly 32 bytes (keyed mode). */
  key?: NodeJS.ArrayBufferView | null;
  /** blake2b (up to 16 bytes) and blake2s (up to 8 bytes) only. */
  salt?: NodeJS.ArrayBufferView | null;
  /** blake2b (up to 16 bytes) and blake2s (up to 8 bytes) only. */
  personal?: NodeJS.ArrayBufferView | null;
  /** blake3 only: key derivation with this context string; the input is the key material. */
  deriveKey?: string | null;
  /** Aborting rejects the promise with an `AbortError` (`code` `'ABORT_ERR'`) and stops the work. */
  signal?: AbortSignal | null;
}

export interface HashFilesOptions extends HashOptions {
  /** How many files are in work at once; default twice the pool size. */
  concurrency?: number;
}

export type HashFilesResult =
  | { path: PathLike; digest: Buffer; error?: undefined }
  | { path: PathLike; error: Error; digest?: undefined };

/** The digest of a file's contents, read and hashed by a worker of the pool. */
export function hashFile(path: PathLike, options?: HashOptions): Promise<Buffer>;

/**
 * The digest of a string (its UTF-8 bytes), Buffer, typed array or DataView. Large inputs are
 * hashed by a worker: a view of a SharedArrayBuffer in place, others copied to it a chunk at a
 * time. The input must not change until the promise settles.
 */
export function hash(input: string | NodeJS.ArrayBufferView, options?: HashOptions): Promise<Buffer>;

/** The digests of many files, in the order of `paths`; a file that cannot be read gives `{ path, error }`. */
export function hashFiles(paths: Iterable<PathLike> & object, options?: HashFilesOptions): AsyncIterable<HashFilesResult>;

export interface HashStreamOptions extends HashOptions {
  highWaterMark?: WritableOptions['highWaterMark'];
}

/** A Writable that hashes what is written to it; emits `'digest'` (a Buffer) before `'finish'`. */
export interface HashStream extends Writable {
  /** The digest once the stream has finished; rejects if it fails or is destroyed first (and takes its 'error' event). */
  digest(): Promise<Buffer>;
  on(event: 'digest', listener: (digest: Buffer) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'digest', listener: (digest: Buffer) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

export function createHashStream(algorithm?: Algorithm | null, options?: HashStreamOptions): HashStream;
export function createHashStream(options?: HashStreamOptions): HashStream;

/** Sets how many worker threads the pool may run (1 to 1024); default `os.availableParallelism()`. */
export function setPoolSize(size: number): void;
export function getPoolSize(): number;
