// RPC argument decoding and the generic value reader. Properties: decoding
// succeeds exactly for JSON lists and null (invalid UTF-8 read as U+FFFD);
// it equals reading, turning dates into points in time, writing and reading
// back; its canonical forms are stable under encoding and decoding again;
// a value read, written and read again is the same value.
#include <nlohmann/json.hpp>

#include "codec/json_writer.hpp"
#include "codec/marshal.hpp"
#include "codec/unmarshal.hpp"
#include "codec/utf8.hpp"
#include "codec/value_json.hpp"
#include "codec/value_reader.hpp"
#include "fuzz_check.hpp"

using namespace varlo;
using namespace varlo::codec;

namespace {

Result<std::string> written(const Value& value) {
  std::string out;
  JsonWriter w(out);
  if (auto st = WriteValue(w, value); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = FuzzText(data, size);

  // The generic reader: read, write, read again.
  if (auto value = ReadValue(input)) {
    auto text = written(*value);
    FUZZ_CHECK(text.has_value(), text.error().message);
    auto again = ReadValue(*text);
    FUZZ_CHECK(again.has_value(), *text + ": " + again.error().message);
    FUZZ_CHECK(*again == *value, *text);
  }

  List list;
  const Status st = UnmarshalJSON(input, list);

  // Nesting below the reader's depth limit cannot be reached by shorter input.
  if (size < 2 * kMaxJsonDepth) {
    const std::string valid = ToValidUtf8(input);
    bool grammar = !input.starts_with("\xEF\xBB\xBF") && nlohmann::json::accept(valid);
    if (grammar) {
      const auto dom = nlohmann::json::parse(valid, nullptr, false);
      grammar = dom.is_array() || dom.is_null();
    }
    FUZZ_CHECK(st.has_value() == grammar, st ? std::string("decoded") : st.error().message);
  }
  if (!st) return 0;

  // Same result as the definition: rewrite with points in time, read back.
  auto parsed = ReadValue(input);
  FUZZ_CHECK(parsed.has_value(), parsed.error().message);
  auto rewritten = written(convertMarkersToTimes(std::move(*parsed)));
  FUZZ_CHECK(rewritten.has_value(), rewritten.error().message);
  auto reread = ReadValue(*rewritten);
  FUZZ_CHECK(reread.has_value(), reread.error().message);
  const Value expected = reread->isNull() ? Value(List{}) : *reread;
  FUZZ_CHECK(expected == Value(list), *rewritten);

  // Canonical forms are stable.
  auto encoded = MarshalJSON(Value(list));
  FUZZ_CHECK(encoded.has_value(), encoded.error().message);
  List again;
  FUZZ_CHECK(UnmarshalJSON(*encoded, again).has_value(), *encoded);
  FUZZ_CHECK(Value(again) == Value(list), *encoded);
  return 0;
}
