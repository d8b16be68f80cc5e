// BLAKE3's many-chunk kernel for WebAssembly SIMD128: four inputs at once, one per 32-bit lane.
//
// Why it exists: in wasm the official C code runs only its portable kernel, and the x86 or NEON
// kernels translated to SIMD128 through a compatibility layer (SIMDe) came out slower than it,
// since their single-block shuffles and byte shuffles do not map one to one. Hashing four chunks
// side by side needs none of those: the message words are transposed once per block so that
// vector i holds word i of the four inputs, and the round function is plain adds, xors and
// rotations on whole vectors, as in the official SSE4.1/NEON `hash4` kernels.
//
// How it plugs in, without changing a file of the official sources: they are compiled with
// BLAKE3_USE_NEON=1. In blake3_impl.h (read in 1.3.1) that define only sets MAX_SIMD_DEGREE to 4
// (so blake3.c sizes its arrays for four lanes and hands `blake3_hash_many` up to four chunks, or
// four parents, at a time) and declares `blake3_hash_many_neon`; blake3_dispatch.c then calls that
// function from `blake3_hash_many` and reports a SIMD degree of 4. It includes no ARM header: only
// blake3_neon.c does, and that file is left out of the build. This file defines
// `blake3_hash_many_neon` on SIMD128. Single-block compression (the last chunk, a short input, the
// root) stays the portable code's, which the dispatcher calls on every non-x86 target: a SIMD128
// port of the SSE4.1 single-block code, tried through a dispatcher of our own, was 20 % faster on
// 64-byte inputs (about 30 ns a call, against microseconds of call overhead in the addon) and no
// faster from 1 KiB, so it did not earn a replacement for the official dispatcher.
//
// Build: clang --target=wasm32-wasi -msimd128 -DBLAKE3_USE_NEON=1 with blake3.c,
// blake3_dispatch.c, blake3_portable.c and this file (not blake3_neon.c).

#include <wasm_simd128.h>

#include "blake3_impl.h"

#if !defined(__wasm_simd128__)
#error "blake3_simd128.c needs WebAssembly SIMD128 (-msimd128)"
#endif
#if MAX_SIMD_DEGREE != 4
#error "blake3_simd128.c is a four-lane kernel: compile the BLAKE3 sources with BLAKE3_USE_NEON=1"
#endif

#define DEGREE 4

// Wasm loads and stores have no alignment requirement; the inputs are byte pointers.
INLINE v128_t loadu_128(const uint8_t src[16]) {
  return wasm_v128_load(src);
}

INLINE void storeu_128(v128_t src, uint8_t dest[16]) {
  wasm_v128_store(dest, src);
}

INLINE v128_t addv(v128_t a, v128_t b) {
  return wasm_i32x4_add(a, b);
}

INLINE v128_t xorv(v128_t a, v128_t b) {
  return wasm_v128_xor(a, b);
}

INLINE v128_t set1(uint32_t x) {
  return wasm_u32x4_splat(x);
}

// Rotations right, as two shifts and an or. For 16 and 8 a byte shuffle (i8x16.shuffle) would do
// in one instruction, but V8 compiles it (x64, Node 20) to a pshufb with its mask loaded from
// memory, and the kernel ran 8-11 % slower that way than with the shifts.
INLINE v128_t rot16(v128_t x) {
  return wasm_v128_or(wasm_u32x4_shr(x, 16), wasm_i32x4_shl(x, 32 - 16));
}

INLINE v128_t rot12(v128_t x) {
  return wasm_v128_or(wasm_u32x4_shr(x, 12), wasm_i32x4_shl(x, 32 - 12));
}

INLINE v128_t rot8(v128_t x) {
  return wasm_v128_or(wasm_u32x4_shr(x, 8), wasm_i32x4_shl(x, 32 - 8));
}

INLINE v128_t rot7(v128_t x) {
  return wasm_v128_or(wasm_u32x4_shr(x, 7), wasm_i32x4_shl(x, 32 - 7));
}

