// Downloading, verifying and staging a new executable.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "agent/audit/audit.hpp"
#include "agent/update/update.hpp"
#include "agent/version.hpp"
#include "agent/update/update_http.hpp"
#include "agent/update/update_internal.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "platform/files.hpp"

namespace varlo::agent {

using config::Log;

namespace {

constexpr std::size_t kSignatureLimit = 4096;

// The periodic check and requests from the central server share the download
// and pending files, so downloads run one at a time.
std::mutex& downloadMutex() {
  static std::mutex mu;
  return mu;
}

struct RefusedVersion {
  std::mutex mu;
  std::string version;
  std::chrono::steady_clock::time_point until;
  std::chrono::steady_clock::duration wait{};
};

RefusedVersion& refused() {
  static RefusedVersion r;
  return r;
}

// Writes the executable's body into the download file, which it creates once
// the response turns out to be a 200.
class DownloadReceiver : public HttpReceiver {
 public:
  explicit DownloadReceiver(const UpdateOptions& options) : options_(options) {}

  Status OnStatus(long status) override {
    if (status != 200) return statusError(status);
    if (auto exe = update_detail::updateExecutablePath(options_)) {
      pending_ = *exe;
      pending_ += ".new";
    }
    if (pending_.empty()) return Fail("failed to determine pending binary path");

    file_ = update_detail::downloadFilePath(options_);
    // A fresh file, never an existing one: whatever sits at that name in a
    // shared temporary folder (a link planted by someone else, for example)
    // is removed, and the creation fails should it reappear.
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    errno = 0;
    out_.open(file_, std::ios::binary | std::ios::out | std::ios::noreplace);
    if (!out_) {
      const int err = errno;
      return Fail("failed to create temp file: open " + file_.string() + ": " +
                  (err != 0 ? std::strerror(err) : "cannot be created"));
    }
    created_ = true;
    return Ok();
  }

  Status OnBody(std::string_view piece) override {
    if (!out_.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
      const int err = errno;
      return Fail("failed to save update: write " + file_.string() + ": " +
                  (err != 0 ? std::strerror(err) : "write failed"));
    }
    return Ok();
  }

  // Closes the download file; an error when its last bytes did not reach it.
  Status Close() {
    errno = 0;
    out_.close();
    if (out_.fail()) {
      const int err = errno;
      return Fail("failed to save update: close " + file_.string() + ": " +
                  (err != 0 ? std::strerror(err) : "write failed"));
    }
    return Ok();
  }

  void Discard() {
    if (!created_) return;
    if (out_.is_open()) out_.close();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }

  bool created() const { return created_; }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& pending() const { return pending_; }

