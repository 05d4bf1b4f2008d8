/*
 * Move-only owners for service handles and kernel handles. Each owner closes its handle in reset
 * and in its destructor, and a moved-from owner holds null and closes nothing. The UTF-8/UTF-16
 * conversions use the two-call pattern of the Win32 conversion functions: the first call gets the
 * size, the second fills the buffer.
 */
#pragma once
// Owners of Win32 handles, and UTF-8 <-> UTF-16 text conversion.
#include <windows.h>

#include <string>
#include <string_view>

namespace varlo::platform {

// A service control manager or service handle, closed with CloseServiceHandle.
class ScHandle {
 public:
  ScHandle() = default;
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  // The source is left null so that only one owner ever closes the handle.
  ScHandle(ScHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  ScHandle& operator=(ScHandle&& other) noexcept {
    // A self-move is skipped; without this check, reset would close the very handle that is then
    // taken back.
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() { reset(); }

  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseServiceHandle(h_);
    h_ = nullptr;
  }

 private:
  SC_HANDLE h_ = nullptr;
};

// A kernel object handle (process, thread, file, snapshot), closed with
// CloseHandle.
class KernelHandle {
 public:
  KernelHandle() = default;
  // INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is stored as null, so operator
  // bool reports failure under both failure conventions and reset never tries to close it.
  explicit KernelHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  KernelHandle(KernelHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  KernelHandle& operator=(KernelHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  ~KernelHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

inline std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call, with no buffer, answers the needed length; if it fails it gives 0, and the
  // result is an empty string, the same as for empty input.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Same two-step sizing as Widen; if the size query fails, the result is an empty string.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  }
  return utf8;
}

}  // namespace varlo::platform