// One round on the 16 state vectors: the column step, then the diagonal step, each G applied to
// all four lanes at once. The order of additions is the official kernels' word for word.
INLINE void round_fn(v128_t v[16], const v128_t m[16], size_t r) {
  v[0] = addv(v[0], m[(size_t)MSG_SCHEDULE[r][0]]);
  v[1] = addv(v[1], m[(size_t)MSG_SCHEDULE[r][2]]);
  v[2] = addv(v[2], m[(size_t)MSG_SCHEDULE[r][4]]);
  v[3] = addv(v[3], m[(size_t)MSG_SCHEDULE[r][6]]);
  v[0] = addv(v[0], v[4]);
  v[1] = addv(v[1], v[5]);
  v[2] = addv(v[2], v[6]);
  v[3] = addv(v[3], v[7]);
  v[12] = xorv(v[12], v[0]);
  v[13] = xorv(v[13], v[1]);
  v[14] = xorv(v[14], v[2]);
  v[15] = xorv(v[15], v[3]);
  v[12] = rot16(v[12]);
  v[13] = rot16(v[13]);
  v[14] = rot16(v[14]);
  v[15] = rot16(v[15]);
  v[8] = addv(v[8], v[12]);
  v[9] = addv(v[9], v[13]);
  v[10] = addv(v[10], v[14]);
  v[11] = addv(v[11], v[15]);
  v[4] = xorv(v[4], v[8]);
  v[5] = xorv(v[5], v[9]);
  v[6] = xorv(v[6], v[10]);
  v[7] = xorv(v[7], v[11]);
  v[4] = rot12(v[4]);
  v[5] = rot12(v[5]);
  v[6] = rot12(v[6]);
  v[7] = rot12(v[7]);
  v[0] = addv(v[0], m[(size_t)MSG_SCHEDULE[r][1]]);
  v[1] = addv(v[1], m[(size_t)MSG_SCHEDULE[r][3]]);
  v[2] = addv(v[2], m[(size_t)MSG_SCHEDULE[r][5]]);
  v[3] = addv(v[3], m[(size_t)MSG_SCHEDULE[r][7]]);
  v[0] = addv(v[0], v[4]);
  v[1] = addv(v[1], v[5]);
  v[2] = addv(v[2], v[6]);
  v[3] = addv(v[3], v[7]);
  v[12] = xorv(v[12], v[0]);
  v[13] = xorv(v[13], v[1]);
  v[14] = xorv(v[14], v[2]);
  v[15] = xorv(v[15], v[3]);
  v[12] = rot8(v[12]);
  v[13] = rot8(v[13]);
  v[14] = rot8(v[14]);
  v[15] = rot8(v[15]);
  v[8] = addv(v[8], v[12]);
  v[9] = addv(v[9], v[13]);
  v[10] = addv(v[10], v[14]);
  v[11] = addv(v[11], v[15]);
  v[4] = xorv(v[4], v[8]);
  v[5] = xorv(v[5], v[9]);
  v[6] = xorv(v[6], v[10]);
  v[7] = xorv(v[7], v[11]);
  v[4] = rot7(v[4]);
  v[5] = rot7(v[5]);
  v[6] = rot7(v[6]);
  v[7] = rot7(v[7]);

  v[0] = addv(v[0], m[(size_t)MSG_SCHEDULE[r][8]]);
  v[1] = addv(v[1], m[(size_t)MSG_SCHEDULE[r][10]]);
  v[2] = addv(v[2], m[(size_t)MSG_SCHEDULE[r][12]]);
  v[3] = addv(v[3], m[(size_t)MSG_SCHEDULE[r][14]]);
  v[0] = addv(v[0], v[5]);
  v[1] = addv(v[1], v[6]);
  v[2] = addv(v[2], v[7]);
  v[3] = addv(v[3], v[4]);
  v[15] = xorv(v[15], v[0]);
  v[12] = xorv(v[12], v[1]);
  v[13] = xorv(v[13], v[2]);
  v[14] = xorv(v[14], v[3]);
  v[15] = rot16(v[15]);
  v[12] = rot16(v[12]);
  v[13] = rot16(v[13]);
  v[14] = rot16(v[14]);
  v[10] = addv(v[10], v[15]);
  v[11] = addv(v[11], v[12]);
  v[8] = addv(v[8], v[13]);
  v[9] = addv(v[9], v[14]);
  v[5] = xorv(v[5], v[10]);
  v[6] = xorv(v[6], v[11]);
  v[7] = xorv(v[7], v[8]);
  v[4] = xorv(v[4], v[9]);
  v[5] = rot12(v[5]);
  v[6] = rot12(v[6]);
  v[7] = rot12(v[7]);
  v[4] = rot12(v[4]);
  v[0] = addv(v[0], m[(size_t)MSG_SCHEDULE[r][9]]);
  v[1] = addv(v[1], m[(size_t)MSG_SCHEDULE[r][11]]);
  v[2] = addv(v[2], m[(size_t)MSG_SCHEDULE[r][13]]);
  v[3] = addv(v[3], m[(size_t)MSG_SCHEDULE[r][15]]);
  v[0] = addv(v[0], v[5]);
  v[1] = addv(v[1], v[6]);
  v[2] = addv(v[2], v[7]);
  v[3] = addv(v[3], v[4]);
  v[15] = xorv(v[15], v[0]);
  v[12] = xorv(v[12], v[1]);
  v[13] = xorv(v[13], v[2]);
  v[14] = xorv(v[14], v[3]);
  v[15] = rot8(v[15]);
  v[12] = rot8(v[12]);
  v[13] = rot8(v[13]);
  v[14] = rot8(v[14]);
  v[10] = addv(v[10], v[15]);
  v[11] = addv(v[11], v[12]);
  v[8] = addv(v[8], v[13]);
  v[9] = addv(v[9], v[14]);
  v[5] = xorv(v[5], v[10]);
  v[6] = xorv(v[6], v[11]);
  v[7] = xorv(v[7], v[8]);
  v[4] = xorv(v[4], v[9]);
  v[5] = rot7(v[5]);
  v[6] = rot7(v[6]);
  v[7] = rot7(v[7]);
  v[4] = rot7(v[4]);
}

