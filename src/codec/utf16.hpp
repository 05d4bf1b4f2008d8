#pragma once
// Conversions between UTF-8, the agent's text everywhere, and UTF-16, the
// text of the Windows API and of ODBC's wide calls and wide character data.
// On Windows they are the system's own (MultiByteToWideChar and
// WideCharToMultiByte); elsewhere a portable form with the same results.
#include <filesystem>
#include <string>
#include <string_view>

namespace varlo::codec {

// Appends the UTF-8 form of `units` to `out`. A surrogate without its
// partner becomes U+FFFD.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view units);

// The UTF-8 form of `units`, with the same rule.
std::string Utf16ToUtf8(std::u16string_view units);

// The UTF-16 form of UTF-8 text. A byte that does not start a valid
// sequence becomes U+FFFD on its own.
std::u16string Utf8ToUtf16(std::string_view text);

// A file system path of UTF-8 text. (A path made from a plain string is read
// in the ANSI code page on Windows, and MinGW's path from UTF-8 characters
// does not convert them either.)
std::filesystem::path Utf8Path(std::string_view text);

}  // namespace varlo::codec
