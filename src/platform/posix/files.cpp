/*
 * POSIX file writing: appending, whole-file replacement, and reading a file's identity stamp.
 * replaceWithMode writes and fsyncs a uniquely named temporary file, renames it over the target
 * and then fsyncs the folder, so readers see either the old or the new contents.
 * ReplaceFileContents and ReplacePrivateFileContents differ only in the mode they pass.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "platform/files.hpp"

namespace varlo::platform {

namespace {

std::unexpected<Error> sysError(std::string_view op, const std::filesystem::path& file) {
  return Fail(std::string(op) + " " + file.string() + ": " + std::strerror(errno));
}

// Loops because write may store fewer bytes than asked; an interrupted call is retried, and any
// other error returns false with errno left for sysError.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Status AppendToFile(const std::filesystem::path& file, std::string_view data) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", file);
  const ssize_t n = ::write(fd, data.data(), data.size());
  // close may change errno, so the write's error is saved and restored before sysError reads it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (n < 0) return sysError("write", file);
  return Ok();
}

namespace {

Status replaceWithMode(const std::filesystem::path& file, std::string_view data, mode_t mode) {
  // thread_local gives each thread its own generator, so concurrent callers share no state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp = file;
  // The process id keeps two processes writing the same file apart even
  // when their generators started alike (a forked child, for example).
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() & 0xFFFFFFFF);

  // O_EXCL refuses an existing name, so a collision fails rather than two writers sharing one
  // temporary file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return sysError("open", temp);
  ::fchmod(fd, mode);  // the same bits whatever the umask
  if (!writeAll(fd, data) || ::fsync(fd) != 0) {
    auto err = sysError("write", temp);
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  }
  if (::close(fd) != 0) {
    auto err = sysError("close", temp);
    ::unlink(temp.c_str());
    return err;
  }
  // rename replaces the target in one step, so a reader never sees a partly written file.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    auto err = sysError("rename", temp);
    ::unlink(temp.c_str());
    return err;
  }
  // Make the rename itself durable.
  const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // Failure to open or sync the folder is ignored; the contents are already written and renamed.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace

Status ReplaceFileContents(const std::filesystem::path& file, std::string_view data) {
  return replaceWithMode(file, data, 0644);
}

Status ReplacePrivateFileContents(const std::filesystem::path& file, std::string_view data) {
  return replaceWithMode(file, data, 0600);
}

std::optional<FileStamp> StampOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.file = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds combined into one count, e.g. 2 s and 500 ns give 2000000500.
  stamp.writtenNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace varlo::platform
