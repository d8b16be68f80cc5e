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
  /**
   * Aborting rejects the promise with an `AbortError` (`code` `'ABORT_ERR'`) and stops the work.
   * Any object with a boolean `aborted` and the methods `addEventListener` and
   * `removeEventListener` (an AbortSignal of any realm); anything else is refused (`code`
   * `'InvalidArg'`) before work starts.
   */
  signal?: AbortSignal | null;
}

export interface HashFilesOptions extends HashOptions {
  /**
   * How many files are in work at once; default twice the pool size. Also the most paths taken
   * from `paths` ahead of the result being yielded (BLAKE3 by default: 1,024, as its small files
   * go to the parallel addon in lists).
   */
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
 * time. The input must not change until the promise settles: one whose memory is transferred
 * away, or whose length changes (a resizable ArrayBuffer resized), before the digest is given
 * rejects with `code` `'InputChanged'`, never with a digest of other bytes.
 */
export function hash(input: string | NodeJS.ArrayBufferView, options?: HashOptions): Promise<Buffer>;

/**
 * The digests of many files, in the order of `paths`; a file that cannot be read gives
 * `{ path, error }` and the others go on. `paths` (an array, a generator, an endless source, or
 * an async iterable such as a directory walk) is read as the iteration gets to it, never more
 * than `concurrency` paths ahead (and the next paths may be taken before a result is given, so
 * a source must not wait for the loop to go on). So a bad path is refused (`code` `'InvalidArg'`) from the
 * iteration, once the results before it are given, rather than at the call; an error of
 * `paths`' own iterator is thrown in its place the same way. Leaving the loop early, or an error,
 * stops the files in work and ends `paths`' iterator (its `return()`).
 */
export function hashFiles(paths: (Iterable<PathLike> | AsyncIterable<PathLike>) & object, options?: HashFilesOptions): AsyncIterable<HashFilesResult>;

export interface HashStreamOptions extends HashOptions {
  highWaterMark?: WritableOptions['highWaterMark'];
}

/**
 * A Writable that hashes what is written to it; emits `'digest'` before `'finish'`, each listener
 * getting a Buffer of its own.
 */
export interface HashStream extends Writable {
  /**
   * The digest (a Buffer of the caller's own) once the stream has finished; rejects if it fails
   * or is destroyed first. From its first call on, every `'error'` the stream emits is taken by
   * it (none is left unhandled): the promise rejects with the first, unless the digest came
   * before.
   */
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
