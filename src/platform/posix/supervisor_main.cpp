// varlo-service-manager REGISTRY NAME: supervises the registered service NAME
// of the stand-in service manager. Started detached by the service manager's
// start operation, which reads its answer on descriptor 3.
#include <signal.h>

#include <cstdio>

#include "platform/posix/spawn_detached.hpp"
#include "platform/posix/supervisor.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: varlo-service-manager REGISTRY NAME\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  varlo::platform::standin::Supervisor supervisor(argv[1], argv[2]);
  return supervisor.Run(varlo::platform::standin::kAnswerFd);
}
