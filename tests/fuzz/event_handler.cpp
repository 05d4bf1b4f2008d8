// The inline event-handler scanner. Properties: text that is only white
// space binds nothing; any other text that is not a call stays the trimmed
// script; a recognised call, written again in the form the toolkit renders,
// scans to the same binding.
#include "fuzz_check.hpp"
#include "ui/live/element_tree.hpp"

using namespace varlo::ui;

namespace {

bool sameEvent(const JSEvent& a, const JSEvent& b) {
  if (a.act != b.act || a.swap != b.swap || a.tgt != b.tgt || a.path != b.path || a.js != b.js ||
      a.vals.size() != b.vals.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.vals.size(); ++i) {
    const BodyItem &x = a.vals[i], &y = b.vals[i];
    if (x.name != y.name || x.value != y.value || x.type != y.type || x.filename != y.filename ||
        x.content_type != y.content_type) {
      return false;
    }
  }
  return true;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = FuzzText(data, size);
  auto event = parseEventHandler(input, "click");
  FUZZ_CHECK(event.has_value() != blank(input), std::string(input));
  if (!event) return 0;
  if (event->act == "raw") {
    FUZZ_CHECK(!event->js.empty() && input.find(event->js) != std::string_view::npos, event->js);
    return 0;
  }
  FUZZ_CHECK(event->act == "post" || event->act == "form", event->act);
  FUZZ_CHECK(!event->swap.empty() && !event->tgt.empty() && !event->path.empty(), std::string(input));

  std::string text = event->act == "post" ? "__post(event, \"" : "__submit(event, \"";
  text += event->swap + "\", \"" + event->tgt + "\", \"" + event->path + "\", ";
  text += BodyItemsJson(event->vals);
  text += ") ";
  auto again = parseEventHandler(text, "click");
  FUZZ_CHECK(again.has_value() && sameEvent(*event, *again), text);
  return 0;
}
