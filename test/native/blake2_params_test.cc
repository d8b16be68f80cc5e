// Parameterised hashing: every BLAKE2 case of test/vectors/params.json (digest length, key, salt,
// personalisation and the tree fields), whole and in the case's pieces, plus the tree fields that
// file leaves at zero (node offset, last node).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blake2/blake2.h"
#include "test_bytes.h"

namespace {

using namespace blakekit::blake2;
using blakekit::testing::Bytes;
using blakekit::testing::fromHex;
using blakekit::testing::toHex;
using blakekit::testing::vectorPath;
using nlohmann::json;


// Parses the file once, on the first call, and hands every later caller the same object. With
// exceptions off, unreadable JSON comes back as a discarded value rather than a throw, so a caller
// has to test is_array() before walking it, as WholeAndSplit does. A file that fails to open
// records a failure and still goes on to the parse, because the lambda returns a value and ASSERT
// can only be used where the return type is void.
const json& paramCases() {
  static const json parsed = [] {
    std::ifstream file(vectorPath("params.json"));
    EXPECT_TRUE(file) << "cannot open params.json";
    return json::parse(file, nullptr, /*allow_exceptions=*/false);
  }();
  return parsed;
}

// An input is either literal text under "utf8" or a generated pattern given by "len" and "start";
// the text form wins if both are present.
Bytes caseInput(const json& input) {
  if (input.contains("utf8")) {
    const std::string text = input.at("utf8").get<std::string>();
    return Bytes(text.begin(), text.end());
  }
  const auto len = input.at("len").get<std::size_t>();
  const auto start = input.at("start").get<std::size_t>();
  Bytes out(len);
  // Start 250 and length 3 give 250, 0, 1. As 251 shares no factor with a power-of-two block size,
  // neighbouring blocks get different bytes and mixing them up changes the digest.
  for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>((start + i) % 251);
  return out;
}

// The digest of `fresh` fed `message` whole and in `pieces`; both must agree with `want`.
template <typename State>
void expectDigest(const State& fresh, const Bytes& message, const std::vector<std::size_t>& pieces,
                  const std::string& want) {
  // Both passes work on copies, so the caller's keyed, parameterised state serves as the starting
  // point twice.
  State whole = fresh;
  update(whole, message);
  // Sized from the state, not from `want`, so a state with the wrong digest length shows up as a
  // hex mismatch.
  Bytes out(digestLength(whole));
  finalize(whole, out);
  EXPECT_EQ(toHex(out), want) << "whole";

  State split = fresh;
  std::size_t at = 0;
  for (std::size_t n : pieces) {
    // Has to come before subspan, which is undefined past the end. ASSERT leaves only this
    // function; runCase still carries on with its one-shot check.
    ASSERT_LE(at + n, message.size()) << "pieces overrun the input";
    update(split, std::span(message).subspan(at, n));
    at += n;
  }
  // Without this, a short list would hash a prefix and look like a hashing error. For 100 bytes,
  // {64, 36} passes and {64} stops here; an empty list suits only an empty message.
  ASSERT_EQ(at, message.size()) << "pieces do not cover the input";
  finalize(split, out);
  EXPECT_EQ(toHex(out), want) << "split";
}

// N is deduced from the array, so one helper fits fields of different sizes. Nothing is padded
// here: bytes past the decoded ones keep what the block was constructed with.
template <std::size_t N>
void copyPadded(std::uint8_t (&field)[N], const json& hex) {
  const Bytes bytes = fromHex(hex.get<std::string>());
  // Keeps the memcpy inside the field; a value that is too long fails the test and leaves the
  // field untouched.
  ASSERT_LE(bytes.size(), N);
  std::memcpy(field, bytes.data(), bytes.size());
}

// A parameter block from a case's `params`; absent fields keep the block's defaults.
template <typename ParamBlock>
ParamBlock sequentialBlock(const json& p, const Bytes& key) {
  ParamBlock block;
  // Taken from the decoded key, not from the JSON, so the block agrees with the key that init is
  // given beside it.
  block.key_length = static_cast<std::uint8_t>(key.size());
  // The JSON library converts numbers without a range check, so the one-byte fields must be 0 to
  // 255 in the file: 256 would arrive as 0.
  if (p.contains("hashLength")) block.digest_length = p.at("hashLength").get<std::uint8_t>();
  if (p.contains("fanout")) block.fanout = p.at("fanout").get<std::uint8_t>();
  if (p.contains("maxDepth")) block.depth = p.at("maxDepth").get<std::uint8_t>();
  if (p.contains("maxLeafLength")) setLeafLength(block, p.at("maxLeafLength").get<std::uint32_t>());
  if (p.contains("nodeDepth")) block.node_depth = p.at("nodeDepth").get<std::uint8_t>();
  if (p.contains("innerHashLength"))
    block.inner_length = p.at("innerHashLength").get<std::uint8_t>();
  if (p.contains("salt")) copyPadded(block.salt, p.at("salt"));
  if (p.contains("personal")) copyPadded(block.personal, p.at("personal"));
  return block;
}

// The one-shot functions take default parameters; a case with `params` {} must match them.
template <auto kOneShot, std::size_t kOut>
std::string oneShotHex(const Bytes& message) {
  Bytes out(kOut);
  kOneShot(message, std::span<std::uint8_t, kOut>(out.data(), kOut));
  return toHex(out);
}

// Fields read through at() are required and throw when absent; only "key" and the contents of
// "params" are optional, a missing key becoming an empty one.
void runCase(const json& c) {
  const std::string algo = c.at("algo").get<std::string>();
  const json& p = c.at("params");
  const Bytes message = caseInput(c.at("input"));
  const auto pieces = c.at("split").get<std::vector<std::size_t>>();
  const std::string want = c.at("digest").get<std::string>();
  const Bytes key = p.contains("key") ? fromHex(p.at("key").get<std::string>()) : Bytes{};
  // True only for a literal {}. A case that spells out default values still runs, but without the
  // one-shot comparison.
  const bool defaults = p.empty();

  if (algo == "blake2b") {
    Blake2bState state;
    init(state, sequentialBlock<Blake2bParamBlock>(p, key), key);
    expectDigest(state, message, pieces, want);
    if (defaults) {
      // The extra parentheses keep the comma in the template argument list from splitting the
      // macro's arguments.
      EXPECT_EQ((oneShotHex<blake2b, kBlake2bOutBytes>(message)), want) << "one-shot";
    }
  } else if (algo == "blake2s") {
    Blake2sState state;
    init(state, sequentialBlock<Blake2sParamBlock>(p, key), key);
    expectDigest(state, message, pieces, want);
    if (defaults) {
      EXPECT_EQ((oneShotHex<blake2s, kBlake2sOutBytes>(message)), want) << "one-shot";
    }
  } else if (algo == "blake2bp") {
    Blake2bpState state;
    // The tree variants take no parameter block: only the digest length and key of a case reach
    // them, and any other field in its params has no effect. The type of the fallback also sets
    // the type value() returns.
    init(state, p.value("hashLength", std::uint8_t{kBlake2bOutBytes}), key);
    expectDigest(state, message, pieces, want);
    if (defaults) {
      EXPECT_EQ((oneShotHex<blake2bp, kBlake2bOutBytes>(message)), want) << "one-shot";
    }
  } else if (algo == "blake2sp") {
    Blake2spState state;
    init(state, p.value("hashLength", std::uint8_t{kBlake2sOutBytes}), key);
    expectDigest(state, message, pieces, want);
    if (defaults) {
      EXPECT_EQ((oneShotHex<blake2sp, kBlake2sOutBytes>(message)), want) << "one-shot";
    }
  } else {
    ADD_FAILURE() << "unknown algo " << algo;
  }
}

class Blake2ParamCases : public testing::TestWithParam<const char*> {};

TEST_P(Blake2ParamCases, WholeAndSplit) {
  const json& cases = paramCases();
  // Must precede the loop, since a failed parse is not an array of cases.
  ASSERT_TRUE(cases.is_array()) << "params.json did not parse";
  // Guards against a vacuous pass when the filter below matches nothing.
  bool any = false;
  for (const json& c : cases) {
    // One side is a std::string, so this compares text, not pointers.
    if (c.at("algo").get<std::string>() != GetParam()) continue;
    any = true;
    SCOPED_TRACE(c.at("id").get<std::string>() + ": " + c.value("note", std::string()));
    runCase(c);
  }
  EXPECT_TRUE(any) << "no " << GetParam() << " case in params.json";
}

// A new algorithm needs its name here as well as a branch in runCase; cases whose name is not
// listed are skipped by the filter.
INSTANTIATE_TEST_SUITE_P(Algos, Blake2ParamCases,
                         testing::Values("blake2b", "blake2s", "blake2bp", "blake2sp"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           return std::string(param_info.param);
                         });

// params.json always has node offset 0 and no last-node flag. These digests of the 300-byte
// pattern (byte i = i mod 251) come from CPython's hashlib, which wraps the BLAKE2 authors' code;
// wide offsets catch a byte-order or width slip in setNodeOffset, and the BLAKE2s case passes more
// than 48 bits, which must neither reach the hash nor spill into node depth or inner length.
struct TreeNodeCase {
  const char* name;
  bool blake2b;
  // The table fills these by position, and swapping two of them still compiles: 64, 2, 4, 3, 7
  // means digest length 64, fanout 2, depth 4, node depth 3, inner length 7.
  std::uint8_t digest_length, fanout, depth, node_depth, inner_length;
  std::uint32_t leaf_length;
  // For BLAKE2s only the low 48 bits count: of 0xffffba9876543210, that is 0xba9876543210.
  std::uint64_t node_offset;
  bool last_node;
  const char* digest;
};

const TreeNodeCase kTreeNodeCases[] = {
    {"b_inner_node", true, 64, 2, 4, 3, 7, 0, 0x0102030405060708ULL, false,
     "74bde7016b285a0fcace0633afd19805603d988e3aaa89c74dd35474b84d5ce9"
     "30ea0feb50969272fe13336fed5694d1b9cca63d049a9ba77de8754a0ed8ade1"},
    {"b_last_leaf_wide_offset", true, 40, 0, 2, 0, 64, 0x11223344, 0xfedcba9876543210ULL, true,
     "31a8761589e573c25292c595393fc60022588415a1a28b23aa144d924c6fd72991518350635f1f3f"},
    {"b_last_node_only", true, 64, 1, 1, 0, 0, 0, 0, true,
     "1a9f6e54e27bc97d05002ea75713673110025b720882600ee6329a3d808c5067"
     "bd1129659f1f1dcea66f32815c958eca79c021efe54f2a65ed1e83df68b56c25"},
    {"s_inner_node", false, 32, 2, 4, 3, 7, 0, 0x123456789abcULL, false,
     "5e1baece370adb1ac5818d84c4f0e14c18c7daa012f080fa8cc9e93a8c9eb1d8"},
    {"s_offset_beyond_48_bits", false, 20, 0, 2, 255, 32, 0x11223344, 0xffffba9876543210ULL, true,
     "0948069bab779501fd1b9c8587a266e54e95b2ac"},
    {"s_last_node_only", false, 32, 1, 1, 0, 0, 0, 0, true,
     "a529f3cdef274bb336d5e785b87136d010350173fc23a77a975bd08ecc201f86"},
};

// GoogleTest finds this by argument-dependent lookup; otherwise it would print the struct as raw
// bytes, pointers included.
void PrintTo(const TreeNodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Blake2TreeNodeFields : public testing::TestWithParam<TreeNodeCase> {};

// Sets every tree field explicitly; key length, salt and personalisation stay at the block's
// defaults, which matches the empty key passed to init.
template <typename ParamBlock>
ParamBlock treeNodeBlock(const TreeNodeCase& c) {
  ParamBlock block;
  block.digest_length = c.digest_length;
  block.fanout = c.fanout;
  block.depth = c.depth;
  block.node_depth = c.node_depth;
  block.inner_length = c.inner_length;
  setLeafLength(block, c.leaf_length);
  setNodeOffset(block, c.node_offset);  // last, so that a spill would land on the fields above
  return block;
}

TEST_P(Blake2TreeNodeFields, MatchReference) {
  const TreeNodeCase& c = GetParam();
  // 300 bytes is two full 128-byte blocks plus 44, or four of 64 plus 44, so the last-node flag is
  // exercised on a partial final block after ordinary ones.
  Bytes message(300);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i % 251);
  Bytes out(c.digest_length);
  if (c.blake2b) {
    Blake2bState state;
    init(state, treeNodeBlock<Blake2bParamBlock>(c), {}, c.last_node);
    update(state, message);
    finalize(state, out);
  } else {
    Blake2sState state;
    init(state, treeNodeBlock<Blake2sParamBlock>(c), {}, c.last_node);
    update(state, message);
    finalize(state, out);
  }
  EXPECT_EQ(toHex(out), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Cases, Blake2TreeNodeFields, testing::ValuesIn(kTreeNodeCases),
                         [](const testing::TestParamInfo<TreeNodeCase>& param_info) {
                           // Becomes part of the test name, so each case name must be unique and
                           // use only letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

}  // namespace
