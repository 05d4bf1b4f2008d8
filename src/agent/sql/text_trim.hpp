#pragma once
// Trimming of white space at both ends of UTF-8 text.
#include <string_view>

namespace varlo::agent {

// `text` without the white space at its ends: ASCII tab, line feed, vertical
// tab, form feed, carriage return and blank, and the Unicode white space
// characters U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
std::string_view trimSpace(std::string_view text);

}  // namespace varlo::agent
