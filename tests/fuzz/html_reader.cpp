// The console's HTML reader, with gumbo's HTML5 tree builder as the oracle.
// Properties: whenever the reader without the parser gives a tree, it is
// the tree the parser builds; the reader as used always gives the parser's
// tree; the tree written as JSON is JSON.
#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "ui/live/element_tree.hpp"

using namespace varlo::ui;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view html = FuzzText(data, size);
  auto parsed = parsedHtmlToJSElement(html);
  const std::optional<JSElement> simple = readSimpleTree(html);
  if (simple) {
    FUZZ_CHECK(parsed.has_value(), "the parser failed where the simple reader did not");
    FUZZ_CHECK(ToJson(*simple) == ToJson(*parsed), ToJson(*simple) + "\n---\n" + ToJson(*parsed));
  }
  auto used = htmlToJSElement(html);
  FUZZ_CHECK(used.has_value() == parsed.has_value(), "outcomes differ");
  if (!parsed) return 0;
  const std::string json = ToJson(*used);
  FUZZ_CHECK(json == ToJson(*parsed), json + "\n---\n" + ToJson(*parsed));
  FUZZ_CHECK(nlohmann::json::accept(json), json);
  return 0;
}
