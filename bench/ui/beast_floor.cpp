// ui_bench_beast_floor: the floor the toolkit is measured against. A minimal
// Boost.Beast server on two I/O threads that answers every GET with one fixed
// response (the bytes of a page the toolkit rendered) and every live-channel
// call with one precomputed response, only its "rid" replaced.
//
// Usage: ui_bench_beast_floor <body-file> <headers-file> <ws-response-file>
//   headers-file: "Name: value" lines (as `curl -D` writes them); the status
//   line and Date, Content-Length, Connection, Set-Cookie are left out.
//   ws-response-file: a response message whose rid is "__RID__".
// Prints the bound port (ephemeral, loopback only) and serves until SIGINT or
// SIGTERM.
// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serve_until_signal.hpp"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Fixed {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string wsBefore;  // the response message up to the rid's text
  std::string wsAfter;   // and after it
};

const Fixed* fixed = nullptr;

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The rid of a call message: the text of the first "rid" string member.
std::string_view ridOf(std::string_view text) {
  constexpr std::string_view key = "\"rid\":\"";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = text.find('"', start);
  return end == std::string_view::npos ? std::string_view{} : text.substr(start, end - start);
}

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  explicit WsSession(tcp::socket socket) : ws_(std::move(socket)) {}

  void run(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

 private:
  void on_accept(beast::error_code ec) {
    if (!ec) do_read();
  }
  void do_read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }
  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return;
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    out_ = fixed->wsBefore;
    out_.append(ridOf(text));
    out_.append(fixed->wsAfter);
    ws_.text(true);
    ws_.async_write(net::buffer(out_), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }
  void on_write(beast::error_code ec, std::size_t) {
    if (!ec) do_read();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::string out_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  explicit HttpSession(tcp::socket socket) : stream_(std::move(socket)) {}
  void run() { do_read(); }

 private:
  void do_read() {
    request_ = {};
    http::async_read(stream_, buffer_, request_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }
  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return;
    if (websocket::is_upgrade(request_)) {
      std::make_shared<WsSession>(stream_.release_socket())->run(std::move(request_));
      return;
    }
    response_ = {};
    response_.result(http::status::ok);
    response_.version(request_.version());
    for (const auto& [name, value] : fixed->headers) response_.set(name, value);
    response_.body() = fixed->body;
    response_.keep_alive(request_.keep_alive());
    response_.prepare_payload();
    http::async_write(stream_, response_, beast::bind_front_handler(&HttpSession::on_write, shared_from_this()));
  }
  void on_write(beast::error_code ec, std::size_t) {
    if (ec || !response_.keep_alive()) return;
    do_read();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void doAccept(tcp::acceptor& acceptor) {
  acceptor.async_accept(net::make_strand(acceptor.get_executor()), [&acceptor](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<HttpSession>(std::move(socket))->run();
    if (acceptor.is_open()) doAccept(acceptor);
  });
}

Fixed loadFixed(const char* bodyFile, const char* headersFile, const char* wsFile) {
  Fixed out;
  out.body = readFile(bodyFile);
  std::istringstream lines(readFile(headersFile));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.starts_with("HTTP/")) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    const beast::string_view n(name.data(), name.size());
    if (beast::iequals(n, "Date") || beast::iequals(n, "Content-Length") || beast::iequals(n, "Connection") ||
        beast::iequals(n, "Set-Cookie")) {
      continue;
    }
    out.headers.emplace_back(std::move(name), std::move(value));
  }
  const std::string ws = readFile(wsFile);
  const std::size_t at = ws.find("__RID__");
  out.wsBefore = ws.substr(0, at == std::string::npos ? ws.size() : at);
  if (at != std::string::npos) out.wsAfter = ws.substr(at + 7);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ui_bench_beast_floor <body-file> <headers-file> <ws-response-file>\n");
    return 2;
  }
  static const Fixed loaded = loadFixed(argv[1], argv[2], argv[3]);
  fixed = &loaded;
  const sigset_t stopSignals = varlo::bench::blockStopSignals();
  try {
    net::io_context ioc{2};
    tcp::acceptor acceptor(net::make_strand(ioc), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    doAccept(acceptor);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&ioc] { ioc.run(); });
    varlo::bench::announcePortAndWait(acceptor.local_endpoint().port(), stopSignals);
    ioc.stop();
    for (auto& t : threads) t.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
