#pragma once
// A small HTTP and WebSocket client for the server tests: one HTTP exchange
// or one WebSocket, always on 127.0.0.1 and always bounded in time. Built
// on Beast in test_client.cpp, compiled once for every test that uses it.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varlo::ui::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr auto kBound = std::chrono::seconds(10);

struct HttpReply {
  int status = 0;  // 0: no answer
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    for (auto [it, end] = headers.equal_range(name); it != end; ++it) out.push_back(it->second);
    return out;
  }
};


inline std::string lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// One request on a fresh connection to `address` (127.0.0.1 unless given).
// Host defaults to "127.0.0.1:<port>"; a header named "Host" replaces it.
HttpReply Fetch(std::uint16_t port, const std::string& method, const std::string& target,
                const Headers& headers = {}, const std::string& body = {},
                const std::string& address = "127.0.0.1");

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Opens the live channel; returns the HTTP status of the handshake answer
  // (101 when upgraded). `origin` empty sends no Origin header.
  int Connect(std::uint16_t port, const std::string& origin, const std::string& cookie = {},
              const std::string& path = "/__ws", const std::string& host = {});

  // Sends one text message.
  bool Send(const std::string& text);

  // The next message; nullopt when the connection ended or nothing came
  // within the bound.
  std::optional<std::string> Read(std::chrono::milliseconds bound = kBound);

  // The next message that is not a server ping.
  std::optional<std::string> ReadReply();

  // Reads until the server ends the connection; false when it stays open
  // beyond the bound.
  bool WaitClosed();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  bool closed_ = false;
  bool timedOut_ = false;
};

}  // namespace varlo::ui::test
