#pragma once
// A TCP relay on loopback for tests: listens on an ephemeral port of
// 127.0.0.1 and passes every connection on to a target port, byte for byte,
// until the test cuts the line (every relayed connection is closed, and new
// ones are accepted and closed at once, as when a network drops) and restores
// it again. One thread, stopped when the object goes away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varlo::testing {

class TcpRelay {
 public:
  explicit TcpRelay(int targetPort) : target_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      throw std::runtime_error("relay cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay cannot make its pipe");
    thread_ = std::thread([this] { loop(); });
  }

  ~TcpRelay() {
    stopping_ = true;
    poke();
    thread_.join();
    for (auto& [fd, peer] : peers_) ::close(fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }

  // Closes every relayed connection; connections made from now on are
  // closed as soon as they are accepted.
  void Cut() {
    cut_ = true;
    poke();
  }
  // Relays new connections again.
  void Restore() {
    cut_ = false;
    poke();
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  void poke() { [[maybe_unused]] auto n = ::write(wake_[1], "x", 1); }

  void closePair(int fd) {
    auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    const int other = it->second;
    peers_.erase(it);
    peers_.erase(other);
    ::close(fd);
    ::close(other);
  }

  void accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    if (cut_) {
      ::close(client);
      return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(target_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    peers_[client] = server;
    peers_[server] = client;
  }

  void loop() {
    char buffer[65536];
    while (!stopping_) {
      if (cut_) {
        while (!peers_.empty()) closePair(peers_.begin()->first);
      }
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& [fd, peer] : peers_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        [[maybe_unused]] auto n = ::read(wake_[0], buffer, sizeof buffer);
      }
      if (fds[1].revents & POLLIN) accept();
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0 || !peers_.count(fds[i].fd)) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || !writeAll(peers_[fds[i].fd], buffer, static_cast<std::size_t>(n))) closePair(fds[i].fd);
      }
    }
  }

  static bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stopping_{false};
  std::map<int, int> peers_;  // each relayed socket to its partner; only the relay's thread touches it
  std::thread thread_;
};

}  // namespace varlo::testing
