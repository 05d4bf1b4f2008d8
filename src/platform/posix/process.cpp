#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process.hpp"

namespace varlo::platform {

Result<std::filesystem::path> ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  if (static_cast<std::size_t>(n) == buf.size()) return Fail("readlink /proc/self/exe: path too long");
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

Result<std::filesystem::path> TemporaryDirectory() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("temporary folder: " + ec.message());
  return dir;
}

}  // namespace varlo::platform
