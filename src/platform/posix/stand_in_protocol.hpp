#pragma once
// The messages of the stand-in service manager.
//
// Between a client and a service's supervisor, over the supervisor's control
// socket: one request line, one reply line.
//   requests: "start", "control <code>", "restart" (stop, then start once
//             the process has ended), "delete"
//   replies:  "ok <status>", "error <message>", and for "delete" "idle" (no
//             process runs; the supervisor ends) or "busy" (a process runs)
// Between the supervisor and the service process, over the channel the
// service inherits (a packet per message):
//   to the service:   "control <code> <event type> <event data>"
//   to the supervisor: "status <status>"
// <status> is "state accepts checkPoint waitHint win32ExitCode
// serviceSpecificExitCode processId" in decimal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/service_manager.hpp"

namespace varlo::platform::standin {

std::string EncodeStatus(const StatusReport& status);
std::optional<StatusReport> DecodeStatus(const std::string& text);

struct ControlMessage {
  std::uint32_t command = 0;
  std::uint32_t eventType = 0;
  std::uint64_t eventData = 0;
};
std::string EncodeControl(const ControlMessage& control);
std::optional<ControlMessage> DecodeControl(const std::string& text);

// Splits "word rest" at the first blank.
std::pair<std::string, std::string> SplitWord(const std::string& line);

// The supervisor's reply to one request, or why there was none. notRunning is
// set when nothing listens on the socket.
struct SupervisorReply {
  bool notRunning = false;
  std::string line;
};
[[nodiscard]] Result<SupervisorReply> AskSupervisor(const std::filesystem::path& socket, const std::string& request,
                                                    std::chrono::milliseconds timeout);

// Writes all of `data`; false on failure.
bool WriteAll(int fd, const std::string& data);
// Reads one line (without its line feed) of at most `limit` bytes; nothing on
// end of input, error or time-out (set with SO_RCVTIMEO by the caller), and
// then `timedOut`, when given, tells whether it was the time-out.
std::optional<std::string> ReadLine(int fd, std::size_t limit, bool* timedOut = nullptr);

}  // namespace varlo::platform::standin
