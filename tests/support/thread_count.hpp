#pragma once
// The number of threads of this process, as the kernel counts them; -1 when
// it cannot be read. For tests that check that repeated work leaves no
// thread behind.
#include <fstream>
#include <string>

namespace varlo::testing {

inline int ThreadsNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace varlo::testing
