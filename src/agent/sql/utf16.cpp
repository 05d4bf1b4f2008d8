/*
 * Converts UTF-16 code units to UTF-8. AppendUtf16AsUtf8 writes straight into the output string's
 * buffer, utf16ToUtf8 runs it on an empty string, and appendUtf8 encodes a single code point
 * through utf8proc.
 */
#include "agent/sql/utf16.hpp"

#include <utf8proc.h>

namespace varlo::agent {

void appendUtf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t bytes[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view units) {
  // Three bytes per unit at most (a pair of units takes four); written in
  // place, with a plain copy for the ASCII that most texts are made of.
  const std::size_t old = out.size();
  // The string is grown by the worst case of three bytes per unit, and the lambda's return value
  // cuts it back to the bytes actually written: "é" reserves 3 bytes and keeps 2.
  out.resize_and_overwrite(old + 3 * units.size(), [old, units](char* base, std::size_t) {
    auto* q = reinterpret_cast<unsigned char*>(base + old);
    const std::size_t n = units.size();
    for (std::size_t i = 0; i < n; ++i) {
      char32_t cp = units[i];
      if (cp < 0x80) {
        *q++ = static_cast<unsigned char>(cp);
        continue;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes for two units, within the six
        // reserved.
        if (cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
          ++i;
        } else {
          cp = 0xFFFD;  // a surrogate without its partner
        }
      }
      if (cp < 0x800) {
        *q++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
        *q++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        *q++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
        *q++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *q++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      } else {
        *q++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
        *q++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *q++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *q++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      }
    }
    return static_cast<std::size_t>(reinterpret_cast<char*>(q) - base);
  });
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  AppendUtf16AsUtf8(out, units);
  return out;
}

}  // namespace varlo::agent
