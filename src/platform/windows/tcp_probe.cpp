/*
 * Resolves host names and opens TCP connections, each bounded by a caller's deadline, to test
 * whether a peer answers. ResolveHost turns a name into distinct numeric addresses, waiting on a
 * resolver thread no longer than the deadline; Connect takes one numeric address and a port,
 * connects a non-blocking socket and waits with select until the deadline. The resulting
 * TcpConnection owns the socket, closes it when destroyed and waits and receives against
 * deadlines. Winsock is started once per process by the first IsNumericAddress or Connect.
 */
#include "platform/tcp_probe.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

// Marks a TcpConnection that owns no socket, as a moved-from one does.
constexpr std::intptr_t kNoSocket = -1;

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    // Winsock 2.2, started once however many threads probe.
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

SOCKET sock(std::intptr_t value) { return static_cast<SOCKET>(value); }

// Shared by ResolveHost and its resolver thread; done and result are set under mu, and cv wakes
// the waiter.
struct Resolution {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::expected<std::vector<std::string>, ConnectError> result;
};

std::expected<std::vector<std::string>, ConnectError> resolveNow(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return std::unexpected(ConnectError{ConnectFailure::NotResolved, ErrorText(static_cast<DWORD>(rc))});
  std::vector<std::string> addresses;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    // getaddrinfo may list one address several times; each is kept once, in the order first seen.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  ::freeaddrinfo(list);
  if (addresses.empty()) return std::unexpected(ConnectError{ConnectFailure::NotResolved, "no address"});
  return addresses;
}

timeval timeLeft(ProbeClock::time_point deadline) {
  const auto left = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(deadline - ProbeClock::now()).count());
  timeval tv{};
  tv.tv_sec = static_cast<long>(left / 1'000'000);
  tv.tv_usec = static_cast<long>(left % 1'000'000);
  return tv;
}

// select() rather than WSAPoll, which does not report a refused connect.
bool waitFor(SOCKET s, bool write, ProbeClock::time_point deadline, bool* failed = nullptr) {
  fd_set ready, errors;
  FD_ZERO(&ready);
  FD_ZERO(&errors);
  FD_SET(s, &ready);
  FD_SET(s, &errors);
  timeval tv = timeLeft(deadline);
  // Winsock ignores the first argument. A failed connect shows in the exception set, so that set
  // is watched together with the write set.
  const int rc = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &errors, &tv);
  // false only on timeout; an error from select or on the socket returns true with *failed set, so
  // callers passing no `failed` see an error as ready.
  if (rc == 0) return false;
  if (failed != nullptr) *failed = rc < 0 || FD_ISSET(s, &errors);
  return true;
}

ConnectFailure kindOf(int err) {
  switch (err) {
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      return ConnectFailure::Refused;
    case WSAETIMEDOUT:
      return ConnectFailure::TimedOut;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
      return ConnectFailure::Unreachable;
    default:
      return ConnectFailure::Other;
  }
}

}  // namespace

bool IsNumericAddress(const std::string& host) {
  startWinsock();
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::expected<std::vector<std::string>, ConnectError> ResolveHost(const std::string& host,
                                                                  ProbeClock::time_point deadline) {
  // A numeric address is returned as given; IsNumericAddress also starts Winsock before the
  // resolver thread needs it.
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
  if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) {
    // The thread's later result is dropped with the last shared owner of state.
    return std::unexpected(ConnectError{ConnectFailure::TimedOut, "the name server did not answer in time"});
  }
  return state->result;
}

std::expected<TcpConnection, ConnectError> TcpConnection::Connect(const std::string& address, int port,
                                                                  ProbeClock::time_point deadline) {
  startWinsock();
  sockaddr_storage storage{};
  int length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // IPv4 first, then IPv6; a host name is refused, so names go through ResolveHost first.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(ConnectError{ConnectFailure::Other, "not a numeric address: " + address});
  }
  // The socket's family follows the parsed address, and child processes don't inherit it.
  const SOCKET s = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    return std::unexpected(ConnectError{ConnectFailure::Other, ErrorText(static_cast<DWORD>(WSAGetLastError()))});
  }
  // Owned at once, so every early return below closes the socket.
  TcpConnection connection(static_cast<std::intptr_t>(s));
  u_long nonBlocking = 1;
  // Non-blocking, so connect returns at once and the wait below enforces the deadline.
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    return std::unexpected(ConnectError{ConnectFailure::Other, ErrorText(static_cast<DWORD>(WSAGetLastError()))});
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return std::unexpected(ConnectError{kindOf(err), ErrorText(static_cast<DWORD>(err))});
    bool failed = false;
    // The socket turns writable once the connect completes or fails.
    if (!waitFor(s, true, deadline, &failed)) {
      return std::unexpected(ConnectError{ConnectFailure::TimedOut, "no answer in time"});
    }
    int soError = 0;
    int soLength = sizeof soError;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLength) != 0) {
      soError = WSAGetLastError();
    }
    // select flagged an error but SO_ERROR holds none; it is counted as refused.
    if (soError == 0 && failed) soError = WSAECONNREFUSED;
    if (soError != 0) {
      return std::unexpected(ConnectError{kindOf(soError), ErrorText(static_cast<DWORD>(soError))});
    }
  }
  return connection;
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : socket_(other.socket_) { other.socket_ = kNoSocket; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // Closes the socket this connection held before taking over the other's and leaving the other
    // empty.
    if (socket_ != kNoSocket) ::closesocket(sock(socket_));
    socket_ = other.socket_;
    other.socket_ = kNoSocket;
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (socket_ != kNoSocket) ::closesocket(sock(socket_));
}

bool TcpConnection::WaitReadable(ProbeClock::time_point deadline) const {
  return waitFor(sock(socket_), false, deadline);
}

bool TcpConnection::WaitWritable(ProbeClock::time_point deadline) const {
  return waitFor(sock(socket_), true, deadline);
}

long long TcpConnection::Receive(void* data, std::size_t size) const {
  // recv takes an int length, so each call reads at most 1,048,576 bytes; it returns the count, 0
  // when the peer has closed, -1 when nothing is waiting yet and -2 on any other error.
  const int n = ::recv(sock(socket_), static_cast<char*>(data), static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
}

}  // namespace varlo::platform
