#pragma once
// Outgoing TCP connections for probes: name resolution and a non-blocking
// socket whose every wait ends at a deadline, so that a probe of a silent or
// unreachable peer never outlasts its time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace varlo::platform {

using ProbeClock = std::chrono::steady_clock;

// Why a connection could not be made.
enum class ConnectFailure {
  NotResolved,  // the name has no address (or the resolver failed)
  Refused,      // nobody listens there (the peer answered with a reset)
  TimedOut,     // no answer before the deadline
  Unreachable,  // no route to the network or host
  Other,
};

struct ConnectError {
  ConnectFailure kind = ConnectFailure::Other;
  std::string message;  // the system's description
};

// The numeric addresses of `host`, in the resolver's order without repeats.
// A resolution still running at the deadline is abandoned (it ends
// in the background and touches nothing of the caller's).
[[nodiscard]] std::expected<std::vector<std::string>, ConnectError> ResolveHost(const std::string& host,
                                                                                ProbeClock::time_point deadline);

// True when `host` is an IPv4 or IPv6 address rather than a name.
bool IsNumericAddress(const std::string& host);

class TcpConnection {
 public:
  // Connects to a numeric address; the socket stays non-blocking.
  [[nodiscard]] static std::expected<TcpConnection, ConnectError> Connect(const std::string& address, int port,
                                                                          ProbeClock::time_point deadline);
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Wait until the socket can be read (or has been closed by the peer) /
  // written; false when the deadline came first.
  bool WaitReadable(ProbeClock::time_point deadline) const;
  bool WaitWritable(ProbeClock::time_point deadline) const;

  // Reads what has arrived, at most `size` bytes: the count, 0 when the peer
  // closed the connection, -1 when nothing is there yet, -2 on an error.
  long long Receive(void* data, std::size_t size) const;

  // The socket as the TLS library takes it (a file descriptor or a SOCKET).
  std::intptr_t native() const { return socket_; }

 private:
  explicit TcpConnection(std::intptr_t socket) : socket_(socket) {}
  std::intptr_t socket_;
};

}  // namespace varlo::platform