// Transposes a 4x4 matrix of words in place: vecs[i] lane j becomes vecs[j] lane i.
INLINE void transpose_vecs(v128_t vecs[DEGREE]) {
  // Interleave 32-bit lanes: ab_01 = a0 b0 a1 b1, ab_23 = a2 b2 a3 b3, and so for c, d.
  v128_t ab_01 = wasm_i32x4_shuffle(vecs[0], vecs[1], 0, 4, 1, 5);
  v128_t ab_23 = wasm_i32x4_shuffle(vecs[0], vecs[1], 2, 6, 3, 7);
  v128_t cd_01 = wasm_i32x4_shuffle(vecs[2], vecs[3], 0, 4, 1, 5);
  v128_t cd_23 = wasm_i32x4_shuffle(vecs[2], vecs[3], 2, 6, 3, 7);

  // Then 64-bit halves: a0 b0 c0 d0, a1 b1 c1 d1, ...
  vecs[0] = wasm_i64x2_shuffle(ab_01, cd_01, 0, 2);
  vecs[1] = wasm_i64x2_shuffle(ab_01, cd_01, 1, 3);
  vecs[2] = wasm_i64x2_shuffle(ab_23, cd_23, 0, 2);
  vecs[3] = wasm_i64x2_shuffle(ab_23, cd_23, 1, 3);
}

// Loads one 64-byte block of each of the four inputs, so that out[i] holds message word i of
// inputs 0..3 in lanes 0..3.
INLINE void transpose_msg_vecs(const uint8_t* const* inputs, size_t block_offset, v128_t out[16]) {
  for (size_t quarter = 0; quarter < 4; quarter++) {
    for (size_t lane = 0; lane < DEGREE; lane++) {
      out[4 * quarter + lane] = loadu_128(&inputs[lane][block_offset + 16 * quarter]);
    }
  }
  transpose_vecs(&out[0]);
  transpose_vecs(&out[4]);
  transpose_vecs(&out[8]);
  transpose_vecs(&out[12]);
}

// The chunk counters of the four lanes, split into low and high words. Each lane's counter is
// added in 64 bits, so a carry out of the low word reaches the high one.
INLINE void load_counters(uint64_t counter, bool increment_counter, v128_t* out_low,
                          v128_t* out_high) {
  const uint64_t step = increment_counter ? 1 : 0;
  const uint64_t c0 = counter, c1 = counter + step, c2 = counter + 2 * step,
                 c3 = counter + 3 * step;
  *out_low = wasm_u32x4_make(counter_low(c0), counter_low(c1), counter_low(c2), counter_low(c3));
  *out_high =
      wasm_u32x4_make(counter_high(c0), counter_high(c1), counter_high(c2), counter_high(c3));
}

