// varlo-admin-probe: the elevation facts of the running process.
//   varlo-admin-probe               prints "admin" or "not-admin"
//   varlo-admin-probe elevate ARGS  elevates a copy of itself with ARGS and
//                                   prints "elevated" or the error
//   varlo-admin-probe record FILE [ARGS...] [--exit N]
//                                   writes its effective user id and its
//                                   arguments to FILE, then exits with N
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config/elevation.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::puts(varlo::config::IsAdmin() ? "admin" : "not-admin");
    return 0;
  }
  if (args[0] == "elevate") {
    auto st = varlo::config::Elevate(std::vector<std::string>(args.begin() + 1, args.end()));
    std::puts(st ? "elevated" : st.error().message.c_str());
    return st ? 0 : 1;
  }
  if (args[0] == "record" && args.size() >= 2) {
    std::ofstream out(args[1]);
    out << "euid=" << ::geteuid() << "\n";
    int exitCode = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--exit" && i + 1 < args.size()) {
        exitCode = std::stoi(args[i + 1]);
        break;
      }
      out << "arg=" << args[i] << "\n";
    }
    return exitCode;
  }
  return 2;
}
