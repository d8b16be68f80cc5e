// libFuzzer target: the BLAKE2 facility (src/blake2) under fuzz-derived parameters, message and
// cuts, for all four variants.
//
// For each variant, at every kernel level this machine can run (dispatch.h's test hook):
// - the message fed whole, and fed in fuzz-chosen pieces, give the same digest;
// - the digest read out after each piece equals the digest of that prefix fed whole (finalize
//   leaves the stream as it was);
// - with the defaults (full length, no key, no other parameter) it equals the one-shot function;
// - everything equals what the portable level gives.
// Each piece and each digest lives in a heap block of exactly its size, so that ASan catches a read
// past a piece or a write past the digest length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "blake2/blake2.h"
#include "blake2/dispatch.h"

namespace {

using namespace blakekit::blake2;
namespace detail = blakekit::blake2::detail;
using detail::KernelLevel;
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

[[noreturn]] void fail(const char* what, const char* variant, KernelLevel level) {
  std::fprintf(stderr, "fuzz_blake2: %s (%s, kernel level %d)\n", what, variant,
               static_cast<int>(level));
  std::abort();
}

// A copy of `bytes` in a heap block of exactly its size (an empty span stays empty and null).
struct ExactCopy {
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t size = 0;
  explicit ExactCopy(ByteSpan bytes) : size(bytes.size()) {
    if (size != 0) {
      block.reset(new std::uint8_t[size]);
      std::memcpy(block.get(), bytes.data(), size);
    }
  }
  ByteSpan span() const { return {block.get(), size}; }
};

// Everything a case is made of, drawn once and shared by the four variants, each taking what fits.
struct Case {
  std::uint8_t digest_length;  // 1..64, folded into each variant's range
  Bytes key;                   // 0..64 bytes, cut to each variant's maximum
  bool tree_fields;            // sequential variants: fill the rest of the parameter block
  std::uint8_t fanout, depth, node_depth, inner_length;
  std::uint32_t leaf_length;
  std::uint64_t node_offset;
  Bytes salt, personal;  // 16 bytes each, cut to the variant's field
  bool last_node;
  std::vector<std::size_t> cuts;  // sorted offsets into the message
  Bytes message;
};

Case drawCase(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Case c;
  c.digest_length = in.ConsumeIntegralInRange<std::uint8_t>(1, 64);
  c.key = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  c.tree_fields = in.ConsumeBool();
  c.fanout = in.ConsumeIntegral<std::uint8_t>();
  c.depth = in.ConsumeIntegral<std::uint8_t>();
  c.node_depth = in.ConsumeIntegral<std::uint8_t>();
  c.inner_length = in.ConsumeIntegral<std::uint8_t>();
  c.leaf_length = in.ConsumeIntegral<std::uint32_t>();
  c.node_offset = in.ConsumeIntegral<std::uint64_t>();
  c.salt = in.ConsumeBytes<std::uint8_t>(16);
  c.personal = in.ConsumeBytes<std::uint8_t>(16);
  c.salt.resize(16);
  c.personal.resize(16);
  c.last_node = in.ConsumeBool();
  std::vector<std::uint16_t> raw_cuts(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (std::uint16_t& cut : raw_cuts) cut = in.ConsumeIntegral<std::uint16_t>();
  // Short inputs still reach the tree modes' strides: the rest of the input, up to 8 times over.
  const unsigned repeat = in.ConsumeIntegralInRange<unsigned>(1, 8);
  const Bytes tail = in.ConsumeRemainingBytes<std::uint8_t>();
  for (unsigned i = 0; i < repeat; ++i) c.message.insert(c.message.end(), tail.begin(), tail.end());
  for (std::uint16_t cut : raw_cuts) c.cuts.push_back(cut % (c.message.size() + 1));
  std::sort(c.cuts.begin(), c.cuts.end());
  return c;
}

template <class Block>
Block sequentialBlock(const Case& c, std::size_t out_bytes, std::size_t key_bytes) {
  Block block;
  block.digest_length = static_cast<std::uint8_t>(1 + (c.digest_length - 1) % out_bytes);
  block.key_length = static_cast<std::uint8_t>(std::min(c.key.size(), key_bytes));
  if (c.tree_fields) {
    block.fanout = c.fanout;
    block.depth = c.depth;
    setLeafLength(block, c.leaf_length);
    setNodeOffset(block, c.node_offset);
    block.node_depth = c.node_depth;
    block.inner_length = c.inner_length;
    std::memcpy(block.salt, c.salt.data(), sizeof block.salt);
    std::memcpy(block.personal, c.personal.data(), sizeof block.personal);
  }
  return block;
}

// The four variants behind one interface: start a state for the case, and the one-shot function.
struct Blake2b {
  using State = Blake2bState;
  static constexpr const char* kName = "blake2b";
  static constexpr std::size_t kOut = kBlake2bOutBytes;
  static bool defaults(const Case& c) {
    return c.digest_length % kOut == 0 && c.key.empty() && !c.tree_fields && !c.last_node;
  }
  static void start(State& state, const Case& c) {
    const auto block = sequentialBlock<Blake2bParamBlock>(c, kOut, kBlake2bKeyBytes);
    init(state, block, ByteSpan(c.key).first(block.key_length), c.last_node);
  }
  static void oneShot(ByteSpan m, std::span<std::uint8_t, kOut> out) { blake2b(m, out); }
};

struct Blake2s {
  using State = Blake2sState;
  static constexpr const char* kName = "blake2s";
  static constexpr std::size_t kOut = kBlake2sOutBytes;
  static bool defaults(const Case& c) {
    return c.digest_length % kOut == 0 && c.key.empty() && !c.tree_fields && !c.last_node;
  }
  static void start(State& state, const Case& c) {
    const auto block = sequentialBlock<Blake2sParamBlock>(c, kOut, kBlake2sKeyBytes);
    init(state, block, ByteSpan(c.key).first(block.key_length), c.last_node);
  }
  static void oneShot(ByteSpan m, std::span<std::uint8_t, kOut> out) { blake2s(m, out); }
};

struct Blake2bp {
  using State = Blake2bpState;
  static constexpr const char* kName = "blake2bp";
  static constexpr std::size_t kOut = kBlake2bOutBytes;
  static bool defaults(const Case& c) { return c.digest_length % kOut == 0 && c.key.empty(); }
  static void start(State& state, const Case& c) {
    init(state, static_cast<std::uint8_t>(1 + (c.digest_length - 1) % kOut),
         ByteSpan(c.key).first(std::min(c.key.size(), kBlake2bKeyBytes)));
  }
  static void oneShot(ByteSpan m, std::span<std::uint8_t, kOut> out) { blake2bp(m, out); }
};

struct Blake2sp {
  using State = Blake2spState;
  static constexpr const char* kName = "blake2sp";
  static constexpr std::size_t kOut = kBlake2sOutBytes;
  static bool defaults(const Case& c) { return c.digest_length % kOut == 0 && c.key.empty(); }
  static void start(State& state, const Case& c) {
    init(state, static_cast<std::uint8_t>(1 + (c.digest_length - 1) % kOut),
         ByteSpan(c.key).first(std::min(c.key.size(), kBlake2sKeyBytes)));
  }
  static void oneShot(ByteSpan m, std::span<std::uint8_t, kOut> out) { blake2sp(m, out); }
};

template <class V>
Bytes digestOf(const typename V::State& state) {
  const std::size_t length = digestLength(state);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[length]);
  finalize(state, std::span<std::uint8_t>(out.get(), length));
  return Bytes(out.get(), out.get() + length);
}

template <class V>
Bytes digestWhole(const Case& c, ByteSpan message) {
  typename V::State state;
  V::start(state, c);
  const ExactCopy copy(message);
  update(state, copy.span());
  return digestOf<V>(state);
}

// Everything the variant gives at the level in effect: the whole-message digest, the digest after
// each piece, the final digest of the pieces, and (with the defaults) the one-shot digest.
template <class V>
std::vector<Bytes> run(const Case& c, KernelLevel level) {
  const ByteSpan message(c.message);
  std::vector<Bytes> results;
  results.push_back(digestWhole<V>(c, message));

  typename V::State state;
  V::start(state, c);
  std::size_t at = 0;
  std::vector<std::size_t> ends = c.cuts;
  ends.push_back(message.size());
  for (std::size_t end : ends) {
    const ExactCopy piece(message.subspan(at, end - at));
    update(state, piece.span());
    at = end;
    Bytes so_far = digestOf<V>(state);
    if (so_far != digestWhole<V>(c, message.first(at))) {
      fail("digest after a piece differs from the prefix fed whole", V::kName, level);
    }
    results.push_back(std::move(so_far));
  }
  if (results.back() != results.front()) {
    fail("pieces differ from the whole message", V::kName, level);
  }

  if (V::defaults(c)) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[V::kOut]);
    const ExactCopy copy(message);
    V::oneShot(copy.span(), std::span<std::uint8_t, V::kOut>(out.get(), V::kOut));
    if (!std::equal(out.get(), out.get() + V::kOut, results.front().begin(),
                    results.front().end())) {
      fail("one-shot function differs from the stream", V::kName, level);
    }
  }
  return results;
}

constexpr KernelLevel kLevels[] = {KernelLevel::kPortable, KernelLevel::kSse41, KernelLevel::kAvx2,
                                   KernelLevel::kAvx512};

template <class V>
void checkVariant(const Case& c) {
  detail::forceKernelLevel(KernelLevel::kPortable);
  const std::vector<Bytes> portable = run<V>(c, KernelLevel::kPortable);
  for (KernelLevel level : kLevels) {
    if (level == KernelLevel::kPortable || level > detail::supportedKernelLevel()) continue;
    if (detail::forceKernelLevel(level) != level) fail("level not in effect", V::kName, level);
    if (run<V>(c, level) != portable) fail("kernel level differs from portable", V::kName, level);
  }
  detail::forceKernelLevel(KernelLevel::kAvx512);  // the default choice again
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Case c = drawCase(data, size);
  checkVariant<Blake2b>(c);
  checkVariant<Blake2s>(c);
  checkVariant<Blake2bp>(c);
  checkVariant<Blake2sp>(c);
  return 0;
}
