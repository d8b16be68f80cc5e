// A WASI command around the official BLAKE3 C code, built twice by scripts/test-wasm-simd: once
// with the SIMD128 kernel (src/wasm/blake3_simd128.c) and once portable only. check.js runs both
// under node:wasi and compares what they print, with each other and with the official vectors.
//
//   harness vectors KEY CONTEXT LEN...   per length: LEN, then hash, keyed hash and derived key
//                                        of the official input (byte i is i mod 251), 131 bytes
//                                        of output each, in hex
//   harness sweep SEED LEN...            per length: pseudo-random bytes from SEED, hashed whole,
//                                        in pseudo-random pieces, and keyed; 64 bytes each
//   harness kernel SEED ROUNDS           blake3_hash_many (the dispatched kernel) against
//                                        blake3_hash_many_portable on random inputs, counters
//                                        that cross 2^32 and every flag setting; prints the
//                                        mismatches, exits 1 on any
//   harness bench LEN ROUNDS             hashes LEN bytes ROUNDS times; prints seconds and MB/s

// clock_gettime under -std=c99.
#define _POSIX_C_SOURCE 199309L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "blake3.h"
#include "blake3_impl.h"

enum { kVectorOutLen = 131, kSweepOutLen = 64 };

// xorshift64*: the same sequence in both builds, from the seed on the command line.
typedef struct {
  uint64_t state;
} Random;

static uint64_t next_random(Random* random) {
  uint64_t x = random->state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  random->state = x;
  return x * 0x2545F4914F6CDD1DULL;
}

static Random seeded_random(uint64_t seed) {
  Random random = {seed * 0x9E3779B97F4A7C15ULL + 1};
  return random;
}

static void fill_random(Random* random, uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) bytes[i] = (uint8_t)(next_random(random) >> 56);
}

static uint8_t* allocate_or_exit(size_t length) {
  uint8_t* bytes = malloc(length ? length : 1);
  if (!bytes) {
    fprintf(stderr, "harness: out of memory for %zu bytes\n", length);
    exit(2);
  }
  return bytes;
}

static size_t parse_size(const char* text) {
  char* end = NULL;
  unsigned long long value = strtoull(text, &end, 10);
  if (!*text || *end) {
    fprintf(stderr, "harness: not a number: %s\n", text);
    exit(2);
  }
  return (size_t)value;
}

static void print_hex(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) printf("%02x", bytes[i]);
}

static void print_output(blake3_hasher* hasher, size_t length) {
  uint8_t out[kVectorOutLen];
  blake3_hasher_finalize(hasher, out, length);
  putchar(' ');
  print_hex(out, length);
}

static int run_vectors(int argc, char** argv) {
  if (argc < 2 || strlen(argv[0]) != BLAKE3_KEY_LEN) {
    fprintf(stderr, "harness vectors: KEY (32 bytes) CONTEXT LEN...\n");
    return 2;
  }
  const uint8_t* key = (const uint8_t*)argv[0];
  const char* context = argv[1];
  for (int i = 2; i < argc; i++) {
    size_t length = parse_size(argv[i]);
    uint8_t* input = allocate_or_exit(length);
    for (size_t j = 0; j < length; j++) input[j] = (uint8_t)(j % 251);
    blake3_hasher hasher;
    printf("%zu", length);
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input, length);
    print_output(&hasher, kVectorOutLen);
    blake3_hasher_init_keyed(&hasher, key);
    blake3_hasher_update(&hasher, input, length);
    print_output(&hasher, kVectorOutLen);
    blake3_hasher_init_derive_key(&hasher, context);
    blake3_hasher_update(&hasher, input, length);
    print_output(&hasher, kVectorOutLen);
    putchar('\n');
    free(input);
  }
  return 0;
}

// Piece lengths that are sometimes a few bytes (a partial chunk left in the hasher, so the next
// wide run starts at a chunk counter that is not a multiple of four) and sometimes many chunks.
static size_t next_piece_length(Random* random) {
  uint64_t r = next_random(random);
  switch (r & 3) {
    case 0:
      return (size_t)((r >> 8) % 65);
    case 1:
      return (size_t)((r >> 8) % 2049);
    default:
      return (size_t)((r >> 8) % 40000);
  }
}

