#pragma once
// varlo-lifecycle-test.exe: drives the agent's real service operations
// against the service control manager and is itself the service binary.
// Started with the argument "lifecycle" it is the driver; started by the
// service manager (with no arguments, as InstallService registers it) it
// runs RunAsService with the agent's service handler and a run loop that
// writes lines to a file beside the executable.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace varlo::wintest {

// The service this test creates and deletes: not the agent's own name, so a
// machine with the agent installed keeps it.
inline constexpr const char* kServiceName = "varlo-agent-lifecycle-test";
inline constexpr const char* kRunLoopFile = "run-loop.txt";
inline constexpr const char* kLogsFile = "logs";

// The run loop's lines: "started <pid> service=<0|1>" and "stopped <pid>".
std::string StartedLine(std::uint32_t pid);
std::string StoppedLine(std::uint32_t pid);

// The whole lifecycle; the process's exit code. `exe` is this executable.
int RunLifecycle(const std::filesystem::path& exe);

// Reads the installed configuration back through QueryServiceConfig and
// QueryServiceConfig2 and checks it against what InstallService writes.
void CheckInstalledConfig(Checks& checks, const std::string& name, const std::filesystem::path& exe);

// The contents of a file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& file);

// Waits until `file` contains `needle` or the time is up; true when found.
bool WaitForText(const std::filesystem::path& file, std::string_view needle, std::chrono::milliseconds limit);

// Asks ServiceStatus until it answers `word` or the time is up. `seen` gets
// every answer, consecutive repeats folded; false on a timeout or an error.
bool WaitForStatusWord(const std::string& name, const std::string& word, std::chrono::milliseconds limit,
                       std::vector<std::string>& seen);

std::string Join(const std::vector<std::string>& words);

}  // namespace varlo::wintest
