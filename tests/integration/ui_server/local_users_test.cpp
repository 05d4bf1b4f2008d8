// What an ordinary local user can do to the server on a machine many people
// log in to: pass as another user, make it buffer, hold its connections, or
// answer in its place on the other loopback address. Each runs the attack as
// a real second account.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "local_user.hpp"
#include "test_client.hpp"

namespace varlo::ui::test {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LocalUsersTest : public ServerTest {
 protected:
  void SetUp() override {
    if (const std::string why = whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(account_.ok()) << "could not create the throwaway user";
    Start(BaseOptions(), [this](App& app) {
      app.Page("/", "Home", [](Context&) { return std::string("<p>home</p>"); });
      app.customRoutes.push_back({"POST", "/act", [this](Request&, Response& res) {
                                    {
                                      std::lock_guard lock(mu_);
                                      ++actions_;
                                    }
                                    cv_.notify_all();
                                    res.Write("done");
                                  }});
    });
  }

  ThrowawayUser account_;
  std::mutex mu_;
  std::condition_variable cv_;
  int actions_ = 0;
};

// A complete action request whose sender closes its socket at once: by the
// time the request has been read, the sender's socket no longer names its
// owner. The owner is decided when the connection is accepted, so the
// action never runs for an ordinary user.
TEST_F(LocalUsersTest, ClosingEarlyDoesNotPassForAnAdministrator) {
  const std::string p = std::to_string(port_);
  const std::string length = std::to_string(4 * 1024 * 1024);
  const std::string attack = "trap '' PIPE; exec 3<>/dev/tcp/127.0.0.1/" + p +
                             " && { printf 'POST /act HTTP/1.1\\r\\nHost: 127.0.0.1:" + p +
                             "\\r\\nContent-Length: " + length + "\\r\\n\\r\\n'; head -c " + length +
                             " /dev/zero; } >&3; exec 3>&-";
  for (int attempt = 0; attempt < 3; ++attempt) {
    clock_.Advance(std::chrono::minutes(1));  // each attempt's refusal gets its own line
    CapturedStderr log;
    bashAs(account_.user(), attack);
    // Either the action runs (waking this wait) or the server logs that it
    // refused the peer (seen at the next look at the log).
    std::unique_lock lock(mu_);
    for (int i = 0; i < 200 && actions_ == 0 && log.Text().find("console refused") == std::string::npos; ++i) {
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    EXPECT_EQ(actions_, 0) << "attempt " << attempt << ": the action ran for " << account_.user();
    EXPECT_NE(log.Text().find("console refused"), std::string::npos) << log.Text();
  }
}

// A user who may not use the server gets the refusal right after the head:
// the announced body is never waited for, let alone buffered.
TEST_F(LocalUsersTest, RefusalComesBeforeTheBody) {
  const std::string p = std::to_string(port_);
  const std::string answer =
      bashAs(account_.user(), "exec 3<>/dev/tcp/127.0.0.1/" + p + " && printf 'POST /act HTTP/1.1\\r\\nHost: 127.0.0.1:" +
                                  p + "\\r\\nContent-Length: 10000000\\r\\n\\r\\n' >&3 && cat <&3");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
  EXPECT_NE(answer.find("administrators"), std::string::npos) << answer;
  std::lock_guard lock(mu_);
  EXPECT_EQ(actions_, 0);
}

// A user refused again and again gets one log line a minute, and the next
// line says how many refusals went unwritten; the administrators' own
// refusals are counted apart. Before, every refused connection wrote its
// own line, so a local user could fill the service's output log at will.
TEST_F(LocalUsersTest, RefusalsWriteOneLineAMinutePerUser) {
  constexpr int kConnections = 40;
  const std::string p = std::to_string(port_);
  // Each connection is answered (403) before the next one is opened.
  const std::string script = "for i in $(seq 1 " + std::to_string(kConnections) +
                             "); do exec 3<>/dev/tcp/127.0.0.1/" + p +
                             " || exit 1; printf 'GET / HTTP/1.1\\r\\nHost: 127.0.0.1:" + p +
                             "\\r\\nConnection: close\\r\\n\\r\\n' >&3; cat <&3; exec 3<&-; done";
  const std::string refused = "console refused to " + account_.user() + ": not an administrator of this machine";
  CapturedStderr log;
  std::string answers = bashAs(account_.user(), script);
  EXPECT_EQ(count(answers, "HTTP/1.1 403"), static_cast<std::size_t>(kConnections)) << answers;
  EXPECT_EQ(count(log.Text(), "console refused"), 1u) << log.Text();
  EXPECT_EQ(count(log.Text(), refused + "\n"), 1u) << log.Text();

  // Under a minute later: still counted only.
  clock_.Advance(std::chrono::seconds(59));
  answers = bashAs(account_.user(), script);
  EXPECT_EQ(count(answers, "HTTP/1.1 403"), static_cast<std::size_t>(kConnections));
  EXPECT_EQ(count(log.Text(), "console refused"), 1u) << log.Text();

  // A minute after the line: one more, with the count of those in between.
  clock_.Advance(std::chrono::seconds(1));
  answers = bashAs(account_.user(), script);
  EXPECT_EQ(count(answers, "HTTP/1.1 403"), static_cast<std::size_t>(kConnections));
  EXPECT_EQ(count(log.Text(), "console refused"), 2u) << log.Text();
  EXPECT_EQ(count(log.Text(), refused + " (" + std::to_string(2 * kConnections - 1) +
                                  " more refused since the last line)\n"),
            1u)
      << log.Text();
  EXPECT_EQ(Fetch(port_, "GET", "/").status, 200) << "the administrators are served throughout";
}

// One user's connections are bounded, idle ones included; beyond the bound
// a connection is closed unread, and the administrators are still served.
// The script waits for the server to close its last connection (accepted
// last, so every earlier one has been decided by then) before it sends
// anything.
TEST_F(LocalUsersTest, OneUsersConnectionsAreBounded) {
  const std::string p = std::to_string(port_);
  const std::string script = "trap '' PIPE; for i in $(seq 3 14); do eval \"exec $i<>/dev/tcp/127.0.0.1/" + p +
                             "\" || exit 1; done; cat <&14; for i in $(seq 3 14); do printf 'GET / HTTP/1.1\\r\\nHost: "
                             "127.0.0.1:" + p + "\\r\\nConnection: close\\r\\n\\r\\n' >&$i; cat <&$i; done";
  const std::string answers = bashAs(account_.user(), script);
  EXPECT_EQ(count(answers, "HTTP/1.1 403"), AppOptions{}.maxRefusedConnectionsPerUser) << answers;
  EXPECT_EQ(Fetch(port_, "GET", "/").status, 200);
}

// Binds [::1]:0 as `uid`/`gid` in a child process and listens; the child
// holds the socket until it is killed. Only system calls run in the child.
pid_t listenAsUser(uid_t uid, gid_t gid, std::uint16_t& port) {
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);  // never outlives the test by much
    std::uint16_t bound = 0;
    if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0) {
      const int fd = socket(AF_INET6, SOCK_STREAM, 0);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      socklen_t size = sizeof address;
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0 &&
          getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        bound = ntohs(address.sin6_port);
      }
    }
    (void)!write(report[1], &bound, sizeof bound);
    pause();
    _exit(0);
  }
  close(report[1]);
  port = 0;
  if (child > 0 && read(report[0], &port, sizeof port) != sizeof port) port = 0;
  close(report[0]);
  return child;
}

