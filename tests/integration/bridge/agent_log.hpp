#pragma once
// The agent's log as a test reads it: its lines without time stamps, and a
// bounded wait for a line.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/log.hpp"
#include "support/temp_dir.hpp"

namespace varlo::testing {

// The log lines so far, without their time stamps.
inline std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(config::LogsFile()));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(": ") + 2));
  return lines;
}

// Waits (bounded) for a log line that is `text`, or starts with it when
// `prefix` is set.
inline bool WaitForLogLine(const std::string& text, bool prefix = false) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : LogLines()) {
      if (prefix ? line.rfind(text, 0) == 0 : line == text) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace varlo::testing
