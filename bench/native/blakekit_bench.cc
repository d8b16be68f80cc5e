// Throughput of the layers under the addon, at the sizes bench/index.js uses: one-shot 16 MiB,
// 1 MiB, 64 KiB, 1 KiB and 32 B, 1 KiB updates over 1 MiB then one digest, and one 48-byte
// message (init, one update, finalize: the hashing inside a hasher's per-message cell).
//
// Benchmark names are <implementation>/<algorithm>/<mode>/<bytes>/real_time, with implementation
// one of facility (src/blake2), blake3 (the official C library) and libsodium, and mode oneshot,
// inc1k or message.
// bench/index.js --native reads them from --benchmark_format=json.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "blake2/blake2.h"
#include "blake3.h"
#if BLAKEKIT_BENCH_SODIUM
#include <sodium.h>
#endif

namespace {

namespace b2 = blakekit::blake2;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kChunk = 1024;
constexpr std::size_t kOneShotSizes[] = {16u << 20, 1u << 20, 64u << 10, 1024, 32};
constexpr std::size_t kIncrementalSize = 1u << 20;
constexpr std::size_t kMessageSize = 48;

// The same deterministic bytes for every benchmark.
const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(16u << 20);
    std::uint32_t x = 0x9e3779b9u;
    for (auto& b : v) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
  }();
  return bytes;
}

template <class Update>
void inChunks(Bytes in, Update update) {
  for (std::size_t off = 0; off < in.size(); off += kChunk)
    update(in.subspan(off, std::min(kChunk, in.size() - off)));
}

// BLAKE2 facility: one-shot functions and init/update/finalize.
template <std::size_t N, void (*F)(Bytes, std::span<std::uint8_t, N>)>
void facilityOneShot(Bytes in, std::uint8_t* out) {
  F(in, std::span<std::uint8_t, N>(out, N));
}

template <class State, std::size_t N>
void facilityIncremental(Bytes in, std::uint8_t* out) {
  State state;
  b2::init(state);
  inChunks(in, [&](Bytes piece) { b2::update(state, piece); });
  b2::finalize(state, std::span<std::uint8_t>(out, N));
}

// Official BLAKE3: one update of the whole input, or 1 KiB updates.
void blake3OneShot(Bytes in, std::uint8_t* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, in.data(), in.size());
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
}

void blake3Incremental(Bytes in, std::uint8_t* out) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  inChunks(in, [&](Bytes piece) { blake3_hasher_update(&hasher, piece.data(), piece.size()); });
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
}

#if BLAKEKIT_BENCH_SODIUM
void sodiumOneShot(Bytes in, std::uint8_t* out) {
  crypto_generichash(out, 64, in.data(), in.size(), nullptr, 0);
}

void sodiumIncremental(Bytes in, std::uint8_t* out) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  inChunks(in, [&](Bytes piece) { crypto_generichash_update(&state, piece.data(), piece.size()); });
  crypto_generichash_final(&state, out, 64);
}
#endif

using Fn = void (*)(Bytes, std::uint8_t*);
struct Impl {
  const char* name;  // implementation/algorithm
  Fn oneshot;
  Fn incremental;
};

const Impl kImpls[] = {
    {"facility/blake2b", facilityOneShot<64, b2::blake2b>,
     facilityIncremental<b2::Blake2bState, 64>},
    {"facility/blake2bp", facilityOneShot<64, b2::blake2bp>,
     facilityIncremental<b2::Blake2bpState, 64>},
    {"facility/blake2s", facilityOneShot<32, b2::blake2s>,
     facilityIncremental<b2::Blake2sState, 32>},
    {"facility/blake2sp", facilityOneShot<32, b2::blake2sp>,
     facilityIncremental<b2::Blake2spState, 32>},
    {"blake3/blake3", blake3OneShot, blake3Incremental},
#if BLAKEKIT_BENCH_SODIUM
    {"libsodium/blake2b", sodiumOneShot, sodiumIncremental},
#endif
};

void registerOne(const std::string& name, Fn fn, std::size_t size) {
  benchmark::RegisterBenchmark(name.c_str(), [fn, size](benchmark::State& state) {
    const Bytes in(input().data(), size);
    alignas(64) std::uint8_t out[64] = {};
    for (auto _ : state) {
      fn(in, out);
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  })->UseRealTime();  // wall-clock rates, as bench/index.js measures
}

// Registered before main runs; BENCHMARK_MAIN below parses the flags and runs them.
const bool kRegistered = [] {
#if BLAKEKIT_BENCH_SODIUM
  if (sodium_init() < 0) std::abort();
#endif
  input();
  for (const Impl& impl : kImpls) {
    for (std::size_t size : kOneShotSizes)
      registerOne(std::string(impl.name) + "/oneshot/" + std::to_string(size), impl.oneshot, size);
    registerOne(std::string(impl.name) + "/inc1k/" + std::to_string(kIncrementalSize),
                impl.incremental, kIncrementalSize);
    // Below one chunk the incremental path is exactly init, one update and finalize.
    static_assert(kMessageSize < kChunk);
    registerOne(std::string(impl.name) + "/message/" + std::to_string(kMessageSize),
                impl.incremental, kMessageSize);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
