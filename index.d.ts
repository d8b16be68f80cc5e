/// <reference types="node" />
// Declarations of the CommonJS entry (index.js), whose value is the native exports object.
// index.d.mts re-declares the same values for the ES module entry, plus its default export.
//
// Every failure is a plain `Error` whose `code` names a status (`InvalidArg`, `StringExpected`,
// `NumberExpected`, ...). The classes carry an ES private brand, so one class's objects are not
// accepted where another's are expected, even where their members look alike.

/**
 * A message: a string, hashed as its UTF-8 bytes, or a `Buffer` or other view (`Uint8Array`,
 * any typed array, `DataView`), hashed as exactly the bytes it views, in place.
 */
export type Message = string | NodeJS.ArrayBufferView;

/**
 * What the hashers' `update` absorbs: a message, or a number absorbed as its shortest round-trip
 * text (`1` as `"1.0"`, `NaN` as `"NaN"`, the infinities as `"inf"` and `"-inf"`).
 */
export type UpdateInput = Message | number;

/**
 * The text forms of `digest`: lower-case hex, standard Base64 or URL-safe Base64, both Base64
 * forms with their `=` padding.
 */
export type DigestFormat = 'hex' | 'base64' | 'base64-url-safe';

/**
 * BLAKE2b-512 (RFC 7693), unkeyed.
 * @returns A new 64-byte `Buffer`.
 * @throws `InvalidArg` "Value is non of these types `String`, `Buffer`," when `message` is neither
 *   a string nor a buffer view.
 */
export function blake2b(message: Message): Buffer;

/**
 * BLAKE2bp (four BLAKE2b leaves and a root), unkeyed.
 * @returns A new 64-byte `Buffer`.
 * @throws `InvalidArg` "Value is non of these types `String`, `Buffer`," when `message` is neither
 *   a string nor a buffer view.
 */
export function blake2bp(message: Message): Buffer;

/**
 * BLAKE2s-256 (RFC 7693), unkeyed.
 * @returns A new 32-byte `Buffer`.
 * @throws `InvalidArg` "Value is non of these types `String`, `Buffer`," when `message` is neither
 *   a string nor a buffer view.
 */
export function blake2s(message: Message): Buffer;

/**
 * BLAKE2sp (eight BLAKE2s leaves and a root), unkeyed.
 * @returns A new 32-byte `Buffer`.
 * @throws `InvalidArg` "Value is non of these types `String`, `Buffer`," when `message` is neither
 *   a string nor a buffer view.
 */
export function blake2sp(message: Message): Buffer;

/**
 * BLAKE3 in its plain hash mode.
 * @returns A new 32-byte `Buffer`.
 * @throws `InvalidArg` "Value is non of these types `String`, `Buffer`," when `message` is neither
 *   a string nor a buffer view.
 */
export function blake3(message: Message): Buffer;

/**
 * BLAKE3 in its plain hash mode, as URL-safe Base64 text.
 * @returns The 32 bytes of `blake3(message)` as 44 characters, ending in one `=`.
 * @throws `InvalidArg` "Value is non of these types `String`, `Buffer`," when `message` is neither
 *   a string nor a buffer view.
 */
export function blake3UrlSafeBase64(message: Message): string;

/**
 * Every BLAKE2b parameter, for `Blake2BHasher.withParams`. A hasher copies the values when it is
 * made, so later setter calls do not reach it. Setters return `undefined`; they do not chain.
 *
 * A number is converted as `n >>> 0` does. A string where a number belongs throws
 * `NumberExpected`; a value that is not a buffer view where one belongs throws `InvalidArg`
 * "Failed to create reference from Buffer" (or "Failed to get Buffer pointer and length"). A
 * refused call leaves the object as it was. A method called on another object throws
 * `InvalidArg` "Failed to unwrap exclusive reference of `Blake2bParam` type from napi value".
 */
