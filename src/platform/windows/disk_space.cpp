#include "platform/disk_space.hpp"

#include <windows.h>

#include "platform/windows/win_error.hpp"

namespace varlo::platform {

Result<DiskSpace> DiskSpaceOf(const std::filesystem::path& path) {
  // The folder itself may be a mount point of another volume: ask for it,
  // not for its drive's root.
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(path.wstring().c_str(), &available, &total, &free)) {
    return Fail("GetDiskFreeSpaceEx " + path.string() + ": " + LastErrorText());
  }
  return DiskSpace{available.QuadPart, total.QuadPart};
}

}  // namespace varlo::platform
