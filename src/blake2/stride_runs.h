// Internal to src/blake2: what the tree modes' lane kernels take: the strides one call absorbs, and
// the leaves' last blocks at finalisation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blakekit::blake2::detail {

// Consecutive strides in two runs, absorbed in this order: head_count strides from `head`, then
// body_count from `body`. An update that completes a stride in the state's buffer passes that as
// the head and the caller's bytes as the body, so that one call takes both and a lane kernel
// loads and stores the leaves' chains once per update rather than once per run.
struct StrideRuns {
  const std::uint8_t* head = nullptr;
  std::size_t head_count = 0;
  const std::uint8_t* body = nullptr;
  std::size_t body_count = 0;

  std::size_t count() const noexcept { return head_count + body_count; }
};

// Calls visit(stride) for every stride of `runs`, in order. One loop with one call of visit, so
// that a kernel's body is inlined once.
template <std::size_t kStrideBytes, typename Visit>
[[gnu::always_inline]] inline void forEachStride(const StrideRuns& runs, Visit&& visit) {
  const std::size_t count = runs.count();
  for (std::size_t k = 0; k < count; ++k) {
    visit(k < runs.head_count ? runs.head + k * kStrideBytes
                              : runs.body + (k - runs.head_count) * kStrideBytes);
  }
}

// One block for each leaf of a tree, each with its own counter and flags: the finalisation, where
// the leaves' last blocks differ in length and only the last leaf is the last node. block[i] must
// point at a whole block even where take[i] is 0; that leaf then keeps its chain as it was.
template <typename Word, std::size_t kLeaves>
struct LeafBlocks {
  const std::uint8_t* block[kLeaves];
  Word t0[kLeaves], t1[kLeaves], f0[kLeaves], f1[kLeaves];
  Word take[kLeaves];  // all ones: the leaf compresses its block; 0: it keeps its chain
};

}  // namespace blakekit::blake2::detail
