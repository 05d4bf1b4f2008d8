#include "platform/posix/stand_in_protocol.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <vector>

#include "platform/posix/stand_in_registry.hpp"

namespace varlo::platform::standin {

namespace {

// Applied to both SO_RCVTIMEO and SO_SNDTIMEO by AskSupervisor. The setsockopt result is not
// checked.
void setTimeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 1500 ms gives tv_sec 1 and tv_usec 500000.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

std::string EncodeStatus(const StatusReport& s) {
  std::ostringstream out;
  out << static_cast<std::uint32_t>(s.state) << ' ' << s.accepts << ' ' << s.checkPoint << ' ' << s.waitHint << ' '
      << s.win32ExitCode << ' ' << s.serviceSpecificExitCode << ' ' << s.processId;
  return out.str();
}

namespace {

// Exactly `count` unsigned decimal numbers separated by single blanks.
template <class T>
std::optional<std::vector<T>> decimals(const std::string& text, std::size_t count) {
  std::vector<T> values;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  // For "1 2 3" with count 3, the three values are read in turn. "1  2 3", "1 2" and "1 2 3 4" are
  // all rejected: the first by its double blank, the second by running out, the third by the
  // leftover at the check after the loop.
  while (values.size() < count) {
    if (!values.empty()) {
      if (p == end || *p != ' ') return std::nullopt;
      ++p;
    }
    T value{};
    const auto [next, ec] = std::from_chars(p, end, value);
    // A sign, a non-digit or a value too large for T makes from_chars fail here.
    if (ec != std::errc() || next == p) return std::nullopt;
    values.push_back(value);
    p = next;
  }
  if (p != end) return std::nullopt;
  return values;
}

}  // namespace

std::optional<StatusReport> DecodeStatus(const std::string& text) {
  auto v = decimals<std::uint32_t>(text, 7);
  if (!v) return std::nullopt;
  const auto state = (*v)[0];
  // Only state values from Stopped to Paused, both included, are accepted.
  if (state < static_cast<std::uint32_t>(ServiceState::Stopped) ||
      state > static_cast<std::uint32_t>(ServiceState::Paused)) {
    return std::nullopt;
  }
  return StatusReport{static_cast<ServiceState>(state), (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5], (*v)[6]};
}

std::string EncodeControl(const ControlMessage& c) {
  return std::to_string(c.command) + ' ' + std::to_string(c.eventType) + ' ' + std::to_string(c.eventData);
}

std::optional<ControlMessage> DecodeControl(const std::string& text) {
  auto v = decimals<std::uint64_t>(text, 3);
  // Parsed as 64-bit so that an oversized command or event type is rejected instead of being
  // truncated to 32 bits.
  if (!v || (*v)[0] > UINT32_MAX || (*v)[1] > UINT32_MAX) return std::nullopt;
  return ControlMessage{static_cast<std::uint32_t>((*v)[0]), static_cast<std::uint32_t>((*v)[1]), (*v)[2]};
}

std::pair<std::string, std::string> SplitWord(const std::string& line) {
  const auto blank = line.find(' ');
  // With no blank, the whole line is the word and the rest is empty, so a bare "ok" splits into
  // "ok" and "".
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A partial send just moves the offset forward and sends the remainder.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> ReadLine(int fd, std::size_t limit, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  std::string line;
  char c;
  // A line of exactly `limit` bytes plus its line feed is still accepted. The limit plus one bytes
  // without a line feed gives nothing.
  while (line.size() <= limit) {
    // One byte per recv, so nothing past the line feed is taken from the socket.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN or EWOULDBLOCK is how an expired SO_RCVTIMEO shows up.
    if (n < 0 && timedOut != nullptr) *timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

Result<SupervisorReply> AskSupervisor(const std::filesystem::path& socket, const std::string& request,
                                      std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The path and its terminating NUL must fit in sun_path.
  if (path.size() >= sizeof addr.sun_path) return Fail("control socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(SystemErrorText(errno));
  setTimeout(fd, SO_RCVTIMEO, timeout);
  setTimeout(fd, SO_SNDTIMEO, timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    // A missing socket file or a refused connection means no supervisor listens, which is a reply
    // rather than an error.
    if (err == ENOENT || err == ECONNREFUSED) return SupervisorReply{true, {}};
    return Fail(SystemErrorText(err));
  }
  if (!WriteAll(fd, request + "\n")) {
    const int err = errno;
    ::close(fd);
    // The peer closed while the request was being sent, so the supervisor is treated as ending.
    if (err == EPIPE || err == ECONNRESET) return SupervisorReply{true, {}};
    return Fail(SystemErrorText(err));
  }
  bool timedOut = false;
  auto line = ReadLine(fd, 4096, &timedOut);
  ::close(fd);
  if (!line) {
    if (timedOut) return Fail(kRequestTimeout);
    // The supervisor closed without answering: it is ending.
    return SupervisorReply{true, {}};
  }
  return SupervisorReply{false, *line};
}

}  // namespace varlo::platform::standin
