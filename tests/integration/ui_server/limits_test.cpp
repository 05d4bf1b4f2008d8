// Bounds of one HTTP connection: a request that never completes, oversized
// headers and bodies.
#include <sys/socket.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beast_client.hpp"
#include "fixture.hpp"

namespace varlo::ui::test {
namespace {

// Writes raw bytes on a fresh connection and reads until the server closes
// it; nullopt when it is still open at the bound.
std::optional<std::string> exchangeRaw(std::uint16_t port, const std::string& bytes) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return std::nullopt;
  net::write(socket, net::buffer(bytes), ec);
  std::string received;
  std::array<char, 4096> chunk{};
  bool done = false;
  std::function<void()> readMore = [&] {
    socket.async_read_some(net::buffer(chunk), [&](beast::error_code e, std::size_t n) {
      received.append(chunk.data(), n);
      if (e) {
        done = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  if (!runBounded(ioc, done, [&] { socket.close(); })) return std::nullopt;
  return received;
}

class LimitsTest : public ServerTest {
 protected:
  void SetUp() override {
    AppOptions options = BaseOptions();
    options.requestTimeout = std::chrono::milliseconds(300);
    Start(options, [](App& app) { app.Page("/", "Home", [](Context&) { return std::string("<p>home</p>"); }); });
  }
};

TEST_F(LimitsTest, IncompleteRequestIsClosed) {
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  auto received = exchangeRaw(port_, head);  // the blank line never comes
  ASSERT_TRUE(received.has_value()) << "the connection stayed open";
  EXPECT_EQ(*received, "");
}

TEST_F(LimitsTest, OversizedRequestsRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
  };
  const std::vector<Case> cases = {
      {"header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 11534336\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    auto received = exchangeRaw(port_, c.request);
    ASSERT_TRUE(received.has_value()) << c.name;
    EXPECT_TRUE(received->starts_with(c.statusLine)) << c.name << ": " << received->substr(0, 80);
  }
}

// The Host and Origin checks run on the head: a request they refuse is
// answered without waiting for the body it announces.
TEST_F(LimitsTest, HeadChecksComeBeforeTheBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 10000000\r\n\r\n", "HTTP/1.1 403"},
      {"POST / HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Length: 10000000\r\n\r\n",
       "HTTP/1.1 403"},
      {"POST /__ws HTTP/1.1\r\n" + host + "Content-Length: 10000000\r\n\r\n", "HTTP/1.1 403"},
  };
  for (const auto& [request, statusLine] : cases) {
    auto received = exchangeRaw(port_, request);  // the body never comes
    ASSERT_TRUE(received.has_value()) << request;
    EXPECT_TRUE(received->starts_with(statusLine)) << request << ": " << received->substr(0, 80);
  }
}

// Connections held at once are bounded, idle keep-alive ones included: past
// the bound a new connection is closed unread until one of them ends.
TEST(ConnectionBoundTest, IdleConnectionsCountAndPlacesComeBack) {
  AppOptions options;
  options.maxConnections = 3;
  auto app = MakeApp("en", options);
  app->Page("/", "Home", [](Context&) { return std::string("ok"); });
  auto port = app->ListenAsync("127.0.0.1:0");
  ASSERT_TRUE(port.has_value()) << port.error().message;

  net::io_context ioc;
  const tcp::endpoint server(net::ip::make_address("127.0.0.1"), *port);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) + "\r\n\r\n";
  // One request on an open connection; the status line, or empty when the
  // server closed the connection instead.
  const auto ask = [&](tcp::socket& socket) {
    timeval bound{10, 0};  // a connection neither served nor closed fails the test, not the run
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    beast::error_code ec;
    net::write(socket, net::buffer(request), ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply, ec);
    return ec ? std::string() : std::to_string(reply.result_int());
  };
  std::vector<tcp::socket> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(ioc).connect(server);
    EXPECT_EQ(ask(held.back()), "200") << "connection " << i;  // now idle, kept alive
  }
  tcp::socket extra(ioc);
  extra.connect(server);
  EXPECT_EQ(ask(extra), "") << "a fourth connection was served";

  held.front().close();
  std::string status;
  // The server sees the close a moment later.
  for (int attempt = 0; attempt < 500 && status.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tcp::socket again(ioc);
    again.connect(server);
    status = ask(again);
  }
  EXPECT_EQ(status, "200") << "the closed connection's place never came back";
  app->Stop();
}

}  // namespace
}  // namespace varlo::ui::test
