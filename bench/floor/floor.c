// The floor under blakekit's small calls: a Node-API addon that takes the same Node-API steps as
// blakekit's hashers and one-shot functions, and hashes nothing. bench/index.js times it beside
// blakekit, so a cell's distance from the floor is what blakekit spends beyond the host's own
// price for such a call.
//
// Exports:
//   defineBlock(name, blockBytes, digestBytes) -> a class whose instances own a zeroed native
//     block of blockBytes (the size of a blakekit hasher's native object), with
//       update(buffer)  -> this               (cb_info, unwrap, tag check, is_buffer, buffer_info)
//       digest()        -> 2*digestBytes hex  (cb_info, unwrap, tag check, a string from static text)
//       digestBuffer()  -> digestBytes Buffer (cb_info, unwrap, tag check, buffer copy)
//   oneshot32(buffer), oneshot64(buffer) -> a new 32 / 64-byte Buffer
//                                           (cb_info, is_buffer, buffer_info, buffer copy)
//   externalMemory() -> the isolate's count of external memory, which blakekit's hashers add their
//     size to: the bench reads a hasher's native size from it instead of repeating it here.
//
// Errors only throw a plain message: the bench never passes anything but Buffers. The class table
// is process-wide and unlocked, because the bench defines its classes once, on the main thread.
#define NAPI_VERSION 8
#include <node_api.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxClasses = 16, kMaxDigestBytes = 64, kBlockAlignment = 64 };

typedef struct {
  size_t block_bytes;
  size_t digest_bytes;
  napi_type_tag tag;
} BlockClass;

static BlockClass classes[kMaxClasses];
static size_t class_count;

// What digest() returns: any text of the right length serves, since it is never read.
static const char kHex[2 * kMaxDigestBytes + 1] =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
static const uint8_t kZeros[kMaxDigestBytes];

static napi_value fail(napi_env env, const char* message) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) napi_throw_error(env, NULL, message);
  return NULL;
}

