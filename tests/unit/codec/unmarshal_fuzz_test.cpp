// Mutation-driven checks of the argument decoder: a bounded number of inputs
// derived from typical requests, each checked for agreement with the plain
// JSON grammar, with the write-and-read-back definition of decoding, and for
// stability of the canonical forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "codec/json_writer.hpp"
#include "codec/marshal.hpp"
#include "codec/unmarshal.hpp"
#include "codec/utf8.hpp"
#include "codec/value_json.hpp"
#include "codec/value_reader.hpp"

namespace varlo::codec {
namespace {

const std::vector<std::string> kSeeds = {
    R"(["SELECT * FROM #sys_Firma WHERE ICO = '123'"])",
    R"(["2024-03-01T10:00:00.500+01:00", {"__date__":"2024-03-01T10:00:00.123456Z"}, 1, null, true])",
    R"([{"db_name":"X1_2023","opts":[1.5,-2e-7,"2024-02-30T10:00:00Z"]}])",
    R"(null)",
    R"([{"__date__":"2024-03-01T10:00:00Z","x":[]}, "\u003c\u2028\ud83d\ude00"])",
    R"([[[[]]], {}, "", 9007199254740993])",
};

const std::vector<std::string> kTokens = {
    "[", "]", "{", "}", ",", ":", "\"", "\\", "null", "true", "1e400", "-0", "0.5", "\"__date__\"",
    "\"2024-03-01T10:00:00.000Z\"", "\"2024-03-01T10:00:00+00:00\"", "{\"__date__\":\"2024-12-31T23:59:59.9-23:59\"}",
    "\\ud800", "\\u0041", "\xFF", "\xE2\x82", "\xC3\xA9", " ", "\n", "T", "Z", ".", "+01:00",
};

std::string mutate(std::string s, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = random() % (s.size() + 1);
    switch (random() % 5) {
      case 0:
        if (at < s.size()) s[at] = static_cast<char>(random() % 256);
        break;
      case 1: s.insert(at, kTokens[random() % kTokens.size()]); break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + random() % 4);
        break;
      case 3:
        if (at < s.size()) s.insert(at, s.substr(at, 1 + random() % 8));
        break;
      default: {
        // Replace one digit with another, which keeps most texts valid.
        const std::size_t d = s.find_first_of("0123456789", at);
        if (d != std::string::npos) s[d] = static_cast<char>('0' + random() % 10);
        break;
      }
    }
  }
  return s;
}

// Decoding as first defined: read, turn markers and date texts into points
// in time, write the tree as JSON, read that into the list.
Result<List> decodeByRewriting(const std::string& input) {
  auto parsed = ReadValue(input);
  if (!parsed) return std::unexpected(parsed.error());
  std::string rewritten;
  JsonWriter w(rewritten);
  if (auto st = WriteValue(w, convertMarkersToTimes(std::move(*parsed))); !st) return std::unexpected(st.error());
  auto reread = ReadValue(rewritten);
  if (!reread) return std::unexpected(reread.error());
  if (reread->isNull()) return List{};
  if (!reread->isList()) return Fail("not a list");
  return reread->asList();
}

TEST(UnmarshalFuzzTest, MutatedInputs) {
  std::mt19937 random(424242);
  int decodedCount = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string input = kSeeds[random() % kSeeds.size()];
    if (i % 8 != 0) input = mutate(std::move(input), random);
    SCOPED_TRACE("input: " + input);

    List list;
    const Status st = UnmarshalJSON(input, list);

    // Plain JSON grammar (with invalid UTF-8 taken as U+FFFD), list or null.
    const std::string valid = ToValidUtf8(input);
    bool grammar = !input.starts_with("\xEF\xBB\xBF") && nlohmann::json::accept(valid);
    if (grammar) {
      const auto dom = nlohmann::json::parse(valid, nullptr, false);
      grammar = dom.is_array() || dom.is_null();
    }
    ASSERT_EQ(st.has_value(), grammar) << (st ? std::string("decoded") : st.error().message);
    if (!st) continue;
    ++decodedCount;

    // Same result as writing and reading back.
    const auto rewritten = decodeByRewriting(input);
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message;
    ASSERT_EQ(Value(*rewritten), Value(list));

    // Canonical forms are stable: encoding and decoding again changes nothing.
    const auto encoded = MarshalJSON(Value(list));
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message;
    List again;
    ASSERT_TRUE(UnmarshalJSON(*encoded, again).has_value()) << *encoded;
    ASSERT_EQ(Value(again), Value(list)) << *encoded;
  }
  // Both outcomes were exercised in earnest.
  EXPECT_GT(decodedCount, 1000);
  EXPECT_LT(decodedCount, 5500);
}

}  // namespace
}  // namespace varlo::codec
