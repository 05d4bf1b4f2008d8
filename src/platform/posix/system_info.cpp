/*
 * Gathers facts about the machine and the account for support reports: the host name, a one-line
 * description of the kernel with the distribution's name when there is one, and the effective
 * user's name. Each function returns an empty string (or, for the account, a numeric fallback)
 * when the system call fails.
 */
#include <pwd.h>
#include <unistd.h>
#include "platform/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <fstream>

namespace varlo::platform {

namespace {

// PRETTY_NAME of /etc/os-release, the distribution's own name for itself.
std::string distribution() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=", so `value` is everything after the equals sign.
    std::string value = line.substr(12);
    // Strips one pair of matching quotes: "My Linux" in double or single quotes becomes My Linux,
    // while a value that only opens a quote is kept as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so even a truncated name ends
  // in a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string OperatingSystem() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  std::string out = std::string(u.sysname) + " " + u.release + " " + u.version;
  if (const std::string name = distribution(); !name.empty()) out += " (" + name + ")";
  out += ", ";
  out += u.machine;
  return out;
}

std::string CurrentAccountName() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  // When the user database has no entry, the numeric id is reported instead, for example "uid
  // 1000".
  return "uid " + std::to_string(::geteuid());
}

const char* ServiceKind() { return "service"; }

}  // namespace varlo::platform