static size_t roundedUp(size_t bytes) {
  return (bytes + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

static void finalizeBlock(napi_env env, void* block, void* hint) {
  const BlockClass* cls = hint;
  int64_t total = 0;
  free(block);
  napi_adjust_external_memory(env, -(int64_t)cls->block_bytes, &total);
}

// new Block(): a zeroed, aligned block wrapped into the receiver, its size reported, the receiver
// tagged; blakekit's constructors do these steps in this order.
static napi_value construct(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  void* data = NULL;
  if (napi_get_cb_info(env, info, NULL, NULL, &self, &data) != napi_ok) return fail(env, "cb_info");
  const BlockClass* cls = data;
  size_t size = roundedUp(cls->block_bytes);
  void* block = aligned_alloc(kBlockAlignment, size);
  if (block == NULL) return fail(env, "out of memory");
  memset(block, 0, size);
  if (napi_wrap(env, self, block, finalizeBlock, data, NULL) != napi_ok) {
    free(block);
    return fail(env, "wrap");
  }
  int64_t total = 0;
  napi_adjust_external_memory(env, (int64_t)cls->block_bytes, &total);
  if (napi_type_tag_object(env, self, &cls->tag) != napi_ok) return fail(env, "type tag");
  return self;
}

// The receiver's block, as a blakekit method finds its native object: unwrap first, then the tag.
static void* unwrapBlock(napi_env env, napi_value self, const BlockClass* cls) {
  void* block = NULL;
  bool matches = false;
  if (napi_unwrap(env, self, &block) != napi_ok) return NULL;
  if (napi_check_object_type_tag(env, self, &cls->tag, &matches) != napi_ok || !matches) return NULL;
  return block;
}

static napi_value update(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = NULL;
  napi_value self = NULL;
  void* data = NULL;
  if (napi_get_cb_info(env, info, &argc, &arg, &self, &data) != napi_ok) return fail(env, "cb_info");
  if (unwrapBlock(env, self, data) == NULL) return fail(env, "not a block");
  bool is_buffer = false;
  if (napi_is_buffer(env, arg, &is_buffer) != napi_ok || !is_buffer) return fail(env, "not a Buffer");
  void* bytes = NULL;
  size_t length = 0;
  if (napi_get_buffer_info(env, arg, &bytes, &length) != napi_ok) return fail(env, "buffer_info");
  return self;
}

static napi_value digest(napi_env env, napi_callback_info info) {
  size_t argc = 1;  // blakekit's digest reads its format argument
  napi_value arg = NULL;
  napi_value self = NULL;
  void* data = NULL;
  if (napi_get_cb_info(env, info, &argc, &arg, &self, &data) != napi_ok) return fail(env, "cb_info");
  const BlockClass* cls = data;
  if (unwrapBlock(env, self, cls) == NULL) return fail(env, "not a block");
  napi_value text = NULL;
  if (napi_create_string_utf8(env, kHex, 2 * cls->digest_bytes, &text) != napi_ok) {
    return fail(env, "string");
  }
  return text;
}

static napi_value digestBuffer(napi_env env, napi_callback_info info) {
  napi_value self = NULL;
  void* data = NULL;
  if (napi_get_cb_info(env, info, NULL, NULL, &self, &data) != napi_ok) return fail(env, "cb_info");
  const BlockClass* cls = data;
  if (unwrapBlock(env, self, cls) == NULL) return fail(env, "not a block");
  napi_value result = NULL;
  void* copy = NULL;
  if (napi_create_buffer_copy(env, cls->digest_bytes, kZeros, &copy, &result) != napi_ok) {
    return fail(env, "buffer copy");
  }
  return result;
}

// oneshot32 / oneshot64: the function's data is the result length.
static napi_value oneshot(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = NULL;
  void* data = NULL;
  if (napi_get_cb_info(env, info, &argc, &arg, NULL, &data) != napi_ok) return fail(env, "cb_info");
  bool is_buffer = false;
  if (napi_is_buffer(env, arg, &is_buffer) != napi_ok || !is_buffer) return fail(env, "not a Buffer");
  void* bytes = NULL;
  size_t length = 0;
  if (napi_get_buffer_info(env, arg, &bytes, &length) != napi_ok) return fail(env, "buffer_info");
  napi_value result = NULL;
  void* copy = NULL;
  if (napi_create_buffer_copy(env, (size_t)(uintptr_t)data, kZeros, &copy, &result) != napi_ok) {
    return fail(env, "buffer copy");
  }
  return result;
}

static napi_value defineBlock(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value args[3] = {NULL, NULL, NULL};
  if (napi_get_cb_info(env, info, &argc, args, NULL, NULL) != napi_ok) return fail(env, "cb_info");
  char name[64];
  size_t name_length = 0;
  uint32_t block_bytes = 0;
  uint32_t digest_bytes = 0;
  if (napi_get_value_string_utf8(env, args[0], name, sizeof name, &name_length) != napi_ok ||
      napi_get_value_uint32(env, args[1], &block_bytes) != napi_ok ||
      napi_get_value_uint32(env, args[2], &digest_bytes) != napi_ok || block_bytes == 0 ||
      digest_bytes == 0 || digest_bytes > kMaxDigestBytes) {
    return fail(env, "defineBlock(name, blockBytes, digestBytes)");
  }
  if (class_count == kMaxClasses) return fail(env, "defineBlock: too many classes");
  BlockClass* cls = &classes[class_count];
  cls->block_bytes = block_bytes;
  cls->digest_bytes = digest_bytes;
  // A tag per class, as blakekit has one per native struct.
  cls->tag.lower = 0x6a09e667f3bcc908ULL ^ class_count;
  cls->tag.upper = 0xbb67ae8584caa73bULL;
  napi_property_descriptor methods[] = {
      {"update", NULL, update, NULL, NULL, NULL, napi_default_method, cls},
      {"digest", NULL, digest, NULL, NULL, NULL, napi_default_method, cls},
      {"digestBuffer", NULL, digestBuffer, NULL, NULL, NULL, napi_default_method, cls},
  };
  napi_value constructor = NULL;
  if (napi_define_class(env, name, name_length, construct, cls, sizeof methods / sizeof methods[0],
                        methods, &constructor) != napi_ok) {
    return fail(env, "define_class");
  }
  class_count++;
  return constructor;
}

static napi_value externalMemory(napi_env env, napi_callback_info info) {
  (void)info;
  int64_t total = 0;
  napi_value result = NULL;
  if (napi_adjust_external_memory(env, 0, &total) != napi_ok ||
      napi_create_int64(env, total, &result) != napi_ok) {
    return fail(env, "external memory");
  }
  return result;
}

NAPI_MODULE_INIT() {
  napi_property_descriptor exported[] = {
      {"defineBlock", NULL, defineBlock, NULL, NULL, NULL, napi_enumerable, NULL},
      {"oneshot32", NULL, oneshot, NULL, NULL, NULL, napi_enumerable, (void*)(uintptr_t)32},
      {"oneshot64", NULL, oneshot, NULL, NULL, NULL, napi_enumerable, (void*)(uintptr_t)64},
      {"externalMemory", NULL, externalMemory, NULL, NULL, NULL, napi_enumerable, NULL},
  };
  if (napi_define_properties(env, exports, sizeof exported / sizeof exported[0], exported) != napi_ok) {
    return NULL;
  }
  return exports;
}
