/*
 * Opens outgoing TCP connections whose every wait ends at a caller's deadline. Names are resolved
 * on a detached thread that shares a reference-counted Resolution with the waiting caller, so the
 * caller can give up at the deadline while the thread finishes alone. Connect takes only the
 * numeric addresses that ResolveHost returns; it starts a non-blocking connect and polls for
 * writability until the deadline. The resulting TcpConnection owns the descriptor, closes it when
 * destroyed, and hands it to TLS through native().
 */
#include "platform/tcp_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace varlo::platform {

namespace {

// What a resolution hands back; shared with its thread, which may outlive
// the caller's wait.
struct Resolution {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Written only under `mu`, before `done` is set, so the waiter reads it only after seeing
  // `done`.
  std::expected<std::vector<std::string>, ConnectError> result;
};

std::expected<std::vector<std::string>, ConnectError> resolveNow(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service is given, and the SOCK_STREAM hint keeps the list to one entry per address rather
  // than one per socket type.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return std::unexpected(ConnectError{ConnectFailure::NotResolved, ::gai_strerror(rc)});
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    // Entries that cannot be turned into numeric text are skipped rather than failing the whole
    // resolution.
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    // Keeps the first occurrence of each address, so the order stays the resolver's.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  if (addresses.empty()) return std::unexpected(ConnectError{ConnectFailure::NotResolved, "no address"});
  return addresses;
}

int msUntil(ProbeClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now()).count();
  // A deadline that has passed gives 0, so poll returns at once; a negative value never reaches
  // poll, where it would mean wait forever.
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool waitFor(int fd, short events, ProbeClock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, msUntil(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    // An interrupted poll is retried, and msUntil is computed again, so the deadline still holds.
    if (errno != EINTR) return true;  // let the next call report the error
  }
}

ConnectFailure kindOf(int err) {
  switch (err) {
    case ECONNREFUSED:
    case ECONNRESET:
      return ConnectFailure::Refused;
    case ETIMEDOUT:
      return ConnectFailure::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return ConnectFailure::Unreachable;
    default:
      return ConnectFailure::Other;
  }
}

}  // namespace

bool IsNumericAddress(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::expected<std::vector<std::string>, ConnectError> ResolveHost(const std::string& host,
                                                                  ProbeClock::time_point deadline) {
  // A numeric address needs no resolver and no thread.
  if (IsNumericAddress(host)) return std::vector<std::string>{host};
  auto state = std::make_shared<Resolution>();
  // The resolver has no time limit of its own; its thread keeps the state
  // alive and is left to finish when the deadline comes first.
  std::thread([state, host] {
    auto result = resolveNow(host);
    std::lock_guard lock(state->mu);
    state->result = std::move(result);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mu);
  // The predicate guards against spurious wakeups. On a timeout the thread still holds `state`
  // through its own shared_ptr and writes into it later without touching the caller.
  if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) {
    return std::unexpected(ConnectError{ConnectFailure::TimedOut, "the name server did not answer in time"});
  }
  // Copies the result while the lock is held; the thread has finished writing it.
  return state->result;
}

std::expected<TcpConnection, ConnectError> TcpConnection::Connect(const std::string& address, int port,
                                                                  ProbeClock::time_point deadline) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // Both views alias the same storage; only the one matching the parsed family is filled.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(ConnectError{ConnectFailure::Other, "not a numeric address: " + address});
  }
  // Non-blocking, so connect returns EINPROGRESS instead of blocking past the deadline.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(ConnectError{ConnectFailure::Other, std::strerror(err)});
  }
  // Wrapped before connect so every early return below closes the descriptor.
  TcpConnection connection(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) {
      const int err = errno;
      return std::unexpected(ConnectError{kindOf(err), std::strerror(err)});
    }
    if (!waitFor(fd, POLLOUT, deadline)) {
      return std::unexpected(ConnectError{ConnectFailure::TimedOut, "no answer in time"});
    }
    int err = 0;
    socklen_t errLength = sizeof err;
    // Once the socket is writable, SO_ERROR holds the outcome of the pending connect: 0 on
    // success, otherwise the errno it failed with.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLength) != 0) err = errno;
    if (err != 0) return std::unexpected(ConnectError{kindOf(err), std::strerror(err)});
  }
  return connection;
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The socket already owned is closed before the other's is taken, so no descriptor leaks;
    // self-assignment is skipped.
    if (socket_ >= 0) ::close(static_cast<int>(socket_));
    socket_ = other.socket_;
    other.socket_ = -1;
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

bool TcpConnection::WaitReadable(ProbeClock::time_point deadline) const {
  return waitFor(static_cast<int>(socket_), POLLIN, deadline);
}

bool TcpConnection::WaitWritable(ProbeClock::time_point deadline) const {
  return waitFor(static_cast<int>(socket_), POLLOUT, deadline);
}

long long TcpConnection::Receive(void* data, std::size_t size) const {
  while (true) {
    const ssize_t n = ::recv(static_cast<int>(socket_), data, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // EAGAIN maps to -1 (nothing yet); any other errno maps to -2.
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
}

}  // namespace varlo::platform
