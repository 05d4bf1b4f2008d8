#include <windows.h>

#include <string>

#include "platform/process.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail("GetModuleFileName: " + LastErrorText());
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::filesystem::path> TemporaryDirectory() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0) return Fail("GetTempPath: " + LastErrorText());
  if (n > buf.size()) {
    buf.resize(n);
    const DWORD m = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (m == 0 || m > buf.size()) return Fail("GetTempPath: " + LastErrorText());
    buf.resize(m);
  } else {
    buf.resize(n);
  }
  return std::filesystem::path(buf);
}

}  // namespace varlo::platform
