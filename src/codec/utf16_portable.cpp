#include "codec/utf16.hpp"

#include "codec/utf8.hpp"

namespace varlo::codec {

void AppendUtf16AsUtf8(std::string& out, std::u16string_view units) {
  // Three bytes per unit at most (a pair of units takes four); written in
  // place, with a plain copy for the ASCII that most texts are made of.
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + 3 * units.size(), [old, units](char* base, std::size_t) {
    char* q = base + old;
    const std::size_t n = units.size();
    for (std::size_t i = 0; i < n; ++i) {
      char32_t cp = units[i];
      if (cp < 0x80) {
        *q++ = static_cast<char>(cp);
        continue;
      }
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
      q += EncodeUtf8(cp, q);  // a surrogate left alone becomes U+FFFD
    }
    return static_cast<std::size_t>(q - base);
  });
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  AppendUtf16AsUtf8(out, units);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      length = Utf8SequenceAt(text, i, cp);
      if (length == 0) {
        cp = 0xFFFD;
        length = 1;
      }
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::filesystem::path Utf8Path(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace varlo::codec
