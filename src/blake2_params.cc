// The parameter-object classes Blake2BParam, Blake2SParam, Blake2BpParam and Blake2SpParam: a
// constructor with the defaults and one setter per field. Every setter converts its argument,
// checks the field's limit before writing anything, stores, and returns undefined.
#include "blake2_params.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "frame/convert.h"
#include "frame/registry.h"

namespace blakekit {
namespace {

// Appends the number straight after `what`, which brings its own separator: "Bad key length: " and
// 65 give "Bad key length: 65". The largest 64-bit value has 20 digits, so the conversion always
// fits in 24 characters. It writes no terminating zero, hence the view with an explicit length.
AddonError badLength(std::string_view what, std::uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return addonError(ErrorStatus::InvalidArg, joinText(what, std::string_view(digits, end - digits)));
}

// A byte field takes a new value: cleared over its whole size first, so a shorter value never
// leaves bytes of an earlier one behind.
template <std::size_t FieldBytes>
void storeBytes(std::uint8_t (&field)[FieldBytes], ByteSpan bytes) {
  std::fill(std::begin(field), std::end(field), std::uint8_t{0});
  // The copy has no bound of its own, so a caller must first refuse any value longer than the
  // field.
  std::copy(bytes.begin(), bytes.end(), field);
}

// ---- setters of the four classes --------------------------------------------------------------

template <class Param>
Result<napi_value> setKey(CallFrame<1>& frame, Param& param) {
  auto buffer = readByteBuffer(frame.env, frame.args[0]);
  if (!buffer) return std::move(buffer).error();
  ByteSpan key = buffer.value().bytes();
  // The limit is the variant's largest key, not the field's size: in the sequential records the
  // field is a whole block and would let longer keys through.
  if (key.size() > Param::kMaxKeyLength) return badLength("Bad key length: ", key.size());
  storeBytes(param.key, key);
  // An empty buffer passes the check and sets the length to 0, so keyBytes() is empty again after
  // an earlier key.
  param.key_length = static_cast<std::uint8_t>(key.size());
  return makeUndefinedResult(frame.env);
}

template <class Param>
Result<napi_value> setHashLength(CallFrame<1>& frame, Param& param) {
  auto length = readUint32(frame.env, frame.args[0]);
  if (!length) return std::move(length).error();
  // 0 is refused here, while setInnerHashLength accepts it, 0 being that field's default. The
  // upper limit, 64 or 32 depending on the variant, also keeps the narrowing below from losing
  // bits.
  if (length.value() == 0 || length.value() > Param::kMaxHashLength) {
    return badLength("Bad hash length: ", length.value());
  }
  param.hash_length = static_cast<std::uint8_t>(length.value());
  return makeUndefinedResult(frame.env);
}

template <class Param>
Result<napi_value> setSalt(CallFrame<1>& frame, Param& param) {
  auto buffer = readByteBuffer(frame.env, frame.args[0]);
  if (!buffer) return std::move(buffer).error();
  ByteSpan salt = buffer.value().bytes();
  if (salt.size() > Param::kMaxSaltLength) return badLength("Bad salt length: ", salt.size());
  // No length is kept for a salt, so a short one counts as padded: in BLAKE2b's 16-byte field, 3
  // bytes give the same record as those 3 followed by 13 zeros.
  storeBytes(param.salt, salt);
  return makeUndefinedResult(frame.env);
}

template <class Param>
Result<napi_value> setPersonal(CallFrame<1>& frame, Param& param) {
  auto buffer = readByteBuffer(frame.env, frame.args[0]);
  if (!buffer) return std::move(buffer).error();
  ByteSpan personal = buffer.value().bytes();
  if (personal.size() > Param::kMaxPersonalLength) {
    return badLength("Bad personalization length: ", personal.size());
  }
  storeBytes(param.personal, personal);
  return makeUndefinedResult(frame.env);
}

template <class Param>
Result<napi_value> setInnerHashLength(CallFrame<1>& frame, Param& param) {
  auto length = readUint32(frame.env, frame.args[0]);
  if (!length) return std::move(length).error();
  if (length.value() > Param::kMaxHashLength) {
    return badLength("Bad inner hash length: ", length.value());
  }
  param.inner_hash_length = static_cast<std::uint8_t>(length.value());
  return makeUndefinedResult(frame.env);
}

// The 8-bit tree fields take the low 8 bits of any unsigned 32-bit value.
template <class Param, auto Field>
Result<napi_value> setTreeByte(CallFrame<1>& frame, Param& param) {
  auto value = readUint32(frame.env, frame.args[0]);
  if (!value) return std::move(value).error();
  // Larger values wrap instead of failing: 255 is kept, 256 becomes 0 and 257 becomes 1. Field is
  // a member pointer, so fanout, max_depth and node_depth share this body.
  param.*Field = static_cast<std::uint8_t>(value.value() & 0xFF);
  return makeUndefinedResult(frame.env);
}

template <class Param>
Result<napi_value> setMaxLeafLength(CallFrame<1>& frame, Param& param) {
  auto value = readUint32(frame.env, frame.args[0]);
  if (!value) return std::move(value).error();
  param.max_leaf_length = value.value();
  return makeUndefinedResult(frame.env);
}

// ---- registration ------------------------------------------------------------------------------

template <class Param>
void registerSequentialParam(const char* native_name, const char* js_name) {
  registerClass(native_name, js_name);
  registerClass(
      native_name, js_name,
      {constructorMember(constructorCallback<Param>),
       methodMember("fanout", methodCallback<Param, 1, setTreeByte<Param, &Param::fanout>>),
       methodMember("hashLength", methodCallback<Param, 1, setHashLength<Param>>),
       methodMember("innerHashLength", methodCallback<Param, 1, setInnerHashLength<Param>>),
       methodMember("key", methodCallback<Param, 1, setKey<Param>>),
       methodMember("maxDepth", methodCallback<Param, 1, setTreeByte<Param, &Param::max_depth>>),
       methodMember("maxLeafLength", methodCallback<Param, 1, setMaxLeafLength<Param>>),
       methodMember("nodeDepth", methodCallback<Param, 1, setTreeByte<Param, &Param::node_depth>>),
       methodMember("personal", methodCallback<Param, 1, setPersonal<Param>>),
       methodMember("salt", methodCallback<Param, 1, setSalt<Param>>)});
}

// A parallel record has no salt, personalization or tree members, so the setters for those would
// not compile for it; setHashLength and setKey use only what both kinds of record have.
template <class Param>
void registerParallelParam(const char* native_name, const char* js_name) {
  registerClass(native_name, js_name);
  registerClass(native_name, js_name,
                {constructorMember(constructorCallback<Param>),
                 methodMember("hashLength", methodCallback<Param, 1, setHashLength<Param>>),
                 methodMember("key", methodCallback<Param, 1, setKey<Param>>)});
}

// Defining this object is what hands over the four registrations; nothing here calls the lambda by
// name. Each native name equals the one in the record's kNativeClass.
const ExportRegistration kRegistration = [] {
  registerSequentialParam<Blake2bParam>("Blake2bParam", "Blake2BParam");
  registerSequentialParam<Blake2sParam>("Blake2sParam", "Blake2SParam");
  registerParallelParam<Blake2bpParam>("Blake2bpParam", "Blake2BpParam");
  registerParallelParam<Blake2spParam>("Blake2spParam", "Blake2SpParam");
};

// Copies a sequential record's values into a block, field by field because names and order differ
// between the two. The block carries just the key's length, so whoever starts a hash from it must
// take the key itself from keyBytes(). last_node has no place in the block either.
template <class Block, class Param>
Block paramBlockOf(const Param& param) {
  Block block;
  block.digest_length = param.hash_length;
  block.key_length = param.key_length;
  block.fanout = param.fanout;
  block.depth = param.max_depth;
  blake2::setLeafLength(block, param.max_leaf_length);
  blake2::setNodeOffset(block, param.node_offset);
  block.node_depth = param.node_depth;
  block.inner_length = param.inner_hash_length;
  // The block's field sets the number of bytes, so the record's array must be at least as long.
  // Unused bytes go along as the zeros storeBytes left.
  std::memcpy(block.salt, param.salt, sizeof block.salt);
  std::memcpy(block.personal, param.personal, sizeof block.personal);
  return block;
}

}  // namespace

// The parallel records need no such overload: the tree modes build their nodes' blocks themselves,
// from the digest length and key length.
blake2::Blake2bParamBlock toParamBlock(const Blake2bParam& param) {
  return paramBlockOf<blake2::Blake2bParamBlock>(param);
}

blake2::Blake2sParamBlock toParamBlock(const Blake2sParam& param) {
  return paramBlockOf<blake2::Blake2sParamBlock>(param);
}

}  // namespace blakekit
