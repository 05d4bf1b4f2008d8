#pragma once
// UTF-16 text, as ODBC delivers wide-character data (SQL_C_WCHAR), to UTF-8.
#include <string>
#include <string_view>

namespace varlo::agent {

// Appends the UTF-8 form of the code point `cp`.
void appendUtf8(std::string& out, char32_t cp);

// The UTF-8 form of `units`. A surrogate without its partner becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

// Appends the UTF-8 form of `units` to `out`, with the same rule.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view units);

}  // namespace varlo::agent
