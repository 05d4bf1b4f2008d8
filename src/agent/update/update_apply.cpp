// Staged files: where they live, how one is moved into place, and how a
// staged executable is swapped in at start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "agent/audit/audit.hpp"
#include "agent/update/update.hpp"
#include "agent/version.hpp"
#include "agent/update/update_internal.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "platform/process.hpp"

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

namespace {

// The child's output on one line: trimmed, line breaks shown as " | ".
std::string oneLine(const std::string& output) {
  std::string text = trimVersionText(output);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') {
      out += " | ";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Puts the running build back at `exe` from `backup`.
Status restoreRunningBuild(const std::filesystem::path& backup, const std::filesystem::path& exe) {
  std::error_code ec;
  std::filesystem::rename(backup, exe, ec);
  if (ec) return renameError(backup, exe, ec);
  return Ok();
}

}  // namespace

Status selfTestBuild(const std::filesystem::path& build, const std::string& advertised, const UpdateOptions& options) {
  auto outcome = platform::RunChildWithVariable(build, kSelfTestVariable, "1", options.selfTestTimeout);
  if (!outcome) return Wrap("self-test could not start", outcome.error());
  const std::string said = oneLine(outcome->output);
  if (!outcome->finished) {
    return Fail("self-test did not end within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.selfTestTimeout).count()) +
                " s" + (said.empty() ? "" : ": " + said));
  }
  if (outcome->exitCode != 0) {
    return Fail("self-test failed with exit code " + std::to_string(outcome->exitCode) +
                (said.empty() ? "" : ": " + said));
  }
  if (said.empty()) return Fail("self-test printed no version");
  Log("Self-test of the new build passed; it reports version", said, "and the server named version", advertised);
  return Ok();
}

Status checkStorageWritable() {
  // The record as it stands, written back: the same write that recording a
  // version needs.
  return config::ChangeStorage([](config::StorageData&) { return Ok(); });
}

Result<bool> applyPendingVersionAt(const std::filesystem::path& exe) {
  const auto pending = withSuffix(exe, ".new");
  const auto backup = withSuffix(exe, ".old");
  const auto versionFile = withSuffix(exe, kPendingVersionSuffix);

  // Only a pending file known to be absent means there is nothing to do; a
  // failed test goes on to the swap, which reports what is wrong.
  std::error_code ec;
  if (!std::filesystem::exists(pending, ec) && !ec) return false;

  Log("Found pending update, applying...");
  std::optional<std::string> version;
  if (std::filesystem::exists(versionFile, ec)) {
    std::ifstream in(versionFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) version = trimVersionText(text);
  }

  // A staged build that cannot start never replaces the running one.
  if (auto st = selfTestBuild(pending, version.value_or("(not recorded)"), CurrentUpdateOptions()); !st) {
    std::filesystem::remove(pending, ec);
    std::filesystem::remove(versionFile, ec);
    return Wrap("staged build refused and removed", st.error());
  }

  std::filesystem::remove(backup, ec);  // a leftover from the previous update

  std::filesystem::rename(exe, backup, ec);
  if (ec) return Wrap("failed to backup current binary", renameError(exe, backup, ec).error());

  std::filesystem::rename(pending, exe, ec);
  if (ec) {
    auto err = renameError(pending, exe, ec);
    if (auto restored = restoreRunningBuild(backup, exe); !restored) {
      return Fail("failed to apply update: " + err.error().message +
                  "; and the running build could not be put back: " + restored.error().message);
    }
    return Wrap("failed to apply update", err.error());
  }

  // The version is recorded only now that the new build is in place; when
  // that fails, the running build goes back and the update is dropped, so
  // that an unrecorded version cannot cause a download loop.
  if (version) {
    auto recorded = config::ChangeStorage([&](config::StorageData& storage) {
      storage.Version = *version;
      return Ok();
    });
    if (!recorded) {
      auto restored = restoreRunningBuild(backup, exe);
      std::filesystem::remove(versionFile, ec);
      if (!restored) {
        return Fail("failed to record the new version: " + recorded.error().message +
                    "; and the running build could not be put back: " + restored.error().message);
      }
      return Wrap("failed to record the new version, update not applied", recorded.error());
    }
  }
  std::filesystem::remove(versionFile, ec);
  audit::RecordUpdate("applied", BuildVersion(), version.value_or(""), "");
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
  if (*applied) {
    // The process ends without a return: the trail's last records go first.
    audit::CloseProcessTrail();
    update_detail::endProcessForRestart();
  }
  return Ok();
}

}  // namespace varlo::agent
