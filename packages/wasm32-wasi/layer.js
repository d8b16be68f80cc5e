'use strict';
// A thin layer over emnapi's Node-API imports that makes them behave as Node's own do for this
// module. emnapi (pinned to one exact version in package.json: the layer reads its context's
// handle and environment stores) gets these wrong or slow:
// - an exception thrown inside an import (a revoked Proxy, an out-of-bounds DataView, a Proxy
//   trap) escapes through the module's wasm frames, which never restore the C stack pointer, so
//   later calls corrupt the module's memory: every import is guarded here, and an exception
//   becomes the pending exception with status napi_pending_exception, as in Node;
// - napi_get_buffer_info on a typed array gives its element count, not its bytes, and for every
//   view copies the whole backing ArrayBuffer (a Buffer from Node's pool: 8 KiB) into wasm memory
//   and keeps it there, after a try/catch "is it shared" test; here only the view's bytes are
//   copied, into scratch memory that is given back when the callback that asked returns. The
//   module asks it only for small arguments (keys, salts); a message to hash it reads through its
//   own import, copy_view_bytes, a piece at a time;
// - napi_get_value_string_utf8 pairs a lone surrogate with the next code unit; here a lone
//   surrogate is U+FFFD, and the text is never cut inside a character, as V8 writes it;
// - napi_is_buffer, napi_is_typedarray and napi_is_array run the value's JavaScript (instanceof
//   Buffer, Array.isArray), which throws for a revoked Proxy; Node's read only the value's kind,
//   which is what they do here (a Proxy is never an array to Node-API).
// - napi_get_cb_info, napi_typeof and napi_create_buffer_copy, which every call of the module makes, make a
//   DataView of the whole memory each time, and the copy makes its Buffer through an ArrayBuffer
//   it first registers for a copy in wasm memory; here they write through one cached view, and
//   the Buffer is made directly (with a fresh ArrayBuffer of its own, as Node's is).
// - the environment's queue of finalizers is an array searched on each entry and shifted on each
//   exit, and the context's stores shift their lists of free ids: with many objects dropped at
//   once (a million hashers in a loop) that is quadratic, minutes instead of seconds. Here the
//   queue is a Set, and a store takes the id freed last.
// napi_get_typedarray_info is asked only for lengths (data null), which emnapi gives right.

const NAPI_OK = 0;
const NAPI_INVALID_ARG = 1;
const NAPI_OBJECT_EXPECTED = 2;
const NAPI_STRING_EXPECTED = 3;
const NAPI_PENDING_EXCEPTION = 10;
const NAPI_CANNOT_RUN_JS = 23;

const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
// The views' own slots, read without consulting anything a caller could override.
const typedArrayTag = getter(typedArrayPrototype, Symbol.toStringTag);
const typedArrayBuffer = getter(typedArrayPrototype, 'buffer');
const typedArrayByteOffset = getter(typedArrayPrototype, 'byteOffset');
const typedArrayByteLength = getter(typedArrayPrototype, 'byteLength');
const dataViewBuffer = getter(DataView.prototype, 'buffer');
const dataViewByteOffset = getter(DataView.prototype, 'byteOffset');
const dataViewByteLength = getter(DataView.prototype, 'byteLength');
const { isView } = ArrayBuffer;
const { isProxy } = require('node:util').types;

// A DataView's byteLength getter throws where its memory is gone (a detached ArrayBuffer, a
// resizable one shrunk below it), which a typed array's reports as 0; so does Node.
function dataViewLength(view) {
  try {
    return dataViewByteLength.call(view);
  } catch {
    return 0;
  }
}
const encoder = new TextEncoder();

// Scratch memory for the copies of views: one block of wasm memory used as a stack, each
// callback's copies above the mark taken when it was entered. A copy too large for the block gets
// a malloc of its own, freed at the same moment.
const SCRATCH_BYTES = 64 * 1024;

class OutOfWasmMemory extends Error {}

function outOfMemoryError(bytes) {
  const error = new RangeError(`blakekit (WebAssembly): ${bytes} bytes do not fit in the ` +
    "module's memory (at most 2 GiB in all); hash a large input in pieces, or use the native addon");
  error.code = 'BLAKEKIT_WASM_OUT_OF_MEMORY';
  return error;
}