 private:
  const UpdateOptions& options_;
  std::filesystem::path pending_;
  std::filesystem::path file_;
  std::ofstream out_;
  bool created_ = false;
};

// Fetches the detached signature published beside the executable and checks
// the download file against it (or checks the file's own signature where the
// platform's executables carry one).
Status verifyDownload(const std::string& downloadUrl, const std::filesystem::path& file, const std::string& version,
                      const UpdateOptions& options, const StopSignal* cancel) {
  std::string signature;
  if (platform::CodeSignatureIsDetached()) {
    HttpTextReceiver body(kSignatureLimit);
    HttpOptions http{options.caFile, options.connectTimeout, options.stallTimeout, cancel};
    if (auto got = httpGet(downloadUrl + kSignatureSuffix, http, body); !got) {
      return Wrap("failed to download update signature", got.error().error);
    }
    signature = body.text();
  }
  if (auto st = platform::VerifyCodeSignature(file, signature, options.signature); !st) {
    // A signature that could not be fetched may come next time; a build
    // whose signature does not verify stays refused.
    update_detail::noteRefusedVersion(version);
    audit::RecordUpdate("refused", BuildVersion(), version, "failed to verify update: " + st.error().message);
    return Wrap("failed to verify update", st.error());
  }
  return Ok();
}

// The staged file gets the running executable's permission bits, so that it
// can be started in its place.
Status copyPermissions(const std::filesystem::path& exe, const std::filesystem::path& staged) {
  std::error_code ec;
  const auto perms = std::filesystem::status(exe, ec).permissions();
  if (ec) return Fail("stat " + exe.string() + ": " + ec.message());
  std::filesystem::permissions(staged, perms, std::filesystem::perm_options::replace, ec);
  if (ec) return Fail("chmod " + staged.string() + ": " + ec.message());
  return Ok();
}

Status downloadLocked(const std::string& serverHTTP, const std::string& newVersion, const StopSignal* cancel) {
  const auto options = CurrentUpdateOptions();
  // The version is recorded once the build is applied; when the storage
  // cannot be written that would fail and the same build would be fetched
  // again and again, so nothing is fetched at all.
  if (auto st = update_detail::checkStorageWritable(); !st) {
    return Wrap("storage cannot be written, update not downloaded", st.error());
  }
  const std::string url = serverHTTP + kDownloadPath;
  DownloadReceiver receiver(options);
  HttpOptions http{options.caFile, options.connectTimeout, options.stallTimeout, cancel};

  auto got = httpGet(url, http, receiver);
  if (!got) {
    receiver.Discard();
    if (got.error().fromReceiver) return std::unexpected(got.error().error);
    // A failure after the body started arriving is a failure to save it.
    if (receiver.created()) return Wrap("failed to save update", got.error().error);
    return Wrap("failed to download update", got.error().error);
  }
  if (auto st = receiver.Close(); !st) {
    receiver.Discard();
    return st;
  }
  if (auto st = verifyDownload(url, receiver.file(), newVersion, options, cancel); !st) {
    receiver.Discard();
    return st;
  }

  // The verified file goes beside the executable under a working name first
  // and takes the pending name with one rename in that folder, so that a
  // crash during a copy between file systems never leaves a partial pending
  // file for the next start to swap in.
  std::filesystem::path part = receiver.pending();
  part += ".part";
  std::error_code ec;
  std::filesystem::remove(part, ec);
  if (auto st = moveFile(receiver.file(), part); !st) {
    receiver.Discard();
    std::filesystem::remove(part, ec);
    return Wrap("failed to stage update", st.error());
  }
  auto exe = update_detail::updateExecutablePath(options);
  if (auto st = exe ? copyPermissions(*exe, part) : Status(std::unexpected(exe.error())); !st) {
    std::filesystem::remove(part, ec);
    return Wrap("failed to stage update", st.error());
  }
  // The build proves that it starts, beside the running one and with its
  // deployment and storage, before it is staged.
  if (auto st = update_detail::selfTestBuild(part, newVersion, options); !st) {
    std::filesystem::remove(part, ec);
    update_detail::noteRefusedVersion(newVersion);
    return Wrap("new build refused", st.error());
  }

  std::filesystem::path versionFile = receiver.pending();
  versionFile += ".version";
  std::filesystem::remove(receiver.pending(), ec);
  std::filesystem::rename(part, receiver.pending(), ec);
  if (ec) {
    auto err = Fail("rename " + part.string() + " " + receiver.pending().string() + ": " + ec.message());
    std::filesystem::remove(part, ec);
    return Wrap("failed to stage update", err.error());
  }
  if (auto st = platform::ReplaceFileContents(versionFile, newVersion); !st) {
    std::filesystem::remove(receiver.pending(), ec);
    return Wrap("failed to stage update", st.error());
  }
  Log("Update downloaded and staged, will apply on next restart");
  audit::RecordUpdate("fetched", BuildVersion(), newVersion, "staged, applied at the next start");
  return Ok();
}

}  // namespace

void update_detail::noteRefusedVersion(const std::string& version) {
  auto& r = refused();
  std::lock_guard lock(r.mu);
  if (r.version == version) {
    r.wait = std::min<std::chrono::steady_clock::duration>(r.wait * 2, kLongestRefusalWait);
  } else {
    r.version = version;
    r.wait = kFirstRefusalWait;
  }
  r.until = std::chrono::steady_clock::now() + r.wait;
}

std::optional<std::chrono::steady_clock::duration> update_detail::refusedVersionWait(const std::string& version) {
  auto& r = refused();
  std::lock_guard lock(r.mu);
  const auto now = std::chrono::steady_clock::now();
  if (r.version != version || now >= r.until) return std::nullopt;
  return r.until - now;
}

Status DownloadUpdate(const std::string& serverHTTP, const std::string& newVersion, const StopSignal* cancel) {
  std::unique_lock lock(downloadMutex(), std::try_to_lock);
  // The caller logs this like any other failed download.
  if (!lock.owns_lock()) return Fail("another update download is in progress");
  return downloadLocked(serverHTTP, newVersion, cancel);
}

Status PerformUpdate(const std::string& serverHTTP, const std::string& newVersion, const StopSignal* cancel) {
  if (auto st = DownloadUpdate(serverHTTP, newVersion, cancel); !st) return st;
  Log("Triggering service restart to apply update...");
  update_detail::endProcessForRestart();
}

}  // namespace varlo::agent
