/*
 * Creates owner-only folders and owner-only files opened for appending with explicit syncs.
 * DurableAppender::Open returns a PosixAppender that owns the descriptor and closes it when
 * destroyed; callers Append data and call Sync when it must survive a crash.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/private_files.hpp"

namespace varlo::platform {

namespace {

std::unexpected<Error> privateError(std::string_view op, const std::filesystem::path& file) {
  return Fail(std::string(op) + " " + file.string() + ": " + std::strerror(errno));
}

class PosixAppender final : public DurableAppender {
 public:
  PosixAppender(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppender() override { ::close(fd_); }

  // Loops over partial writes; on an error, bytes already written stay in the file.
  Status Append(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return privateError("write", path_);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
  }

  Status Sync() override {
    // fdatasync flushes the data and the metadata needed to read it back, such as the size, but
    // may skip timestamps.
    if (::fdatasync(fd_) != 0) return privateError("sync", path_);
    return Ok();
  }

  const std::filesystem::path& path() const override { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

Status MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail("create " + folder.string() + ": " + ec.message());
  // chmod applies even to a folder that already existed, but only to the last one; parents created
  // along the way keep their umask bits.
  if (::chmod(folder.c_str(), 0700) != 0) return privateError("restrict", folder);
  return Ok();
}

Result<std::unique_ptr<DurableAppender>> DurableAppender::Open(const std::filesystem::path& file) {
  // Whether the name is new decides below whether the folder must be synced.
  const bool existed = std::filesystem::exists(file);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return privateError("open", file);
  ::fchmod(fd, 0600);  // the same bits whatever the umask or an earlier hand
  if (!existed) {
    // The new name itself must survive a crash.
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return std::unique_ptr<DurableAppender>(new PosixAppender(fd, file));
}

}  // namespace varlo::platform