static int run_sweep(int argc, char** argv) {
  if (argc < 1) {
    fprintf(stderr, "harness sweep: SEED LEN...\n");
    return 2;
  }
  const uint64_t seed = parse_size(argv[0]);
  for (int i = 1; i < argc; i++) {
    size_t length = parse_size(argv[i]);
    Random random = seeded_random(seed ^ ((uint64_t)length << 20));
    uint8_t* input = allocate_or_exit(length);
    uint8_t key[BLAKE3_KEY_LEN];
    fill_random(&random, input, length);
    fill_random(&random, key, sizeof key);
    blake3_hasher hasher;
    printf("%zu", length);

    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input, length);
    print_output(&hasher, kSweepOutLen);

    blake3_hasher_init(&hasher);
    for (size_t done = 0; done < length;) {
      size_t piece = next_piece_length(&random);
      if (piece > length - done) piece = length - done;
      blake3_hasher_update(&hasher, input + done, piece);
      done += piece;
    }
    print_output(&hasher, kSweepOutLen);

    blake3_hasher_init_keyed(&hasher, key);
    blake3_hasher_update(&hasher, input, length);
    print_output(&hasher, kSweepOutLen);
    putchar('\n');
    free(input);
  }
  return 0;
}

enum { kMaxKernelInputs = 9, kMaxKernelBlocks = 16 };

// One call of each kernel on the same arguments; returns whether their outputs agree.
static int kernels_agree(Random* random) {
  static uint8_t storage[kMaxKernelInputs][kMaxKernelBlocks * BLAKE3_BLOCK_LEN + 15];
  const uint8_t* inputs[kMaxKernelInputs];
  uint8_t simd_out[kMaxKernelInputs * BLAKE3_OUT_LEN];
  uint8_t portable_out[kMaxKernelInputs * BLAKE3_OUT_LEN];
  uint32_t key[8];

  size_t num_inputs = (size_t)(next_random(random) % (kMaxKernelInputs + 1));
  size_t blocks = 1 + (size_t)(next_random(random) % kMaxKernelBlocks);
  for (size_t i = 0; i < num_inputs; i++) {
    // Unaligned starts too: the kernel's loads must not assume 16-byte alignment.
    size_t offset = (size_t)(next_random(random) % 16);
    fill_random(random, storage[i] + offset, blocks * BLAKE3_BLOCK_LEN);
    inputs[i] = storage[i] + offset;
  }
  for (size_t i = 0; i < 8; i++) key[i] = (uint32_t)next_random(random);
  // Counters just below 2^32 (a lane's low word wraps and carries) or anywhere in 64 bits.
  uint64_t r = next_random(random);
  uint64_t counter = (r & 1) ? 0xFFFFFFFFULL - (r >> 1) % 8 : next_random(random);
  bool increment_counter = (next_random(random) & 1) != 0;
  uint8_t flags = (uint8_t)(next_random(random) & 0x7F);
  uint8_t flags_start = (next_random(random) & 1) ? CHUNK_START : 0;
  uint8_t flags_end = (next_random(random) & 1) ? CHUNK_END : 0;

  memset(simd_out, 0xA5, sizeof simd_out);
  memset(portable_out, 0xA5, sizeof portable_out);
  blake3_hash_many(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                   flags_end, simd_out);
  blake3_hash_many_portable(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                            flags_start, flags_end, portable_out);
  // The whole buffers: a kernel that writes past its last output differs in the 0xA5 tail.
  if (memcmp(simd_out, portable_out, sizeof simd_out) == 0) return 1;
  printf("mismatch: inputs %zu blocks %zu counter %llu increment %d flags %u start %u end %u\n",
         num_inputs, blocks, (unsigned long long)counter, increment_counter, flags, flags_start,
         flags_end);
  return 0;
}

static int run_kernel(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "harness kernel: SEED ROUNDS\n");
    return 2;
  }
  Random random = seeded_random(parse_size(argv[0]));
  size_t rounds = parse_size(argv[1]);
  size_t mismatches = 0;
  for (size_t i = 0; i < rounds; i++) mismatches += !kernels_agree(&random);
  printf("simd degree %zu, %zu rounds, %zu mismatches\n", blake3_simd_degree(), rounds, mismatches);
  return mismatches ? 1 : 0;
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static int run_bench(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "harness bench: LEN ROUNDS\n");
    return 2;
  }
  size_t length = parse_size(argv[0]);
  size_t rounds = parse_size(argv[1]);
  uint8_t* input = allocate_or_exit(length);
  Random random = seeded_random(length);
  fill_random(&random, input, length);
  uint8_t out[BLAKE3_OUT_LEN];
  uint8_t sink = 0;
  double start = seconds_now();
  for (size_t i = 0; i < rounds; i++) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, input, length);
    blake3_hasher_finalize(&hasher, out, sizeof out);
    sink ^= out[0];
  }
  double seconds = seconds_now() - start;
  printf("%.6f s %.1f MB/s (simd degree %zu, sink %u)\n", seconds,
         (double)length * (double)rounds / seconds / 1e6, blake3_simd_degree(), sink);
  free(input);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "vectors") == 0) return run_vectors(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "sweep") == 0) return run_sweep(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "kernel") == 0) return run_kernel(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "bench") == 0) return run_bench(argc - 2, argv + 2);
  fprintf(stderr, "usage: harness vectors|sweep|kernel|bench ...\n");
  return 2;
}
