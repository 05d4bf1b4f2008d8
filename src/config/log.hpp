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

// The size at which the log file rolls over: it becomes the previous file
// ("logs.1", replacing an older one) and a fresh "logs" is started, so that
// the log never takes more than about twice this on disk.
inline constexpr std::uintmax_t kLogsLimit = 10 * 1024 * 1024;
// Sets the size at which the log rolls over (kLogsLimit unless set; tests
// set a small one to roll over often).
void SetLogsLimit(std::uintmax_t bytes);

// Sets the log file's path (done once at start with the storage paths).
void SetLogsFile(std::filesystem::path path);
const std::filesystem::path& LogsFile();
// "logs.1" beside the log file.
std::filesystem::path PreviousLogsFile();

// The whole log (the previous file followed by the current one), or its last
// `lastRows` line-feed separated pieces, read from the end so that only the
// tail is held; empty when neither file can be read.
std::string ServiceLogs(std::int64_t lastRows);

// The log's last `lastRows` pieces (every piece when 0 or less), at most
// `maxBytes` of them: when the pieces take more, the text starts at the first
// whole line within the last `maxBytes` bytes.
std::string LogsTail(std::int64_t lastRows, std::size_t maxBytes);

// The log's two files as they stand, for a copy of the log: the newest
// `maxBytes` of them in all, both read under the log's lock so that a
// roll-over cannot come between. When they hold more, the oldest part is cut
// off (the previous file first), and the kept text of the file that was cut
// starts at its first whole line.
struct LogFiles {
  std::string previous;  // the tail of "logs.1"; empty when cut off or missing
  std::string current;   // the tail of "logs"
};
LogFiles LogFilesTail(std::size_t maxBytes);

// Empties the log file, creating it when missing, and removes the previous one.
[[nodiscard]] Status ClearLogs();

// The service's name from the environment; ends the process when unset.
std::string ServiceName();

}  // namespace varlo::config
