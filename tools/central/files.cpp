/*
 * Writes, reads and creates the central folder's files and folders with POSIX calls, turning each
 * failure into an error that names the path and the system's reason.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace varlo::central {

namespace fs = std::filesystem;

Status WriteFileWithMode(const fs::path& file, std::string_view text, fs::perms mode) {
  const fs::path temp = file.string() + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail("write " + file.string() + ": " + std::strerror(errno));
  // The umask may have taken bits away; set exactly the mode asked for.
  ::fchmod(fd, static_cast<mode_t>(mode));
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from `done`; an interrupted call
  // is retried.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return Fail("write " + file.string() + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes are flushed to disk before the rename, so the rename does not expose a file whose
  // contents are not yet stored.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return Fail("write " + file.string() + ": " + why);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return Fail("write " + file.string() + ": " + why);
  }
  return Ok();
}

Result<std::string> ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("read " + file.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("read " + file.string() + ": read error");
  return text.str();
}

Status MakePrivateDirectory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("create " + dir.string() + ": " + ec.message());
  // Sets exactly owner read, write and search on the last folder only; parents made by
  // create_directories keep whatever mode the umask gives them.
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return Fail("create " + dir.string() + ": " + ec.message());
  return Ok();
}

}  // namespace varlo::central