export class Blake2BParam {
  #private;
  /** Parameters of unkeyed BLAKE2b-512: digest length 64, no key, salt or personalization. */
  constructor();
  /**
   * Sets the digest length in bytes (default 64).
   * @throws `InvalidArg` "Bad hash length: N" unless 1 ≤ n ≤ 64.
   */
  hashLength(n: number): void;
  /**
   * Sets the key; an empty buffer makes the hasher unkeyed again.
   * @throws `InvalidArg` "Bad key length: N" for more than 64 bytes.
   */
  key(key: NodeJS.ArrayBufferView): void;
  /**
   * Sets the salt, zero-padded to 16 bytes.
   * @throws `InvalidArg` "Bad salt length: N" for more than 16 bytes.
   */
  salt(salt: NodeJS.ArrayBufferView): void;
  /**
   * Sets the personalization, zero-padded to 16 bytes.
   * @throws `InvalidArg` "Bad personalization length: N" for more than 16 bytes.
   */
  personal(personal: NodeJS.ArrayBufferView): void;
  /** Sets the fanout to the low 8 bits of `n` (default 1). */
  fanout(n: number): void;
  /** Sets the maximal depth to the low 8 bits of `n` (default 1). */
  maxDepth(n: number): void;
  /** Sets the maximal leaf length, 32 bits (default 0). */
  maxLeafLength(n: number): void;
  /** Sets the node depth to the low 8 bits of `n` (default 0). */
  nodeDepth(n: number): void;
  /**
   * Sets the inner digest length (default 0).
   * @throws `InvalidArg` "Bad inner hash length: N" above 64.
   */
  innerHashLength(n: number): void;
}

/**
 * Every BLAKE2s parameter, for `Blake2SHasher.withParams`. A hasher copies the values when it is
 * made, so later setter calls do not reach it. Setters return `undefined`; they do not chain.
 *
 * A number is converted as `n >>> 0` does. A string where a number belongs throws
 * `NumberExpected`; a value that is not a buffer view where one belongs throws `InvalidArg`
 * "Failed to create reference from Buffer" (or "Failed to get Buffer pointer and length"). A
 * refused call leaves the object as it was. A method called on another object throws
 * `InvalidArg` "Failed to unwrap exclusive reference of `Blake2sParam` type from napi value".
 */
export class Blake2SParam {
  #private;
  /** Parameters of unkeyed BLAKE2s-256: digest length 32, no key, salt or personalization. */
  constructor();
  /**
   * Sets the digest length in bytes (default 32).
   * @throws `InvalidArg` "Bad hash length: N" unless 1 ≤ n ≤ 32.
   */
  hashLength(n: number): void;
  /**
   * Sets the key; an empty buffer makes the hasher unkeyed again.
   * @throws `InvalidArg` "Bad key length: N" for more than 32 bytes.
   */
  key(key: NodeJS.ArrayBufferView): void;
  /**
   * Sets the salt, zero-padded to 8 bytes.
   * @throws `InvalidArg` "Bad salt length: N" for more than 8 bytes.
   */
  salt(salt: NodeJS.ArrayBufferView): void;
  /**
   * Sets the personalization, zero-padded to 8 bytes.
   * @throws `InvalidArg` "Bad personalization length: N" for more than 8 bytes.
   */
  personal(personal: NodeJS.ArrayBufferView): void;
  /** Sets the fanout to the low 8 bits of `n` (default 1). */
  fanout(n: number): void;
  /** Sets the maximal depth to the low 8 bits of `n` (default 1). */
  maxDepth(n: number): void;
  /** Sets the maximal leaf length, 32 bits (default 0). */
  maxLeafLength(n: number): void;
  /** Sets the node depth to the low 8 bits of `n` (default 0). */
  nodeDepth(n: number): void;
  /**
   * Sets the inner digest length (default 0).
   * @throws `InvalidArg` "Bad inner hash length: N" above 32.
   */
  innerHashLength(n: number): void;
}

/**
 * The BLAKE2bp parameters, digest length and key, for `Blake2BpHasher.withParams`. A hasher
 * copies the values when it is made. Setters return `undefined`; they do not chain.
 *
 * A number is converted as `n >>> 0` does; a string where a number belongs throws
 * `NumberExpected`; a value that is not a buffer view where one belongs throws `InvalidArg`
 * "Failed to create reference from Buffer" (or "Failed to get Buffer pointer and length"). A
 * method called on another object throws `InvalidArg`
 * "Failed to unwrap exclusive reference of `Blake2bpParam` type from napi value".
 */
export class Blake2BpParam {
  #private;
  /** Parameters of unkeyed BLAKE2bp with a 64-byte digest. */
  constructor();
  /**
   * Sets the digest length in bytes (default 64).
   * @throws `InvalidArg` "Bad hash length: N" unless 1 ≤ n ≤ 64.
   */
  hashLength(n: number): void;
  /**
   * Sets the key; an empty buffer makes the hasher unkeyed again.
   * @throws `InvalidArg` "Bad key length: N" for more than 64 bytes.
   */
  key(key: NodeJS.ArrayBufferView): void;
}

