#pragma once
// UTF-8 encoding and checks, shared by every part that reads or writes
// UTF-8 text (the JSON writer and reader, the SQL layer, the endpoint hash,
// the console's HTML reader). A byte that does not
// start a valid sequence (overlong forms, surrogates, values above U+10FFFF,
// truncated sequences) counts as one invalid byte and is replaced on its own
// by U+FFFD, so the replacement never merges bytes into a new character.
#include <cstddef>
#include <string>
#include <string_view>

namespace varlo::codec {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Writes the UTF-8 form of `cp` (at most four bytes) at `out` and returns the
// number of bytes written. A surrogate or a value above U+10FFFF is written
// as U+FFFD.
inline std::size_t EncodeUtf8(char32_t cp, char* out) {
  auto* q = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    q[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    q[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    q[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x10000) {
    q[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    q[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    q[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  q[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  q[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  q[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  q[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `cp` to `out`, as EncodeUtf8 writes it.
inline void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(cp, bytes));
}

// Length of the valid UTF-8 sequence at s[i] (s[i] >= 0x80), or 0 when the
// bytes there are not one; `cp` receives the code point.
inline std::size_t Utf8SequenceAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Offset of the first invalid byte, or s.size() when the text is valid.
std::size_t FirstInvalidUtf8(std::string_view s);

// The text with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

}  // namespace varlo::codec
