#pragma once
// Bytes written as hexadecimal digits, two a byte.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varlo {

enum class HexCase { lower, upper };

// Appends the two digits of `byte`.
inline void AppendHex(std::string& out, std::uint8_t byte, HexCase letters = HexCase::lower) {
  const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

// `bytes` as hexadecimal, with `separator` between two bytes when given
// ("AB:CD").
inline std::string EncodeHex(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower,
                             std::string_view separator = {}) {
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    AppendHex(out, bytes[i], letters);
  }
  return out;
}

}  // namespace varlo
