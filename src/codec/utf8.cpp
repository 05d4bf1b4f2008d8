/*
 * Finds and repairs invalid UTF-8. Bytes below 0x80 are stepped over one at a time, and any other
 * byte goes through Utf8SequenceAt. ToValidUtf8 starts its scan where FirstInvalidUtf8 stops,
 * because everything before that point is valid.
 */
#include "codec/utf8.hpp"

namespace varlo::codec {

std::size_t FirstInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = Utf8SequenceAt(s, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return s.size();
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = FirstInvalidUtf8(s);
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = Utf8SequenceAt(s, i, cp);
    if (len != 0) {
      i += len;
      continue;
    }
    // The valid run since `start` is copied in one append before the replacement, so "a\xFFb"
    // becomes "a", U+FFFD, "b".
    out.append(s.data() + start, i - start);
    out += kReplacementCharacter;
    start = ++i;
  }
  out.append(s.data() + start, s.size() - start);
  return out;
}

}  // namespace varlo::codec