/**
 * The BLAKE2sp parameters, digest length and key, for `Blake2SpHasher.withParams`. A hasher
 * copies the values when it is made. Setters return `undefined`; they do not chain.
 *
 * A number is converted as `n >>> 0` does; a string where a number belongs throws
 * `NumberExpected`; a value that is not a buffer view where one belongs throws `InvalidArg`
 * "Failed to create reference from Buffer" (or "Failed to get Buffer pointer and length"). A
 * method called on another object throws `InvalidArg`
 * "Failed to unwrap exclusive reference of `Blake2spParam` type from napi value".
 */
export class Blake2SpParam {
  #private;
  /** Parameters of unkeyed BLAKE2sp with a 32-byte digest. */
  constructor();
  /**
   * Sets the digest length in bytes (default 32).
   * @throws `InvalidArg` "Bad hash length: N" unless 1 ≤ n ≤ 32.
   */
  hashLength(n: number): void;
  /**
   * Sets the key; an empty buffer makes the hasher unkeyed again.
   * @throws `InvalidArg` "Bad key length: N" for more than 32 bytes.
   */
  key(key: NodeJS.ArrayBufferView): void;
}

/**
 * A running BLAKE2b hash. Reading a digest does not end the stream. Its instance methods called on
 * another object throw `InvalidArg`
 * "Failed to unwrap exclusive reference of `Blake2bHasher` type from napi value".
 */
export class Blake2BHasher {
  #private;
  /** Unkeyed BLAKE2b with a 64-byte digest. */
  constructor();
  /**
   * A hasher with the values `param` holds now. Called on a subclass, it makes an instance of that
   * subclass, constructed with no arguments.
   * @throws `InvalidArg` "Failed to recover `Blake2bParam` type from napi value" when `param` is
   *   not a `Blake2BParam`.
   */
  static withParams<T extends Blake2BHasher>(this: new () => T, param: Blake2BParam): T;
  /**
   * Absorbs a string (UTF-8), a buffer view (in place) or a number (as its shortest round-trip
   * text).
   * @returns This hasher, so calls chain.
   * @throws `InvalidArg` for any other value; the state is left as it was.
   */
  update(input: UpdateInput): this;
  /**
   * The digest of everything absorbed so far, as text; absorbing may go on.
   * @param format `'hex'` when absent, `undefined` or `null`.
   * @throws `InvalidArg` "Invalid format" for another string; `StringExpected` for a non-string.
   */
  digest(format?: DigestFormat | null): string;
  /** The digest of everything absorbed so far, as a new `Buffer` (64 bytes unless set otherwise). */
  digestBuffer(): Buffer;
}

/**
 * A running BLAKE2bp hash. Reading a digest does not end the stream. Its instance methods called
 * on another object throw `InvalidArg`
 * "Failed to unwrap exclusive reference of `Blake2bpHasher` type from napi value".
 */
export class Blake2BpHasher {
  #private;
  /** Unkeyed BLAKE2bp with a 64-byte digest. */
  constructor();
  /**
   * A hasher with the values `param` holds now. Called on a subclass, it makes an instance of that
   * subclass, constructed with no arguments.
   * @throws `InvalidArg` "Failed to recover `Blake2bpParam` type from napi value" when `param` is
   *   not a `Blake2BpParam`.
   */
  static withParams<T extends Blake2BpHasher>(this: new () => T, param: Blake2BpParam): T;
  /**
   * Absorbs a string (UTF-8), a buffer view (in place) or a number (as its shortest round-trip
   * text).
   * @returns This hasher, so calls chain.
   * @throws `InvalidArg` for any other value; the state is left as it was.
   */
  update(input: UpdateInput): this;
  /**
   * The digest of everything absorbed so far, as text; absorbing may go on.
   * @param format `'hex'` when absent, `undefined` or `null`.
   * @throws `InvalidArg` "Invalid format" for another string; `StringExpected` for a non-string.
   */
  digest(format?: DigestFormat | null): string;
  /** The digest of everything absorbed so far, as a new `Buffer` (64 bytes unless set otherwise). */
  digestBuffer(): Buffer;
}

/**
 * A running BLAKE2s hash. Reading a digest does not end the stream. Its instance methods called on
 * another object throw `InvalidArg`
 * "Failed to unwrap exclusive reference of `Blake2sHasher` type from napi value".
 */
