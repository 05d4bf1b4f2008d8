#include <windows.h>
#include <sddl.h>

#include <random>
#include <string>

#include "platform/files.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

// The error code is taken by the caller right after the failed call, before
// anything else can change it.
std::unexpected<Error> failWith(const char* op, const std::filesystem::path& file, DWORD code) {
  return Fail(std::string(op) + " " + file.string() + ": " + ErrorText(code));
}

}  // namespace

Status AppendToFile(const std::filesystem::path& file, std::string_view data) {
  FileHandle f;
  f.h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return failWith("open", file, GetLastError());
  DWORD written = 0;
  if (!WriteFile(f.h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    return failWith("write", file, GetLastError());
  }
  return Ok();
}

namespace {

// The temporary file is made with `security` (null: the folder's inherited
// access list); the rename keeps it.
Status replaceWith(const std::filesystem::path& file, std::string_view data, SECURITY_ATTRIBUTES* security) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp = file;
  // The process id keeps two processes writing the same file apart.
  temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(rng() & 0xFFFFFFFF);
  {
    FileHandle f;
    f.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return failWith("open", temp, GetLastError());
    if (!writeAll(f.h, data) || !FlushFileBuffers(f.h)) {
      auto err = failWith("write", temp, GetLastError());
      CloseHandle(f.h);
      f.h = INVALID_HANDLE_VALUE;
      DeleteFileW(temp.c_str());
      return err;
    }
  }
  if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto err = failWith("rename", temp, GetLastError());
    DeleteFileW(temp.c_str());
    return err;
  }
  return Ok();
}

}  // namespace

Status ReplaceFileContents(const std::filesystem::path& file, std::string_view data) {
  return replaceWith(file, data, nullptr);
}

Status ReplacePrivateFileContents(const std::filesystem::path& file, std::string_view data) {
  // Protected (no inherited entries): full control for the built-in
  // Administrators group and for SYSTEM, nobody else.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return failWith("describe the access of", file, GetLastError());
  }
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = descriptor;
  security.bInheritHandle = FALSE;
  auto st = replaceWith(file, data, &security);
  LocalFree(descriptor);
  return st;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
  // Opened for its attributes only, sharing everything: a writer or a
  // rename in progress is not disturbed.
  FileHandle f;
  f.h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.h, &info)) return std::nullopt;
  FileStamp stamp;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // 100-nanosecond intervals since 1601-01-01.
  const std::uint64_t written =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  stamp.writtenNs = (static_cast<std::int64_t>(written) - kFrom1601To1970) * 100;
  return stamp;
}

}  // namespace varlo::platform

