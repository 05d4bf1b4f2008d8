#pragma once
// The agent's one log: every message goes to standard output and, behind the
// local date and time, to the file "logs" in the working directory at start.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"

namespace varlo::config {

// Textual form of one logged value.
inline std::string LogText(std::string_view text) { return std::string(text); }
inline std::string LogText(const char* text) { return text ? std::string(text) : std::string(); }
inline std::string LogText(const std::string& text) { return text; }
inline std::string LogText(const Error& error) { return error.message; }
inline std::string LogText(bool value) { return value ? "true" : "false"; }
inline std::string LogText(const std::filesystem::path& path) { return path.string(); }
template <class T>
  requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
std::string LogText(T value) {
  return std::to_string(value);
}

// Writes one finished message (already joined) to standard output and the file.
void LogMessage(std::string_view message);

// Joins the values with single spaces and logs them as one message.
template <class... Args>
void Log(const Args&... args) {
  std::string message;
  bool first = true;
  ((message += (first ? "" : " "), message += LogText(args), first = false), ...);
  LogMessage(message);
}

// Sets the log file's path (done once at start with the storage paths).
void SetLogsFile(std::filesystem::path path);
const std::filesystem::path& LogsFile();

// The whole log, or its last `lastRows` line-feed separated pieces; empty when
// the file cannot be read.
std::string ServiceLogs(std::int64_t lastRows);

// Empties the log file, creating it when missing.
[[nodiscard]] Status ClearLogs();

// The service's name from the environment; ends the process when unset.
std::string ServiceName();

}  // namespace varlo::config
