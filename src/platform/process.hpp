#pragma once
// Facts about the running process.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace varlo::platform {

// Full path of the running executable.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

// Keeps the memory allocator to two heaps shared by every thread. The C
// library's allocator otherwise gives threads heaps of their own as they
// contend (up to eight per core), and a long-running process with several
// threads grows by the free pages those heaps keep; two keep the agent's
// memory flat under sustained requests while many instances starting at once
// do not all queue on one heap's lock. Call first thing in main, before any
// thread starts. Nothing to do on Windows.
void LimitAllocatorHeaps();

// The folder for temporary files (TMPDIR, or /tmp; on Windows GetTempPath).
[[nodiscard]] Result<std::filesystem::path> TemporaryDirectory();

// How a child process ended: within the time given (with its exit code) or
// not (it was ended), and what it wrote on its standard output and error.
struct ChildOutcome {
  bool finished = false;
  int exitCode = 0;
  std::string output;  // at most the first 64 KiB
};

// Starts `program` without arguments, in the current folder, with this
// process's environment plus `name`=`value`, and waits at most `timeout` for
// it to end; a child still running then is ended. An error only when it
// cannot be started at all.
[[nodiscard]] Result<ChildOutcome> RunChildWithVariable(const std::filesystem::path& program, const std::string& name,
                                                        const std::string& value, std::chrono::milliseconds timeout);

}  // namespace varlo::platform
