#pragma once
// Moves the test process into a network namespace of its own with only a
// loopback interface, so that it can use fixed ports (such as the messaging
// server's 4222) without meeting anything else on the machine. Every thread
// and process started afterwards shares the namespace. Needs root.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace varlo::testing {

// Empty on success, else why it could not be done.
inline std::string EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return "socket failed";
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok ? "" : "cannot bring the loopback interface up";
}

}  // namespace varlo::testing
