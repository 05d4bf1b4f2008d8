/*
 * Prefixes each message with the local date and time, adds a newline if it lacks one, and writes
 * the line with one fwrite under a mutex, so lines written through logLine do not interleave.
 */
#include "ui/server/detail/log.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace varlo::ui::detail {

void logLine(std::string_view message) {
  static std::mutex mu;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace varlo::ui::detail