// The environment's finalizer queue as a Set, in the order entries came (NodeEnv's methods with
// the array's indexOf, splice and shift replaced).
function queueFinalizersInASet(envObject) {
  const pending = new Set();
  envObject.enqueueFinalizer = function enqueueFinalizer(finalizer) {
    pending.add(finalizer);
    if (!this.finalizationScheduled && !this.destructing) {
      this.finalizationScheduled = true;
      this.ref();
      setImmediate(() => {
        this.finalizationScheduled = false;
        this.unref();
        this.drainFinalizerQueue();
      });
    }
  };
  envObject.dequeueFinalizer = function dequeueFinalizer(finalizer) {
    pending.delete(finalizer);
  };
  envObject.drainFinalizerQueue = function drainFinalizerQueue() {
    for (const finalizer of pending) {
      pending.delete(finalizer);
      finalizer.finalize();
    }
  };
}

// A store's add() with the free id taken from the end of its list (Store.add shifts it).
function takeFreeIdsFromTheEnd(store) {
  store.add = function add(value) {
    let id;
    if (this._freeList.length) {
      id = this._freeList.pop();
    } else {
      id = this._size;
      this._size++;
      const capacity = this._values.length;
      if (id >= capacity) this._values.length = capacity + (capacity >> 1) + 16;
    }
    value.id = id;
    this._values[id] = value;
  };
}

