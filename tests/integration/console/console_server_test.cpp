// The console server itself: served on the console's port with its head,
// layout and header, stopped again on request; a port that is taken ends
// only the server. Each runs in a private network namespace, where the fixed
// port meets nothing else.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"

namespace varlo::console {
namespace {

using ::testing::HasSubstr;
using varlo::testing::ReadFile;

constexpr std::uint16_t kPort = 8642;

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One GET of `path`, the whole answer (the server closes after it).
std::string fetch(const std::string& path = "/") {
  int fd = -1;
  for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
    fd = connectTo(kPort);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (fd < 0) return "";
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8642\r\nConnection: close\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

class ConsoleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    config::Deployment d;
    d.contactEmail = "help@example.com";
    d.contactPhone = "+421 2 1234 5678";
    config::SetDeployment(d);
    ASSERT_TRUE(config::InitStorage(work.path(), *crypto::CreateCipher("server-test-pp1", std::vector<std::uint8_t>(14, 7))));
    config::SetLogsFile(work / "logs");
    ::setenv("service_name", "varlo-console-test", 1);
  }

  testing::TempDir work;
};

TEST_F(ConsoleServer, ServesTheShellAndStopsOnRequest) {
  std::thread server([] { StartUIAndAPIServer(); });
  const std::string page = fetch();
  const std::string icon = fetch("/favicon.ico");
  StopUIAndAPIServer();
  server.join();  // returns once stopped

  EXPECT_THAT(page, HasSubstr("HTTP/1.1 200"));
  for (const char* text : {"<title>VARLO Agent</title>", "id=\"__content__\"", "VARLO Agent", "Service Controller",
                           "href=\"mailto:help@example.com\"", "href=\"tel:+421212345678\"", "+421 2 1234 5678",
                           "/__assets/console-fonts.css", "rel=\"preconnect\"", "--accent-on-primary",
                           "min-h-screen flex flex-col theme-bg-base", "hidden lg:flex",
                           R"(<link rel="icon" type="image/svg+xml" href="/favicon.ico">)"}) {
    EXPECT_THAT(page, HasSubstr(text)) << text;
  }
  // The logo as the browser's icon, where browsers ask for it unasked.
  EXPECT_THAT(icon, HasSubstr("HTTP/1.1 200"));
  EXPECT_THAT(icon, HasSubstr("Content-Type: image/svg+xml"));
  EXPECT_THAT(icon, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_THAT(ReadFile(work / "logs"), HasSubstr(": UI routes registered, starting on :8642\n"));
  EXPECT_EQ(connectTo(kPort), -1) << "nothing listens after the stop";
}

// A program holding one of the console's loopback addresses keeps the
// console down on both (a browser tries both for "localhost"); the agent
// names the holder, and serves as soon as the address is free again.
TEST_F(ConsoleServer, ATakenAddressKeepsTheConsoleDownUntilItIsFree) {
  const int blocker = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(kPort);
  addr.sin6_addr = in6addr_loopback;
  if (::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(blocker);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(::listen(blocker, 1), 0);

  SetListenRetryInterval(std::chrono::milliseconds(50));
  std::thread server([] { StartUIAndAPIServer(); });
  const std::string taken = "Error: listen on http://[::1]:8642: bind: Address already in use (held by process " +
                            std::to_string(::getpid());
  std::string log;
  for (int i = 0; i < 500 && log.find(taken) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = ReadFile(work / "logs");
  }
  EXPECT_THAT(log, HasSubstr(taken));
  EXPECT_EQ(connectTo(kPort), -1) << "served on 127.0.0.1 alone";

  ::close(blocker);
  const std::string page = fetch();
  StopUIAndAPIServer();
  server.join();
  EXPECT_THAT(page, HasSubstr("HTTP/1.1 200"));
  EXPECT_THAT(ReadFile(work / "logs"), HasSubstr("Console addresses free again: serving on :8642"));
}

}  // namespace
}  // namespace varlo::console
