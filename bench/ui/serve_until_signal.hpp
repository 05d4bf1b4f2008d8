#pragma once
// Shared start-up of the benchmark servers: block the stop signals before any
// server thread starts (so the threads inherit the mask), print the bound
// port on standard output for the driving script, then wait for SIGINT or
// SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>

namespace varlo::bench {

inline sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

inline void announcePortAndWait(std::uint16_t port, const sigset_t& stopSignals) {
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
}

}  // namespace varlo::bench