static void blake3_hash4_simd128(const uint8_t* const* inputs, size_t blocks, const uint32_t key[8],
                                 uint64_t counter, bool increment_counter, uint8_t flags,
                                 uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  v128_t h_vecs[8] = {
      set1(key[0]), set1(key[1]), set1(key[2]), set1(key[3]),
      set1(key[4]), set1(key[5]), set1(key[6]), set1(key[7]),
  };
  v128_t counter_low_vec, counter_high_vec;
  load_counters(counter, increment_counter, &counter_low_vec, &counter_high_vec);
  uint8_t block_flags = flags | flags_start;

  for (size_t block = 0; block < blocks; block++) {
    if (block + 1 == blocks) {
      block_flags |= flags_end;
    }
    v128_t msg_vecs[16];
    transpose_msg_vecs(inputs, block * BLAKE3_BLOCK_LEN, msg_vecs);

    // The state: the chaining value, the first half of the IV, counter, length and flags.
    v128_t v[16];
    for (size_t i = 0; i < 8; i++) {
      v[i] = h_vecs[i];
    }
    for (size_t i = 0; i < 4; i++) {
      v[8 + i] = set1(IV[i]);
    }
    v[12] = counter_low_vec;
    v[13] = counter_high_vec;
    v[14] = set1(BLAKE3_BLOCK_LEN);
    v[15] = set1(block_flags);
    round_fn(v, msg_vecs, 0);
    round_fn(v, msg_vecs, 1);
    round_fn(v, msg_vecs, 2);
    round_fn(v, msg_vecs, 3);
    round_fn(v, msg_vecs, 4);
    round_fn(v, msg_vecs, 5);
    round_fn(v, msg_vecs, 6);
    for (size_t i = 0; i < 8; i++) {
      h_vecs[i] = xorv(v[i], v[i + 8]);
    }

    block_flags = flags;
  }

  // Back from word-per-vector to input-per-vector: after the two transposes, h_vecs[i] holds
  // words 0..3 of output i and h_vecs[i + 4] its words 4..7.
  transpose_vecs(&h_vecs[0]);
  transpose_vecs(&h_vecs[4]);
  for (size_t lane = 0; lane < DEGREE; lane++) {
    storeu_128(h_vecs[lane], &out[lane * BLAKE3_OUT_LEN]);
    storeu_128(h_vecs[lane + 4], &out[lane * BLAKE3_OUT_LEN + 16]);
  }
}

// One input left: through the portable single-block compression.
static void hash_one_portable(const uint8_t* input, size_t blocks, const uint32_t key[8],
                              uint64_t counter, uint8_t flags, uint8_t flags_start,
                              uint8_t flags_end, uint8_t out[BLAKE3_OUT_LEN]) {
  uint32_t cv[8];
  memcpy(cv, key, BLAKE3_KEY_LEN);
  uint8_t block_flags = flags | flags_start;
  while (blocks > 0) {
    if (blocks == 1) {
      block_flags |= flags_end;
    }
    blake3_compress_in_place_portable(cv, input, BLAKE3_BLOCK_LEN, counter, block_flags);
    input = &input[BLAKE3_BLOCK_LEN];
    blocks -= 1;
    block_flags = flags;
  }
  store_cv_words(out, cv);
}

// Two or three inputs: the four-lane kernel with the spare lanes hashing the first input again
// (their outputs are dropped). blake3.c often hands over two or three, for inputs of a few chunks
// and at the top of the tree; four lanes cost about what two portable compressions do, so this
// is as fast for two and faster for three.
static void hash_few_simd128(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                             const uint32_t key[8], uint64_t counter, bool increment_counter,
                             uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  const uint8_t* lanes[DEGREE];
  uint8_t lanes_out[DEGREE * BLAKE3_OUT_LEN];
  for (size_t lane = 0; lane < DEGREE; lane++) {
    lanes[lane] = inputs[lane < num_inputs ? lane : 0];
  }
  blake3_hash4_simd128(lanes, blocks, key, counter, increment_counter, flags, flags_start,
                       flags_end, lanes_out);
  memcpy(out, lanes_out, num_inputs * BLAKE3_OUT_LEN);
}

// Named for the NEON slot of the official dispatcher (see the top of this file).
void blake3_hash_many_neon(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                           const uint32_t key[8], uint64_t counter, bool increment_counter,
                           uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
  while (num_inputs >= DEGREE) {
    blake3_hash4_simd128(inputs, blocks, key, counter, increment_counter, flags, flags_start,
                         flags_end, out);
    if (increment_counter) {
      counter += DEGREE;
    }
    inputs += DEGREE;
    num_inputs -= DEGREE;
    out = &out[DEGREE * BLAKE3_OUT_LEN];
  }
  if (num_inputs >= 2) {
    hash_few_simd128(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                     flags_start, flags_end, out);
  } else if (num_inputs == 1) {
    hash_one_portable(inputs[0], blocks, key, counter, flags, flags_start, flags_end, out);
  }
}