export class Blake2SHasher {
  #private;
  /** Unkeyed BLAKE2s with a 32-byte digest. */
  constructor();
  /**
   * A hasher with the values `param` holds now. Called on a subclass, it makes an instance of that
   * subclass, constructed with no arguments.
   * @throws `InvalidArg` "Failed to recover `Blake2sParam` type from napi value" when `param` is
   *   not a `Blake2SParam`.
   */
  static withParams<T extends Blake2SHasher>(this: new () => T, param: Blake2SParam): T;
  /**
   * Absorbs a string (UTF-8), a buffer view (in place) or a number (as its shortest round-trip
   * text).
   * @returns This hasher, so calls chain.
   * @throws `InvalidArg` for any other value; the state is left as it was.
   */
  update(input: UpdateInput): this;
  /**
   * The digest of everything absorbed so far, as text; absorbing may go on.
   * @param format `'hex'` when absent, `undefined` or `null`.
   * @throws `InvalidArg` "Invalid format" for another string; `StringExpected` for a non-string.
   */
  digest(format?: DigestFormat | null): string;
  /** The digest of everything absorbed so far, as a new `Buffer` (32 bytes unless set otherwise). */
  digestBuffer(): Buffer;
}

/**
 * A running BLAKE2sp hash. Reading a digest does not end the stream. Its instance methods called
 * on another object throw `InvalidArg`
 * "Failed to unwrap exclusive reference of `Blake2spHasher` type from napi value".
 */
export class Blake2SpHasher {
  #private;
  /** Unkeyed BLAKE2sp with a 32-byte digest. */
  constructor();
  /**
   * A hasher with the values `param` holds now. Called on a subclass, it makes an instance of that
   * subclass, constructed with no arguments.
   * @throws `InvalidArg` "Failed to recover `Blake2spParam` type from napi value" when `param` is
   *   not a `Blake2SpParam`.
   */
  static withParams<T extends Blake2SpHasher>(this: new () => T, param: Blake2SpParam): T;
  /**
   * Absorbs a string (UTF-8), a buffer view (in place) or a number (as its shortest round-trip
   * text).
   * @returns This hasher, so calls chain.
   * @throws `InvalidArg` for any other value; the state is left as it was.
   */
  update(input: UpdateInput): this;
  /**
   * The digest of everything absorbed so far, as text; absorbing may go on.
   * @param format `'hex'` when absent, `undefined` or `null`.
   * @throws `InvalidArg` "Invalid format" for another string; `StringExpected` for a non-string.
   */
  digest(format?: DigestFormat | null): string;
  /** The digest of everything absorbed so far, as a new `Buffer` (32 bytes unless set otherwise). */
  digestBuffer(): Buffer;
}

/**
 * A running BLAKE3 hash in plain, keyed or derive-key mode; every digest is 32 bytes. Reading a
 * digest does not end the stream. Its instance methods called on another object throw
 * `InvalidArg` "Failed to unwrap exclusive reference of `Blake3Hasher` type from napi value".
 */
export class Blake3Hasher {
  #private;
  /** BLAKE3 in its plain hash mode. */
  constructor();
  /**
   * A hasher in keyed_hash mode. Called on a subclass, it makes an instance of that subclass,
   * constructed with no arguments.
   * @param key Exactly 32 bytes.
   * @throws `InvalidArg` "Bad key length: N" for another length; `InvalidArg`
   *   "Failed to create reference from Buffer" when `key` is not a buffer view.
   */
  static newKeyed<T extends Blake3Hasher>(this: new () => T, key: NodeJS.ArrayBufferView): T;
  /**
   * A hasher in derive_key mode for `context` (its full UTF-8 bytes); feed it the key material.
   * Called on a subclass, it makes an instance of that subclass, constructed with no arguments.
   * @throws `StringExpected` when `context` is not a string.
   */
  static newDeriveKey<T extends Blake3Hasher>(this: new () => T, context: string): T;
  /**
   * The 32-byte key that BLAKE3's derive_key mode makes from `context` and `keyMaterial`.
   * @returns A new 32-byte `Buffer`.
   * @throws `StringExpected` when `context` is not a string; an error with an empty message when
   *   `keyMaterial` is not a buffer view.
   */
  static deriveKey(context: string, keyMaterial: NodeJS.ArrayBufferView): Buffer;
  /**
   * Absorbs a string (UTF-8), a buffer view (in place) or a number (as its shortest round-trip
   * text).
   * @returns This hasher, so calls chain.
   * @throws `InvalidArg` for any other value; the state is left as it was.
   */
  update(input: UpdateInput): this;
  /**
   * The 32-byte digest of everything absorbed so far, as text; absorbing may go on.
   * @param format `'hex'` when absent, `undefined` or `null`.
   * @throws `InvalidArg` "Invalid format" for another string; `StringExpected` for a non-string.
   */
  digest(format?: DigestFormat | null): string;
  /** The 32-byte digest of everything absorbed so far, as a new `Buffer`. */
  digestBuffer(): Buffer;
  /**
   * Drops everything absorbed; the mode and key stay (a derive-key hasher does not hash its
   * context again).
   */
  reset(): void;
}
