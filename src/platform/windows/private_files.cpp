/*
 * Creates folders whose access list grants full control to Administrators and LocalSystem only,
 * and opens files for durable appending. MakePrivateFolder either creates the folder with that
 * descriptor or, if the folder already exists, replaces its access list, so files opened later
 * inside it through DurableAppender::Open inherit the restriction. WindowsAppender owns its handle
 * from Open until it is destroyed; Append writes in chunks and Sync flushes to disk.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/private_files.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

// Full control for BUILTIN\Administrators and LocalSystem, inherited by
// files and folders made inside; protected, so that nothing is inherited
// from the parent folder.
constexpr const wchar_t* kAdministratorsOnly = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::unexpected<Error> winFailure(const char* op, const std::filesystem::path& file, DWORD code) {
  return Fail(std::string(op) + " " + file.string() + ": " + ErrorText(code));
}

class WindowsAppender final : public DurableAppender {
 public:
  // Takes ownership of h, which Open has already checked is valid; the destructor closes it.
  WindowsAppender(HANDLE h, std::filesystem::path path) : h_(h), path_(std::move(path)) {}
  ~WindowsAppender() override { CloseHandle(h_); }

  Status Append(std::string_view data) override {
    // WriteFile may write fewer bytes than asked, so the rest is written in a loop, at most
    // 0x40000000 bytes per call because the count is a DWORD.
    while (!data.empty()) {
      DWORD written = 0;
      const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
      if (!WriteFile(h_, data.data(), chunk, &written, nullptr)) return winFailure("write", path_, GetLastError());
      data.remove_prefix(written);
    }
    return Ok();
  }

  Status Sync() override {
    if (!FlushFileBuffers(h_)) return winFailure("sync", path_, GetLastError());
    return Ok();
  }

  const std::filesystem::path& path() const override { return path_; }

 private:
  HANDLE h_;
  std::filesystem::path path_;
};

}  // namespace

Status MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // Missing parent folders are created with default access; only the last folder gets the
  // restricted list.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return Fail("create " + folder.parent_path().string() + ": " + ec.message());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &sd, nullptr)) {
    return winFailure("restrict", folder, GetLastError());
  }
  struct Freed {
    PSECURITY_DESCRIPTOR sd;
    ~Freed() { LocalFree(sd); }
  } freed{sd};
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  if (CreateDirectoryW(folder.c_str(), &sa)) return Ok();
  const DWORD created = GetLastError();
  if (created != ERROR_ALREADY_EXISTS) return winFailure("create", folder, created);
  // An existing folder: its access list is set again.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return winFailure("restrict", folder, GetLastError());
  std::wstring name = folder.wstring();
  // PROTECTED_DACL_SECURITY_INFORMATION stops the parent's entries from being inherited, matching
  // the P flag of the descriptor; the owner and group are left unchanged.
  const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr);
  if (set != ERROR_SUCCESS) return winFailure("restrict", folder, set);
  return Ok();
}

Result<std::unique_ptr<DurableAppender>> DurableAppender::Open(const std::filesystem::path& file) {
  // The file inherits the folder's access list.
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winFailure("open", file, GetLastError());
  return std::unique_ptr<DurableAppender>(new WindowsAppender(h, file));
}

}  // namespace varlo::platform
