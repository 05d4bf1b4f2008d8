// The storage file's reader. Properties: a text that reads is written in the
// file's layout, that layout reads again and is written the same, and it is
// JSON with the four root keys in order.
#include <nlohmann/json.hpp>

#include "config/storage_json.hpp"
#include "fuzz_check.hpp"

using namespace varlo::config;

namespace {

std::string layout(const ParsedStorage& parsed) {
  return WriteStorageText(parsed.access, parsed.instances.value_or(std::vector<TInstance>{}),
                          parsed.identifiers.value_or(std::vector<TIdentifier>{}), parsed.version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto parsed = ParseStorageText(FuzzText(data, size));
  if (!parsed) return 0;
  const std::string first = layout(*parsed);

  const auto doc = nlohmann::json::parse(first, nullptr, false);
  FUZZ_CHECK(doc.is_object() && doc.size() == 4, first);
  FUZZ_CHECK(first.starts_with("{\n  \"instances\": "), first);

  auto reread = ParseStorageText(first);
  FUZZ_CHECK(reread.has_value(), first + "\n" + reread.error().message);
  FUZZ_CHECK(reread->instances.has_value() && reread->identifiers.has_value(), first);
  const std::string second = layout(*reread);
  FUZZ_CHECK(second == first, first + "\n---\n" + second);
  return 0;
}
