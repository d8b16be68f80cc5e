// Known answers from the BLAKE2 authors' test vectors (test/vectors/blake2/) and RFC 7693.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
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


// ---- the four variants through the public API ----

template <typename State>
Bytes finish(const State& state) {
  // The state reports its own digest length, so a wrong default length gives a hex string that
  // cannot equal the expected one.
  Bytes out(digestLength(state));
  finalize(state, out);
  return out;
}

// Keyed through the parameter block, as a caller with a key must do it.
template <typename State, typename ParamBlock>
Bytes keyedSequential(const Bytes& message, const Bytes& key) {
  // Only the key length is set here, so the digest length and the other parameters keep the
  // block's defaults. With an empty key the length is 0, which lets this same path serve the
  // unkeyed records.
  ParamBlock block;
  block.key_length = static_cast<std::uint8_t>(key.size());
  State state;
  init(state, block, key);
  update(state, message);
  return finish(state);
}

// The tree variants take the digest length and key directly instead of a parameter block. kOut is
// a template argument so that each instantiation fits the two-argument Variant::keyed pointer.
template <typename State, std::size_t kOut>
Bytes keyedTree(const Bytes& message, const Bytes& key) {
  State state;
  init(state, kOut, key);
  update(state, message);
  return finish(state);
}

template <typename State>
Bytes plainStream(const Bytes& message) {
  State state;
  init(state);
  update(state, message);
  return finish(state);
}

// The hash function is a template argument, so each instantiation is an ordinary function whose
// address fits Variant::one_shot.
template <auto kOneShot, std::size_t kOut>
Bytes oneShot(const Bytes& message) {
  Bytes out(kOut);
  // A vector does not convert implicitly to a span of fixed extent, so the span is built by hand;
  // its size must equal kOut, which the line above ensures.
  kOneShot(message, std::span<std::uint8_t, kOut>(out.data(), kOut));
  return out;
}

struct Variant {
  const char* name;      // the "hash" field of blake2-kat.json
  const char* kat_file;  // keyed records, under blake2/
  Bytes (*keyed)(const Bytes&, const Bytes&);
  Bytes (*plain)(const Bytes&);
  Bytes (*one_shot)(const Bytes&);
};

void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

const Variant kVariants[] = {
    {"blake2b", "blake2/blake2b-kat.txt", keyedSequential<Blake2bState, Blake2bParamBlock>,
     plainStream<Blake2bState>, oneShot<blake2b, kBlake2bOutBytes>},
    {"blake2s", "blake2/blake2s-kat.txt", keyedSequential<Blake2sState, Blake2sParamBlock>,
     plainStream<Blake2sState>, oneShot<blake2s, kBlake2sOutBytes>},
    {"blake2bp", "blake2/blake2bp-kat.txt", keyedTree<Blake2bpState, kBlake2bOutBytes>,
     plainStream<Blake2bpState>, oneShot<blake2bp, kBlake2bOutBytes>},
    {"blake2sp", "blake2/blake2sp-kat.txt", keyedTree<Blake2spState, kBlake2sOutBytes>,
     plainStream<Blake2spState>, oneShot<blake2sp, kBlake2sOutBytes>},
};

struct Record {
  Bytes in, key, out;
};

// blake2*-kat.txt: records of "in:\t<hex>", "key:\t<hex>", "hash:\t<hex>" lines.
std::vector<Record> readKatText(const std::string& path) {
  std::ifstream file(path);
  // A fatal assertion cannot be used in a function that returns a value. A missing file therefore
  // yields no records, and the caller's count check stops the test.
  EXPECT_TRUE(file) << "cannot open " << path;
  std::vector<Record> records;
  std::string line;
  while (std::getline(file, line)) {
    // For "in:\t00" the separator is found at 2, so the label is "in" and the hex starts at index
    // 4. Lines without the separator, such as blank ones between records, are skipped.
    const auto tab = line.find(":\t");
    if (tab == std::string::npos) continue;
    const std::string_view label(line.data(), tab);
    const Bytes value = fromHex(std::string_view(line).substr(tab + 2));
    if (label == "in") {
      // An "in" line opens a record and the key and hash lines that follow fill it in, so a key or
      // hash before the first "in" is reported as unexpected.
      records.push_back({value, {}, {}});
    } else if (!records.empty() && label == "key") {
      records.back().key = value;
    } else if (!records.empty() && label == "hash") {
      records.back().out = value;
    } else {
      ADD_FAILURE() << "unexpected line in " << path << ": " << line;
    }
  }
  return records;
}

// Parsed once, on first use, and shared by the tests of all the variants.
const nlohmann::json& katJson() {
  static const nlohmann::json parsed = [] {
    std::ifstream file(vectorPath("blake2/blake2-kat.json"));
    EXPECT_TRUE(file) << "cannot open blake2-kat.json";
    // With exceptions off, a parse error gives a discarded value, which is not an array, so the
    // caller's is_array check catches it.
    return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  }();
  return parsed;
}

class Blake2KnownAnswers : public testing::TestWithParam<Variant> {};

TEST_P(Blake2KnownAnswers, KeyedTextRecords) {
  const Variant& v = GetParam();
  const std::vector<Record> records = readKatText(vectorPath(v.kat_file));
  // A misread file must not pass by having fewer records to check.
  ASSERT_EQ(records.size(), 256u);
  for (std::size_t n = 0; n < records.size(); ++n) {
    const Record& r = records[n];
    EXPECT_EQ(toHex(v.keyed(r.in, r.key)), toHex(r.out)) << v.name << " record " << n;
  }
}

TEST_P(Blake2KnownAnswers, JsonRecordsKeyedAndUnkeyed) {
  const Variant& v = GetParam();
  const nlohmann::json& all = katJson();
  ASSERT_TRUE(all.is_array()) << "blake2-kat.json did not parse";
  std::size_t keyed = 0, unkeyed = 0;
  for (const auto& record : all) {
    if (record.at("hash").get<std::string>() != v.name) continue;
    const Bytes in = fromHex(record.at("in").get<std::string>());
    const Bytes key = fromHex(record.at("key").get<std::string>());
    const std::string want = record.at("out").get<std::string>();
    // Runs for empty keys too: a zero-length key must give the same digest as the plain init and
    // the one-shot function checked below.
    EXPECT_EQ(toHex(v.keyed(in, key)), want)
        << v.name << " keyed=" << !key.empty() << " len " << in.size();
    if (key.empty()) {
      ++unkeyed;
      EXPECT_EQ(toHex(v.plain(in)), want) << v.name << " plain init, len " << in.size();
      EXPECT_EQ(toHex(v.one_shot(in)), want) << v.name << " one-shot, len " << in.size();
    } else {
      ++keyed;
    }
  }
  // The counts catch a name that matches no records, which would otherwise let the loop pass
  // without checking anything.
  EXPECT_EQ(unkeyed, 256u);
  EXPECT_EQ(keyed, 256u);
}

INSTANTIATE_TEST_SUITE_P(Variants, Blake2KnownAnswers, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& param_info) {
                           // The name becomes part of the test's name, where GoogleTest accepts
                           // only letters, digits and underscores, and it must be unique within
                           // the suite.
                           return std::string(param_info.param.name);
                         });

// These digests are written into the source, so this check does not depend on the vector files or
// their parsing.
TEST(Blake2Rfc7693, Abc) {
  const Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(toHex(oneShot<blake2b, kBlake2bOutBytes>(abc)),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(toHex(oneShot<blake2s, kBlake2sOutBytes>(abc)),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

}  // namespace
