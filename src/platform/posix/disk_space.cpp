/*
 * Reports the bytes free to unprivileged writers and the total bytes of the filesystem holding a
 * path, from statvfs block counts multiplied by the fragment size, or by the block size when the
 * fragment size is 0.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace varlo::platform {

Result<DiskSpace> DiskSpaceOf(const std::filesystem::path& path) {
  struct statvfs fs{};
  if (::statvfs(path.c_str(), &fs) != 0) {
    const int err = errno;
    return Fail("statvfs " + path.string() + ": " + std::strerror(err));
  }
  // f_bavail: blocks free for unprivileged writers, in fragment-size units.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * unit, static_cast<std::uint64_t>(fs.f_blocks) * unit};
}

}  // namespace varlo::platform
