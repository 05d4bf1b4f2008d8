#pragma once
// ASCII text by the byte, never by locale: the white space, case folding
// and trimming that the toolkit's parsers, scanners and builders share.
// Bytes outside ASCII are left as they are.
#include <string>
#include <string_view>

namespace varlo::ascii {

// HTML's ASCII white space: space, tab, line feed, form feed, carriage return.
constexpr bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The C locale's white space: HTML's and the vertical tab.
constexpr bool IsSpace(char c) { return IsHtmlSpace(c) || c == '\v'; }

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// `text` without `IsSpace` characters at either end.
constexpr std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace varlo::ascii
