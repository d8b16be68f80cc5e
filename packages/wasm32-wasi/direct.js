// Not strict on purpose: the functions made here stand in for the addon's own one-shot functions,
// and a sloppy function has the same own properties as those (length, name, arguments, caller,
// prototype).
//
// The direct path of the one-shot functions (src/wasm/direct_oneshot.cc). A Uint8Array message (a
// Buffer, any subclass, any realm's) of up to 64 KiB is copied straight into the module's block
// and hashed by one call into it, where through emnapi the same call crosses back into JavaScript
// three times; the digest comes back as a new Buffer of its own, as the addon makes it. Any other
// call (a string, another kind of view, a larger message, bad input, `new`) goes to the addon's
// function unchanged, so behaviour, messages and codes are the addon's own.

// Own copies of the built-ins the check uses, so that nothing a program changes later can
// change which calls take this path.
var typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
var typedArrayTag = Object.getOwnPropertyDescriptor(typedArrayPrototype, Symbol.toStringTag).get;
var typedArrayByteLength = Object.getOwnPropertyDescriptor(typedArrayPrototype, 'byteLength').get;
var typedArraySet = typedArrayPrototype.set;
var reflectConstruct = Reflect.construct;
var defineProperty = Object.defineProperty;

// The one-shot functions in the order of the module's Algorithm enum.
var ALGORITHMS = ['blake2b', 'blake2bp', 'blake2s', 'blake2sp', 'blake3'];

// Replaces the five one-shot functions of `exports` (the addon's exports object, from `instance`)
// with their direct path, each keeping its place on the object and its own properties. `layer`
// gives the view of the module's memory (bytes(), kept current when the memory grows) and the
// digest as a Buffer (bufferFromMemory), as for the addon's own calls. A module built without the
// direct path (an older build) is left as it is.
function addDirectPath(exports, instance, layer) {
  if (typeof instance.exports.blakekit_direct_digest !== 'function') return exports;
  var block = instance.exports.blakekit_direct_block() >>> 0;
  var limit = instance.exports.blakekit_direct_limit() >>> 0;
  var digest = instance.exports.blakekit_direct_digest;
  var digestAt = block + limit;

  // Hashes a Uint8Array of `length` bytes (at most `limit`) into a new Buffer.
  function hashDirect(algorithm, message, length) {
    // A view of 0 bytes may be detached or out of its buffer's bounds, where set() throws.
    if (length > 0) typedArraySet.call(layer.bytes(), message, block);
    return layer.bufferFromMemory(digestAt, digest(algorithm, length));
  }

  ALGORITHMS.forEach(function (name, algorithm) {
    var viaAddon = exports[name];
    var direct = function (message) {
      if (new.target === undefined && typedArrayTag.call(message) === 'Uint8Array') {
        var length = typedArrayByteLength.call(message);
        if (length <= limit) return hashDirect(algorithm, message, length);
      }
      return new.target === undefined ? viaAddon.call(this, message) : reflectConstruct(viaAddon, [message], new.target);
    };
    defineProperty(direct, 'name', { value: viaAddon.name });
    defineProperty(direct, 'length', { value: viaAddon.length });
    exports[name] = direct;
  });
  return exports;
}

module.exports = { addDirectPath };
