// Bounds of one HTTP connection: a request that never completes, oversized
// headers and bodies.
#include "fixture.hpp"
#include "test_client.hpp"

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

}  // namespace
}  // namespace varlo::ui::test
