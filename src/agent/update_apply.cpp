// Staged files: where they live, how one is moved into place, and how a
// staged executable is swapped in at start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "agent/update.hpp"
#include "agent/update_internal.hpp"
#include "config/log.hpp"

namespace varlo::agent {

using config::Log;

namespace {

std::filesystem::path withSuffix(std::filesystem::path path, const char* suffix) {
  path += suffix;
  return path;
}

std::filesystem::path derivedPath(const char* suffix) {
  auto exe = update_detail::updateExecutablePath(CurrentUpdateOptions());
  if (!exe) return {};
  return withSuffix(*exe, suffix);
}

std::unexpected<Error> renameError(const std::filesystem::path& from, const std::filesystem::path& to,
                                   const std::error_code& ec) {
  return Fail("rename " + from.string() + " " + to.string() + ": " + ec.message());
}

std::unexpected<Error> fileError(const char* op, const std::filesystem::path& file, int err) {
  return Fail(std::string(op) + " " + file.string() + ": " + std::strerror(err));
}

}  // namespace

std::filesystem::path getPendingBinaryPath() { return derivedPath(".new"); }
std::filesystem::path getBackupBinaryPath() { return derivedPath(".old"); }

Status moveFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  std::error_code ec;
  std::filesystem::rename(src, dst, ec);
  if (!ec) return Ok();

  // No rename (for example between two file systems): copy, then remove.
  errno = 0;
  std::ifstream in(src, std::ios::binary);
  if (!in) return fileError("open", src, errno);
  errno = 0;
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!out) return fileError("create", dst, errno);

  std::vector<char> buffer(1 << 16);
  bool copied = true;
  int copyErrno = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = in.gcount();
    if (n > 0 && !out.write(buffer.data(), n)) {
      copied = false;
      copyErrno = errno;
      break;
    }
  }
  if (copied && in.bad()) {
    copied = false;
    copyErrno = errno;
  }
  if (copied) {
    out.close();
    if (out.fail()) {
      copied = false;
      copyErrno = errno;
    }
  }
  if (!copied) {
    out.close();
    std::filesystem::remove(dst, ec);
    return fileError("copy to", dst, copyErrno != 0 ? copyErrno : EIO);
  }
  in.close();
  if (!std::filesystem::remove(src, ec) || ec) {
    return Fail("remove " + src.string() + ": " + (ec ? ec.message() : std::string("no such file")));
  }
  return Ok();
}

namespace update_detail {

Result<bool> applyPendingVersionAt(const std::filesystem::path& exe) {
  const auto pending = withSuffix(exe, ".new");
  const auto backup = withSuffix(exe, ".old");

  // Only a pending file known to be absent means there is nothing to do; a
  // failed test goes on to the swap, which reports what is wrong.
  std::error_code ec;
  if (!std::filesystem::exists(pending, ec) && !ec) return false;

  Log("Found pending update, applying...");
  std::filesystem::remove(backup, ec);  // a leftover from the previous update

  std::filesystem::rename(exe, backup, ec);
  if (ec) return Wrap("failed to backup current binary", renameError(exe, backup, ec).error());

  std::filesystem::rename(pending, exe, ec);
  if (ec) {
    auto err = renameError(pending, exe, ec);
    std::error_code restoreEc;
    std::filesystem::rename(backup, exe, restoreEc);  // put the running build back
    return Wrap("failed to apply update", err.error());
  }
  Log("Update applied successfully, restarting...");
  return true;
}

void endProcessForRestart() {
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace update_detail

Status ApplyPendingVersion() {
  auto exe = update_detail::updateExecutablePath(CurrentUpdateOptions());
  if (!exe) return Wrap("failed to get executable path", exe.error());
  auto applied = update_detail::applyPendingVersionAt(*exe);
  if (!applied) return std::unexpected(applied.error());
  if (*applied) update_detail::endProcessForRestart();
  return Ok();
}

}  // namespace varlo::agent
