// The HTTP JSON body of posted items. Properties: the reader fails cleanly
// (no escaping exception) and items it reads, written and read again, are
// the same items; the input check never fails for items that are in bounds.
#include "fuzz_check.hpp"
#include "ui/action/context.hpp"

using namespace varlo::ui;

namespace {

bool sameItems(const std::vector<BodyItem>& a, const std::vector<BodyItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].type != b[i].type ||
        a[i].filename != b[i].filename || a[i].content_type != b[i].content_type) {
      return false;
    }
  }
  return true;
}

bool safeName(const std::string& name) {
  if (name.empty() || name.size() > MaxFieldNameLen) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto items = ParseBodyItems(FuzzText(data, size));
  if (!items) {
    FUZZ_CHECK(!items.error().message.empty(), "an error without a message");
    return 0;
  }
  const std::string json = BodyItemsJson(*items);
  auto again = ParseBodyItems(json);
  FUZZ_CHECK(again.has_value(), json + "\n" + again.error().message);
  FUZZ_CHECK(sameItems(*items, *again), json);

  bool inBounds = items->size() <= MaxFieldCount;
  for (const BodyItem& item : *items) {
    inBounds = inBounds && safeName(item.name) && item.value.size() <= MaxFieldValueLen &&
               item.type.size() <= MaxFieldTypeLen && item.filename.size() <= MaxFilenameLen &&
               item.content_type.size() <= MaxContentTypeLen;
  }
  const auto checked = validateInputSafety(*items);
  FUZZ_CHECK(checked.has_value() == inBounds, checked ? std::string("accepted") : checked.error().message);
  return 0;
}
