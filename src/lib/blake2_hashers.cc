// The incremental BLAKE2 hashers Blake2BHasher, Blake2BpHasher, Blake2SHasher and Blake2SpHasher:
// one running BLAKE2 state each, made with the defaults (new) or from a parameter object
// (withParams), fed by update and read by digest and digestBuffer.
#include "blake2/blake2.h"
#include "blake2_params.h"
#include "frame/registry.h"
#include "lib/hasher_members.h"

namespace blakekit {
namespace {

void initState(blake2::Blake2bState& state, const Blake2bParam& param) {
  blake2::init(state, toParamBlock(param), param.keyBytes(), param.last_node);
}
void initState(blake2::Blake2sState& state, const Blake2sParam& param) {
  blake2::init(state, toParamBlock(param), param.keyBytes(), param.last_node);
}
void initState(blake2::Blake2bpState& state, const Blake2bpParam& param) {
  blake2::init(state, param.hash_length, param.keyBytes());
}
void initState(blake2::Blake2spState& state, const Blake2spParam& param) {
  blake2::init(state, param.hash_length, param.keyBytes());
}

// The native object of a BLAKE2 hasher: the state alone, which also carries its digest length.
template <class Variant>
struct Blake2Hasher {
  static constexpr NativeClass kNativeClass = Variant::kNativeClass;
  static constexpr bool kIsBlake3 = false;
  using Param = typename Variant::Param;

  typename Variant::State state;

  Blake2Hasher() { blake2::init(state); }
  explicit Blake2Hasher(const Param& param) { initState(state, param); }

  bool absorb(ByteSpan bytes) {
    blake2::update(state, bytes);
    return true;
  }
  std::size_t digestLength() const { return blake2::digestLength(state); }
  void finish(std::span<std::uint8_t> out) const { blake2::finalize(state, out); }
};

struct Blake2bVariant {
  static constexpr NativeClass kNativeClass{"Blake2bHasher",
                                            {0xa1fdce5d1ca04b1bULL, 0xc773d5be239ebf54ULL}};
  using State = blake2::Blake2bState;
  using Param = Blake2bParam;
};
struct Blake2bpVariant {
  static constexpr NativeClass kNativeClass{"Blake2bpHasher",
                                            {0x08e0bf9da6a8134dULL, 0x14884435a4dd9c6bULL}};
  using State = blake2::Blake2bpState;
  using Param = Blake2bpParam;
};
struct Blake2sVariant {
  static constexpr NativeClass kNativeClass{"Blake2sHasher",
                                            {0xa23293cac0acf966ULL, 0x11c15576437ce752ULL}};
  using State = blake2::Blake2sState;
  using Param = Blake2sParam;
};
struct Blake2spVariant {
  static constexpr NativeClass kNativeClass{"Blake2spHasher",
                                            {0xa5d5f1297b6c9166ULL, 0x2f482f14d3fca56dULL}};
  using State = blake2::Blake2spState;
  using Param = Blake2spParam;
};

// withParams(param): a state from the parameter object's values at this moment, bound to a new
// instance of the receiver (the class or a subclass).
template <class Hasher>
Result<napi_value> withParams(CallFrame<1>& frame) {
  auto param = unwrapArgument<typename Hasher::Param>(frame.env, frame.args[0]);
  if (!param) return std::move(param).error();
  return constructFromFactory(frame, makeNative<Hasher>(*param.value()), "withParams");
}

template <class Variant>
void registerHasher(const char* js_name) {
  using Hasher = Blake2Hasher<Variant>;
  const char* native_name = Variant::kNativeClass.name.data();
  registerClass(native_name, js_name);
  registerClass(native_name, js_name,
                {constructorMember(constructorCallback<Hasher>),
                 methodMember("digest", methodCallback<Hasher, 1, digestMember<Hasher>>),
                 methodMember("digestBuffer", methodCallback<Hasher, 0, digestBufferMember<Hasher>>),
                 methodMember("update", methodCallback<Hasher, 1, updateMember<Hasher>>),
                 staticMember("withParams", functionCallback<1, withParams<Hasher>>)});
}

const ExportRegistration kRegistration = [] {
  registerHasher<Blake2bVariant>("Blake2BHasher");
  registerHasher<Blake2bpVariant>("Blake2BpHasher");
  registerHasher<Blake2sVariant>("Blake2SHasher");
  registerHasher<Blake2spVariant>("Blake2SpHasher");
};

}  // namespace
}  // namespace blakekit
