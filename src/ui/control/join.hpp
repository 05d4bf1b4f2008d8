#pragma once
// Small text helpers shared by the controls' implementations.
#include <initializer_list>
#include <string>
#include <string_view>

#include "ui/element/elements.hpp"

namespace varlo::ui::detail {

// The texts joined with one blank.
inline std::string joinBlank(std::initializer_list<std::string_view> texts) {
  std::string out;
  bool first = true;
  for (std::string_view t : texts) {
    if (!first) out += ' ';
    out += t;
    first = false;
  }
  return out;
}

// A text as the body of a single-quoted JavaScript string: JSON string
// escaping, plus the apostrophe, so no value can end the string early.
inline std::string jsSingleQuoted(std::string_view text) {
  std::string out;
  for (char c : escapeJS(text)) {
    if (c == '\'') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace varlo::ui::detail
