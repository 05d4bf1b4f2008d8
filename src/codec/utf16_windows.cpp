#include "codec/utf16.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace varlo::codec {
namespace {

// The system converts at most INT_MAX units at once: longer texts go in
// pieces that do not split a surrogate pair or a UTF-8 sequence.
constexpr std::size_t kMostAtOnce = INT_MAX / 4;

}  // namespace

void AppendUtf16AsUtf8(std::string& out, std::u16string_view units) {
  while (!units.empty()) {
    std::size_t take = std::min(units.size(), kMostAtOnce);
    if (take < units.size() && units[take - 1] >= 0xD800 && units[take - 1] <= 0xDBFF) --take;
    const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
    // Without WC_ERR_INVALID_CHARS a surrogate without its partner becomes
    // U+FFFD.
    const int need = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(take), nullptr, 0, nullptr, nullptr);
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(need));
    ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(take), out.data() + old, need, nullptr, nullptr);
    units.remove_prefix(take);
  }
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  AppendUtf16AsUtf8(out, units);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  while (!text.empty()) {
    std::size_t take = std::min(text.size(), kMostAtOnce);
    // Back up to the start of a sequence so that none is cut in two.
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    // Without MB_ERR_INVALID_CHARS an invalid byte becomes U+FFFD.
    const int need = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(take), nullptr, 0);
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(need));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(take), reinterpret_cast<wchar_t*>(out.data() + old),
                          need);
    text.remove_prefix(take);
  }
  return out;
}

std::filesystem::path Utf8Path(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

}  // namespace varlo::codec
