#pragma once
// Recognises text that looks like an ISO date-time and is therefore turned
// into a point in time on the way in. It accepts exactly the language of the
// pattern below, matched against the whole text (the anchors bind to the
// start and end of the text, not of a line; \d is an ASCII digit), without a
// regular-expression engine: the language has fixed positions, so a direct
// check is both exact and fast.
#include <string_view>

namespace varlo::codec {

struct IsoDatePattern {
  static constexpr std::string_view kPattern =
      R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?(?:Z|[+-]\d{2}:\d{2})$)";

  bool matches(std::string_view text) const noexcept;
};

inline constexpr IsoDatePattern isoDateRegex{};

}  // namespace varlo::codec
