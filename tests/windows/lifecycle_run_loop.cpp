// The run loop of varlo-lifecycle-test.exe in service mode: the agent's real
// run loop needs the messaging, SQL and HTTPS libraries, which this cross
// build leaves out. This one logs as the real one does and writes a line to
// "run-loop.txt" beside the executable when it starts and when it has been
// stopped, so the driver sees which process ran it and that the stop request
// reached it.
#include <windows.h>

#include "agent/run.hpp"
#include "agent/service/service.hpp"
#include "config/log.hpp"
#include "lifecycle.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace varlo::agent {

namespace {

void writeRunLoopLine(const std::string& line) {
  auto exe = platform::ExecutablePath();
  if (!exe) {
    config::Log("run loop: no executable path:", exe.error());
    return;
  }
  if (auto st = platform::AppendToFile(exe->parent_path() / wintest::kRunLoopFile, line); !st) {
    config::Log("run loop:", st.error());
  }
}

}  // namespace

RunOutcome Run(StopSignal& stopCh) {
  const auto pid = static_cast<std::uint32_t>(GetCurrentProcessId());
  config::Log("Starting VARLO Agent...");
  // Whether the parent-process test recognised the service manager; the
  // driver reports it (under Wine it is false, see lifecycle_driver.cpp).
  writeRunLoopLine(wintest::StartedLine(pid) + "service=" + (IsWindowsService() ? "1" : "0") + "\n");
  config::Log("Agent running. Waiting for stop signal...");
  stopCh.Wait();
  config::Log("Shutting down...");
  writeRunLoopLine(wintest::StoppedLine(pid));
  config::Log("Shutdown complete");
  return RunOutcome::Stopped;
}

}  // namespace varlo::agent
