#pragma once
// A small Beast client for the server tests: one HTTP exchange or one
// WebSocket, always on 127.0.0.1 and always bounded in time.
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varlo::ui::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr auto kBound = std::chrono::seconds(10);

// Runs the io_context until `done` or the bound; on the bound, `cancel`
// ends the outstanding operation. Returns whether `done` came first.
template <class Cancel>
bool runBounded(net::io_context& ioc, const bool& done, Cancel cancel, std::chrono::milliseconds bound = kBound) {
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (ioc.run_one_for(std::chrono::milliseconds(50)) == 0 && ioc.stopped()) ioc.restart();
  }
  if (done) return true;
  cancel();
  ioc.restart();
  ioc.run_for(std::chrono::seconds(2));
  return false;
}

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
inline HttpReply Fetch(std::uint16_t port, const std::string& method, const std::string& target,
                       const Headers& headers = {}, const std::string& body = {},
                       const std::string& address = "127.0.0.1") {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  HttpReply reply;
  beast::error_code ec;
  stream.expires_after(kBound);
  stream.connect(tcp::endpoint(net::ip::make_address(address), port), ec);
  if (ec) return reply;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  if (req.method() == http::verb::unknown) req.method_string(method);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  req.prepare_payload();
  bool done = false;
  http::async_write(stream, req, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!runBounded(ioc, done, [&] { stream.close(); }) || ec) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (req.method() == http::verb::head) parser.skip(true);
  done = false;
  stream.expires_after(kBound);
  http::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!runBounded(ioc, done, [&] { stream.close(); }) || ec) return reply;
  const auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& field : res) reply.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
  reply.body = res.body();
  return reply;
}

class WsClient {
 public:
  // Opens the live channel; returns the HTTP status of the handshake answer
  // (101 when upgraded). `origin` empty sends no Origin header.
  int Connect(std::uint16_t port, const std::string& origin, const std::string& cookie = {},
              const std::string& path = "/__ws", const std::string& host = {}) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_after(kBound);
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return 0;
    ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
    }));
    websocket::response_type res;
    bool done = false;
    const std::string hostText = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    ws_.async_handshake(res, hostText, path, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (!runBounded(ioc_, done, [&] { beast::get_lowest_layer(ws_).close(); })) return 0;
    beast::get_lowest_layer(ws_).expires_never();
    return static_cast<int>(res.result_int());
  }

  // Sends one text message, or `parts` frames of one message when > 1.
  bool Send(const std::string& text) {
    ws_.text(true);
    beast::error_code ec;
    bool done = false;
    ws_.async_write(net::buffer(text), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    return runBounded(ioc_, done, [&] { beast::get_lowest_layer(ws_).close(); }) && !ec;
  }

  // The next message; nullopt when the connection ended or nothing came
  // within the bound.
  std::optional<std::string> Read(std::chrono::milliseconds bound = kBound) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!runBounded(ioc_, done, [&] { beast::get_lowest_layer(ws_).close(); }, bound)) {
      timedOut_ = true;
      return std::nullopt;
    }
    if (ec) {
      closed_ = true;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  // The next message that is not a server ping.
  std::optional<std::string> ReadReply() {
    while (auto message = Read()) {
      if (*message != R"({"type":"ping"})") return message;
    }
    return std::nullopt;
  }

  // Reads until the server ends the connection; false when it stays open
  // beyond the bound.
  bool WaitClosed() {
    while (Read()) {
    }
    return closed_;
  }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  bool closed_ = false;
  bool timedOut_ = false;
};

}  // namespace varlo::ui::test