// Makes the layer for one instance; `context` is the emnapi context the instance is made with.
// bind(exports) is called once the instance exists (its memory and malloc); the callback
// boundaries come from the context's scope stack, each callback of the module running in one.
function createLayer(context) {
  // A named function (every one the module makes) then comes straight from emnapi's wrapper, given
  // its name as a property, rather than through a `new Function` shim that calls the wrapper with
  // apply(this, arguments): one call frame less on every call of the module.
  context.feature.supportNewFunction = false;
  for (const store of [context.envStore, context.refStore, context.deferredStore]) takeFreeIdsFromTheEnd(store);
  const { createEnv } = context;
  context.createEnv = function createEnvWithQueue(...args) {
    const envObject = createEnv.apply(this, args);
    queueFinalizersInASet(envObject);
    return envObject;
  };
  let memory = null;
  let malloc = null;
  let free = null;
  let heap = null;
  let heapView = null;
  let scratchBase = 0;
  let scratchTop = 0;
  const marks = [];
  const ownBlocks = [];

  // The module's memory as bytes. A memory that grew has a new ArrayBuffer and the old one is
  // detached, which empties the views of it: checked that way, as reading memory.buffer on each
  // call costs more than the rest of a small call's import.
  function bytes() {
    if (heap.length === 0) {
      heap = new Uint8Array(memory.buffer);
      heapView = new DataView(memory.buffer);
    }
    return heap;
  }

  function view() {
    bytes();
    return heapView;
  }

  // Room for `size` bytes of a copy, aligned to 16, in the scratch block or a block of its own.
  function reserve(size) {
    const start = (scratchTop + 15) & ~15;
    if (start + size <= scratchBase + SCRATCH_BYTES) {
      scratchTop = start + size;
      return start;
    }
    const block = malloc(size) >>> 0;
    if (block === 0) throw new OutOfWasmMemory();
    ownBlocks.push(block);
    return block;
  }

  function enterCallback() {
    marks.push(scratchTop, ownBlocks.length);
  }

  function leaveCallback() {
    if (marks.length === 0) return;
    const blocks = marks.pop();
    scratchTop = marks.pop();
    while (ownBlocks.length > blocks) free(ownBlocks.pop());
  }

  function envOf(env) {
    return context.envStore.get(env);
  }

  function pend(env, error) {
    const envObject = env ? envOf(env) : undefined;
    if (!envObject) throw error;
    envObject.tryCatch.setError(error);
    return envObject.setLastError(NAPI_PENDING_EXCEPTION);
  }

  // The length in bytes of an ArrayBuffer view whose typed array kind is `tag` (undefined for a
  // DataView), read from its internal slots: no getter of its own runs.
  function viewLength(view, tag) {
    return tag !== undefined ? typedArrayByteLength.call(view) : dataViewLength(view);
  }

  // `count` bytes of an ArrayBuffer view from byte `offset` on, as a Uint8Array: the view itself
  // when it is a Uint8Array taken whole.
  function viewBytes(view, tag, offset, count, byteLength) {
    if (tag === 'Uint8Array' && offset === 0 && count === byteLength) return view;
    return tag !== undefined
      ? new Uint8Array(typedArrayBuffer.call(view), typedArrayByteOffset.call(view) + offset, count)
      : new Uint8Array(dataViewBuffer.call(view), dataViewByteOffset.call(view) + offset, count);
  }

  // The ArrayBuffer view behind a handle, its typed array kind (undefined for a DataView) and its
  // length in bytes; null for any other value.
  function viewAt(value) {
    const object = context.handleStore.get(value).value;
    if (!isView(object)) return null;
    const tag = typedArrayTag.call(object);
    return { object, tag, byteLength: viewLength(object, tag) };
  }

  // Node's napi_get_buffer_info (20.12 and later): any ArrayBuffer view, its length in bytes.
  function napi_get_buffer_info(env, value, data, length) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    const found = value ? viewAt(value) : null;
    if (found === null) return envObject.setLastError(NAPI_INVALID_ARG);
    const { object, tag, byteLength } = found;
    let address = 0;
    if (data && byteLength > 0) {
      const source = viewBytes(object, tag, 0, byteLength, byteLength);
      try {
        address = reserve(byteLength);
      } catch (error) {
        if (error instanceof OutOfWasmMemory) return pend(env, outOfMemoryError(byteLength));
        throw error;
      }
      bytes().set(source, address);
    }
    if (data) view().setUint32(data >>> 0, address, true);
    if (length) view().setUint32(length >>> 0, byteLength, true);
    return envObject.clearLastError();
  }

  // The module's own import (src/frame/convert.cc): up to `capacity` bytes of an ArrayBuffer
  // view from byte `offset` on, copied to `dest`, and the view's byte length written to
  // `lengthOut` as a double. The module hashes a view in pieces through it, each copied into the
  // same block of its memory. Not a view: napi_invalid_arg, as napi_get_buffer_info.
  function copy_view_bytes(env, value, offset, dest, capacity, lengthOut) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    const found = value ? viewAt(value) : null;
    if (found === null) return envObject.setLastError(NAPI_INVALID_ARG);
    const { object, tag, byteLength } = found;
    if (offset > byteLength) return envObject.setLastError(NAPI_INVALID_ARG);
    const count = Math.min(capacity >>> 0, byteLength - offset);
    if (count > 0) bytes().set(viewBytes(object, tag, offset, count, byteLength), dest >>> 0);
    if (lengthOut) view().setFloat64(lengthOut >>> 0, byteLength, true);
    return envObject.clearLastError();
  }

  function napi_get_value_string_utf8(env, value, buf, bufSize, result) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    if (!value) return envObject.setLastError(NAPI_INVALID_ARG);
    const text = context.handleStore.get(value).value;
    if (typeof text !== 'string') return envObject.setLastError(NAPI_STRING_EXPECTED);
    buf >>>= 0;
    bufSize >>>= 0;
    result >>>= 0;
    if (!buf) {
      if (!result) return envObject.setLastError(NAPI_INVALID_ARG);
      view().setUint32(result, Buffer.byteLength(text, 'utf8'), true);
    } else if (bufSize !== 0) {
      const target = bytes();
      const { written } = encoder.encodeInto(text, target.subarray(buf, buf + bufSize - 1));
      target[buf + written] = 0;
      if (result) view().setUint32(result, written, true);
    } else if (result) {
      view().setUint32(result, 0, true);
    }
    return envObject.clearLastError();
  }

  function napi_get_cb_info(env, cbinfo, argc, argv, thisArg, data) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    if (!cbinfo) return envObject.setLastError(NAPI_INVALID_ARG);
    const info = context.scopeStore.get(cbinfo).callbackInfo;
    const memoryView = view();
    argc >>>= 0;
    argv >>>= 0;
    const { args } = info;
    if (argv) {
      if (!argc) return envObject.setLastError(NAPI_INVALID_ARG);
      const wanted = memoryView.getUint32(argc, true);
      const given = Math.min(wanted, args.length);
      let i = 0;
      for (; i < given; i++) memoryView.setUint32(argv + i * 4, envObject.ensureHandleId(args[i]), true);
      // Handle 1 is undefined.
      for (; i < wanted; i++) memoryView.setUint32(argv + i * 4, 1, true);
    }
    if (argc) memoryView.setUint32(argc, args.length, true);
    if (thisArg) memoryView.setUint32(thisArg >>> 0, envObject.ensureHandleId(info.thiz), true);
    if (data) memoryView.setUint32(data >>> 0, info.data, true);
    return envObject.clearLastError();
  }

  // A new Buffer of its own holding `length` bytes of the module's memory from `address` on.
  function bufferFromMemory(address, length) {
    const buffer = Buffer.alloc(length);
    const source = bytes();
    // A digest (64 bytes at most) by hand: cheaper than the view of memory a set() would need.
    if (length <= 64) for (let i = 0; i < length; i++) buffer[i] = source[address + i];
    else buffer.set(source.subarray(address, address + length));
    return buffer;
  }

  function createBufferCopy(original) {
    return function napi_create_buffer_copy(env, length, data, resultData, result) {
      // The new Buffer's address in wasm memory: only emnapi's own copy has one.
      if (resultData) return original(env, length, data, resultData, result);
      if (!env) return NAPI_INVALID_ARG;
      const envObject = envOf(env);
      if (!envObject.tryCatch.isEmpty()) return envObject.setLastError(NAPI_PENDING_EXCEPTION);
      if (!result) return envObject.setLastError(NAPI_INVALID_ARG);
      const buffer = bufferFromMemory(data >>> 0, length >>> 0);
      view().setUint32(result >>> 0, context.addToCurrentScope(buffer).id, true);
      return envObject.clearLastError();
    };
  }

  // napi_valuetype by the value's typeof; an object may be one of emnapi's externals.
  function napi_typeof(env, value, result) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    if (!value || !result) return envObject.setLastError(NAPI_INVALID_ARG);
    const handle = context.handleStore.get(value);
    const jsValue = handle.value;
    let type;
    switch (typeof jsValue) {
      case 'undefined': type = 0; break;
      case 'boolean': type = 2; break;
      case 'number': type = 3; break;
      case 'string': type = 4; break;
      case 'symbol': type = 5; break;
      case 'function': type = 7; break;
      case 'bigint': type = 9; break;
      default: type = jsValue === null ? 1 : handle.isExternal() ? 8 : 6;
    }
    view().setInt32(result >>> 0, type, true);
    return envObject.clearLastError();
  }

  // emnapi's count of external memory, the total written through the cached view: emnapi makes a
  // DataView of the whole memory on each call, which every hasher pays when it is made and freed.
  function napi_adjust_external_memory(env, change, adjusted) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    if (!adjusted) return envObject.setLastError(NAPI_INVALID_ARG);
    const total = context.adjustAmountOfExternalAllocatedMemory(change);
    view().setBigInt64(adjusted >>> 0, BigInt(total), true);
    return envObject.clearLastError();
  }

  // emnapi's napi_type_tag_object, with the tag's 16 bytes taken in one copy (emnapi makes a view
  // of the whole memory, a zeroed array and a copy for each hasher). The tag is kept, as there,
  // as the words of its bytes in the host's order, which napi_check_object_type_tag compares.
  function napi_type_tag_object(env, object, typeTag) {
    if (!env) return NAPI_INVALID_ARG;
    const envObject = envOf(env);
    envObject.checkGCAccess();
    if (!envObject.tryCatch.isEmpty()) return envObject.setLastError(NAPI_PENDING_EXCEPTION);
    if (!envObject.canCallIntoJs()) {
      return envObject.setLastError(envObject.moduleApiVersion >= 10 ? NAPI_CANNOT_RUN_JS : NAPI_PENDING_EXCEPTION);
    }
    envObject.clearLastError();
    if (!object) return envObject.setLastError(NAPI_INVALID_ARG);
    const handle = context.handleStore.get(object);
    if (!(handle.isObject() || handle.isFunction())) return envObject.setLastError(NAPI_OBJECT_EXPECTED);
    typeTag >>>= 0;
    if (!typeTag) return envObject.setLastError(NAPI_INVALID_ARG);
    const binding = envObject.getObjectBinding(handle.value);
    if (binding.tag !== null) return envObject.setLastError(NAPI_INVALID_ARG);
    binding.tag = new Uint32Array(bytes().slice(typeTag, typeTag + 16).buffer);
    return envObject.getReturnStatus();
  }

  // The three kind checks: (env, value, result) with a bool written to result.
  function kindCheck(isKind) {
    return function napiKindCheck(env, value, result) {
      if (!env) return NAPI_INVALID_ARG;
      const envObject = envOf(env);
      if (!value || !result) return envObject.setLastError(NAPI_INVALID_ARG);
      bytes()[result >>> 0] = isKind(context.handleStore.get(value).value) ? 1 : 0;
      return envObject.clearLastError();
    };
  }

  const replacements = {
    napi_get_buffer_info,
    napi_get_value_string_utf8,
    napi_get_cb_info,
    napi_typeof,
    napi_adjust_external_memory,
    napi_type_tag_object,
    // Node 20.12 and later: a Buffer is any ArrayBuffer view.
    napi_is_buffer: kindCheck(isView),
    napi_is_typedarray: kindCheck((value) => typedArrayTag.call(value) !== undefined),
    napi_is_array: kindCheck((value) => !isProxy(value) && Array.isArray(value)),
  };

  // A wrapper per arity (every Node-API function takes at most eight arguments, and emnapi's
  // declare their count): each import is called several times by every call of the module, and a
  // plain call costs less than spreading `arguments`.
  function guarded(fn) {
    switch (fn.length) {
      case 1: return function guardedImport(env) {
        try { return fn(env); } catch (error) { return pend(env, error); }
      };
      case 2: return function guardedImport(env, a) {
        try { return fn(env, a); } catch (error) { return pend(env, error); }
      };
      case 3: return function guardedImport(env, a, b) {
        try { return fn(env, a, b); } catch (error) { return pend(env, error); }
      };
      case 4: return function guardedImport(env, a, b, c) {
        try { return fn(env, a, b, c); } catch (error) { return pend(env, error); }
      };
      case 5: return function guardedImport(env, a, b, c, d) {
        try { return fn(env, a, b, c, d); } catch (error) { return pend(env, error); }
      };
      case 6: return function guardedImport(env, a, b, c, d, e) {
        try { return fn(env, a, b, c, d, e); } catch (error) { return pend(env, error); }
      };
      default: return function guardedImport(env) {
        try {
          return fn.apply(undefined, arguments);
        } catch (error) {
          return pend(env, error);
        }
      };
    }
  }

  // The import object with every Node-API import guarded and the faulty ones replaced, and the
  // module's own imports.
  function wrapImports(importObject) {
    const napi = {};
    const made = { napi_create_buffer_copy: createBufferCopy };
    for (const [name, fn] of Object.entries(importObject.napi)) {
      napi[name] = guarded(replacements[name] ?? (made[name] ? made[name](fn) : fn));
    }
    return { ...importObject, napi, blakekit: { copy_view_bytes: guarded(copy_view_bytes) } };
  }

  function bind(exports) {
    memory = exports.memory;
    malloc = exports.malloc;
    free = exports.free;
    heap = new Uint8Array(memory.buffer);
    heapView = new DataView(memory.buffer);
    scratchBase = malloc(SCRATCH_BYTES) >>> 0;
    if (scratchBase === 0) throw outOfMemoryError(SCRATCH_BYTES);
    scratchTop = scratchBase;
    // Each callback of the module runs inside a scope that the context opens and closes around it
    // (also when it throws): its copies live until then.
    const { openScope, closeScope } = context;
    context.openScope = function openScopeWithScratch(envObject) {
      const scope = openScope.call(this, envObject);
      enterCallback();
      return scope;
    };
    context.closeScope = function closeScopeWithScratch(envObject, scope) {
      leaveCallback();
      return closeScope.call(this, envObject, scope);
    };
  }

  return { wrapImports, bind, bytes, bufferFromMemory, NAPI_OK };
}

module.exports = { createLayer };
