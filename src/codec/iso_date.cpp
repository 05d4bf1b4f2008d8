/*
 * Checks text against the ISO date-time pattern by fixed byte offsets: nineteen bytes of digits
 * and separators, an optional fraction, then a zone. Digit fields are only checked for being
 * digits, so "9999-99-99T99:99:99Z" matches.
 */
#include "codec/iso_date.hpp"

namespace varlo::codec {

namespace {

// Reads s[from] to s[from + count - 1] unchecked; matches checks the length before each call.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool IsoDatePattern::matches(std::string_view s) const noexcept {
  // "dddd-dd-ddTdd:dd:dd" (19 bytes), an optional "." with 1 to 3 digits,
  // then "Z" or "+dd:dd" / "-dd:dd": 20 to 29 bytes in all.
  if (s.size() < 20 || s.size() > 29) return false;
  if (!digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) || s[10] != 'T' ||
      !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
    return false;
  }
  std::size_t i = 19;
  if (s[i] == '.') {
    ++i;
    std::size_t n = 0;
    while (i < s.size() && n < 4 && s[i] >= '0' && s[i] <= '9') ++i, ++n;
    if (n < 1 || n > 3) return false;
  }
  // Everything left must be exactly "Z" or a six-byte offset; any trailing byte after it fails the
  // size test.
  const std::string_view zone = s.substr(i);
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
         digits(zone, 4, 2);
}

}  // namespace varlo::codec