bool hasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Another user listening on [::1] first would receive what browsers send to
// "localhost": the server then serves on neither address, names the holder,
// and binds both once the address is free.
TEST_F(LocalUsersTest, AnImpostorOnTheOtherLoopbackAddressKeepsTheServerDown) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  std::uint16_t port = 0;
  const pid_t impostor = listenAsUser(account_.uid(), account_.gid(), port);
  ASSERT_GT(impostor, 0);
  ASSERT_NE(port, 0) << "the impostor could not listen";

  auto app = MakeApp("en", BaseOptions());
  app->Page("/", "Home", [](Context&) { return std::string("ok"); });
  const std::string address = "localhost:" + std::to_string(port);
  auto refused = app->ListenAsync(address);
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  ASSERT_FALSE(refused.has_value()) << "served beside the impostor";
  const std::string& message = refused.error().message;
  EXPECT_NE(message.find("http://[::1]:" + std::to_string(port)), std::string::npos) << message;
  EXPECT_NE(message.find("in use"), std::string::npos) << message;
  EXPECT_NE(message.find("process " + std::to_string(impostor)), std::string::npos) << message;
  EXPECT_NE(message.find("of user " + account_.user()), std::string::npos) << message;
  EXPECT_EQ(app->BoundPort(), 0);
  EXPECT_EQ(Fetch(port, "GET", "/").status, 0) << "127.0.0.1 served alone";

  auto served = app->ListenAsync(address);
  ASSERT_TRUE(served.has_value()) << served.error().message;
  EXPECT_EQ(Fetch(port, "GET", "/", {}, {}, "127.0.0.1").status, 200);
  EXPECT_EQ(Fetch(port, "GET", "/", {{"Host", "[::1]:" + std::to_string(port)}}, {}, "::1").status, 200);
  app->Stop();
}

}  // namespace
}  // namespace varlo::ui::test
