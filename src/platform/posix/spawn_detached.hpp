#pragma once
// Starting a program that outlives its caller: in a session of its own, not a
// child of the caller, with standard input and output on /dev/null.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::platform::standin {

// The number of the descriptor on which a detached program answers.
inline constexpr int kAnswerFd = 3;

// Starts `program` with `args` detached and waits, at most `timeout`, for the
// line it writes to descriptor kAnswerFd before closing it. Safe to call from
// a process with several threads: between fork and exec only async-signal-
// safe calls are made.
[[nodiscard]] Result<std::string> SpawnDetached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds timeout);

// Closes every descriptor from `first` up; async-signal-safe.
void CloseDescriptorsFrom(int first);

}  // namespace varlo::platform::standin
