#include "agent/sql/text_trim.hpp"

#include <cstdint>

namespace varlo::agent {
namespace {

bool isSpace(std::uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point starting at `pos` and its length in bytes; an invalid
// sequence counts as one byte that is not white space.
std::uint32_t decodeAt(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  length = 1;
  if (b0 < 0x80) return b0;
  const std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (need == 0 || pos + need > s.size()) return 0xFFFD;
  std::uint32_t c = b0 & (0x3F >> (need - 1));
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  length = need;
  return c;
}

// Start of the code point that ends just before `end`.
std::size_t startBefore(std::string_view s, std::size_t end) {
  std::size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!isSpace(decodeAt(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = startBefore(text, end);
    std::size_t length = 0;
    const std::uint32_t c = decodeAt(text, start, length);
    if (start < begin || start + length != end || !isSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace varlo::agent
