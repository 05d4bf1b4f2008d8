#pragma once
// Decoding of text in the Windows-1250 code page (Central European), in which
// the accounting software stores its settings.
#include <string>
#include <string_view>

namespace varlo::agent {

// The text of `bytes` as UTF-8. Bytes that the code page leaves undefined
// (0x81, 0x83, 0x88, 0x90, 0x98) become U+FFFD.
std::string decodeWindows1250(std::string_view bytes);

}  // namespace varlo::agent
