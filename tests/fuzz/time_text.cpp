// The date and time matchers. Properties: the ISO date pattern check agrees
// with a regular-expression engine on the pattern itself; RFC 3339 text that
// parses, written in the writer's form, parses to the same point in time;
// a bound time value's default text binds to the same instant and offset
// (its fraction dropped).
#include <regex>

#include "codec/iso_date.hpp"
#include "codec/time_text.hpp"
#include "fuzz_check.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/value_text.hpp"

using namespace varlo;
using namespace varlo::codec;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = FuzzText(data, size);

  // \d as [0-9]: the pattern's digits are ASCII digits only.
  static const std::regex pattern(
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]{1,3})?(?:Z|[+-][0-9]{2}:[0-9]{2}))");
  const bool engine = std::regex_match(text.begin(), text.end(), pattern);
  FUZZ_CHECK(isoDateRegex.matches(text) == engine, std::string(text));

  if (auto t = ParseRFC3339(text)) {
    std::string written;
    auto st = AppendTimeText(written, *t);
    FUZZ_CHECK(st.has_value(), std::string(text) + ": " + st.error().message);
    auto again = ParseRFC3339(written);
    FUZZ_CHECK(again && *again == *t, std::string(text) + " -> " + written);
    FUZZ_CHECK(TimeSecondsText(*t) == written.substr(0, 19) + written.substr(written.find_first_of("Z+-", 19)),
               written + " / " + TimeSecondsText(*t));
  }

  if (auto t = ui::parseTimeValue(text)) {
    const std::string shown = ui::timeDefaultText(*t);
    auto again = ui::parseTimeValue(shown);
    FUZZ_CHECK(again.has_value(), std::string(text) + " -> " + shown + ": " + again.error().message);
    Time whole = *t;
    whole.nanos = 0;
    FUZZ_CHECK(*again == whole, std::string(text) + " -> " + shown);
  }
  return 0;
}
