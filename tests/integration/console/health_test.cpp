// The health probe through the console's server: the overall state from the
// stored instances and the process's record of them, with 200 for "ok" and
// 503 otherwise, and the same access rules as every page. Runs in a private
// network namespace, where the console's fixed port meets nothing else.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/instance_status.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"
#include "console/health.hpp"
#include "support/private_network.hpp"
#include "support/temp_dir.hpp"

namespace varlo::console {
namespace {

using ::testing::HasSubstr;

// Must agree with the default Host value of `request`, which names the same port.
constexpr std::uint16_t kPort = 8642;

// `status` stays 0 when no connection was made or the reply is too short to carry a status line,
// so any expected code then fails.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// One request to the console; the server closes after it.
Answer request(const std::string& method, const std::string& path, const std::string& host = "127.0.0.1:8642") {
  // The server thread is started in SetUp without waiting for it to listen, so connecting is
  // retried up to 500 times at 20 ms, about ten seconds in all.
  int fd = -1;
  for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // Reset so the loop condition sees a failure and tries again with a fresh socket.
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server is still starting
    }
  }
  // Giving up returns an empty Answer (status 0) rather than blocking the test.
  if (fd < 0) return {};
  // A 10-second receive timeout makes a read on a server that never closes return -1, ending the
  // read loop below.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // `Connection: close` lets the read loop end at the server's close instead of waiting on a
  // kept-alive connection.
  const std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  (void)::write(fd, text.data(), text.size());
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  Answer answer;
  // Without a blank line `substr(0, npos)` puts the whole reply in `head` and `body` stays empty.
  const std::size_t split = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, split);
  if (split != std::string::npos) answer.body = raw.substr(split + 4);
  // The code sits at characters 9 to 11 of the status line, e.g. "HTTP/1.1 503 ..." gives 503; the
  // size check keeps `substr` in range.
  if (raw.size() > 12) answer.status = std::atoi(raw.substr(9, 3).c_str());
  return answer;
}

// Only the running status counts as enabled here; the fixed type is what the JSON check for `type`
// expects.
config::TInstance stored(const std::string& partyID, bool enabled) {
  config::TInstance instance;
  instance.PartyID = partyID;
  instance.Type = "pohoda_sk";
  instance.Status = enabled ? config::kStatusRunning : "stopped";
  return instance;
}

class ConsoleHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns before the server thread starts, so `server` stays unjoinable and TearDown
    // stops nothing.
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    config::SetDeployment(config::Deployment{});
    ASSERT_TRUE(config::InitStorage(work.path(), *crypto::CreateCipher("health-test-pp1", std::vector<std::uint8_t>(14, 3))));
    config::SetLogsFile(work / "logs");
    ::setenv("service_name", "varlo-console-test", 1);
    server = std::thread([] { StartUIAndAPIServer(); });
  }
  void TearDown() override {
    if (server.joinable()) {
      StopUIAndAPIServer();
      server.join();
    }
    // The record of instance statuses belongs to the process, so it is cleared to keep one test's
    // reports out of the next.
    agent::ResetInstanceStatuses();
  }

  // Replaces the whole stored list rather than appending to it.
  void store(std::vector<config::TInstance> instances) {
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
      s.Instances = std::move(instances);
      return Ok();
    }));
  }

  testing::TempDir work;
  std::thread server;
};

TEST_F(ConsoleHealth, OkDegradedOrFailingFromWhatTheProcessKnows) {
  struct Case {
    const char* name;
    std::vector<config::TInstance> instances;
    std::function<void()> reports;
    const char* status;
    int code;
  };
  using namespace agent;
  const std::vector<Case> cases = {
      {"no instances: nothing is expected online", {}, [] {}, "ok", 200},
      {"only disabled instances", {stored("a", false)}, [] { NoteOffline("a", "failed to create endpoint: x"); },
       "ok", 200},
      {"the enabled one online, its database reached",
       {stored("a", true), stored("b", false)},
       [] {
         // Reports are applied in order after storing, so the record the probe reads holds them
         // when the request is made.
         NoteOnline("a");
         NoteDatabaseReached("a");
       },
       "ok", 200},
      {"an earlier error that has passed", {stored("a", true)},
       [] {
         // The database reached after the error leaves the instance healthy; the expected
         // `last_error` is read back from the record, not assumed.
         NoteDatabaseUnreachable("a", "failed to create SQL connection: login timeout");
         NoteDatabaseReached("a");
         NoteOnline("a");
       },
       "ok", 200},
      {"online, but its database unreachable at the last attempt", {stored("a", true)},
       [] {
         NoteOnline("a");
         NoteDatabaseUnreachable("a", "database unreachable: connection refused");
       },
       "degraded", 503},
      {"one of two enabled offline", {stored("a", true), stored("b", true)},
       [] {
         NoteOnline("a");
         // With "a" online and "b" lost, two enabled instances with one down gives "degraded"
         // rather than "failing".
         NoteConnectionLost("b", "messaging connection lost");
       },
       "degraded", 503},
      {"enabled after the start: not online in this process", {stored("a", true), stored("late", true)},
       [] { NoteOnline("a"); }, "degraded", 503},
      {"the only enabled one never came online", {stored("a", true)},
       [] { NoteOffline("a", "failed to create endpoint: failed to connect to NATS: refused"); }, "failing", 503},
      {"no enabled instance online", {stored("a", true), stored("b", true), stored("c", false)},
       [] { NoteOnline("c"); }, "failing", 503},
  };
  for (const auto& c : cases) {
    // Reset, then store, then report, then request: reporting before storing or skipping the reset
    // would leave earlier cases' records in place.
    ResetInstanceStatuses();
    store(c.instances);
    c.reports();
    const Answer answer = request("GET", "/health");
    EXPECT_EQ(answer.status, c.code) << c.name;
    EXPECT_THAT(answer.head, HasSubstr("Content-Type: application/json")) << c.name;
    // With exceptions off a malformed body becomes a discarded value, so the object check below
    // prints the body instead of aborting.
    const auto doc = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << c.name << ": " << answer.body;
    EXPECT_EQ(doc["status"], c.status) << c.name;
    // The loop below assumes instances come back in stored order.
    ASSERT_EQ(doc["instances"].size(), c.instances.size()) << c.name;
    for (std::size_t i = 0; i < c.instances.size(); ++i) {
      const auto& shown = doc["instances"][i];
      const auto known = InstanceStatusOf(c.instances[i].PartyID);
      EXPECT_EQ(shown["party_id"], c.instances[i].PartyID) << c.name;
      EXPECT_EQ(shown["type"], "pohoda_sk") << c.name;
      EXPECT_EQ(shown["enabled"], c.instances[i].Status == config::kStatusRunning) << c.name;
      // An instance with no record in this process, such as "late", counts as offline.
      EXPECT_EQ(shown["online"], known && known->online) << c.name;
      if (known && !known->lastError.empty()) {
        EXPECT_EQ(shown["last_error"], known->lastError) << c.name;
      } else {
        EXPECT_TRUE(shown["last_error"].is_null()) << c.name;
      }
    }
  }
}

TEST_F(ConsoleHealth, CarriesTheVersionAndTheUptime) {
  store({stored("a", true)});
  agent::NoteOnline("a");
  // An unreachable database after coming online makes this probe "degraded", which is why the HEAD
  // request below expects 503.
  agent::NoteDatabaseUnreachable("a", "database unreachable: refused");
  const Answer answer = request("GET", "/health");
  const auto doc = nlohmann::json::parse(answer.body);
  EXPECT_TRUE(doc["version"].is_string());
  EXPECT_FALSE(doc["version"].get<std::string>().empty());
  EXPECT_TRUE(doc["uptime_seconds"].is_number_integer());
  EXPECT_GE(doc["uptime_seconds"].get<long>(), 0);
  // `started_at` is a UTC timestamp ending in Z.
  EXPECT_THAT(doc["started_at"].get<std::string>(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*Z"));
  EXPECT_EQ(doc["instances"][0]["database_reachable"], false);
  EXPECT_THAT(doc["instances"][0]["last_error_at"].get<std::string>(), ::testing::EndsWith("Z"));
  EXPECT_THAT(answer.head, HasSubstr("Cache-Control: no-store"));
  // HEAD: the same status, no body.
  const Answer head = request("HEAD", "/health");
  EXPECT_EQ(head.status, 503);
  EXPECT_TRUE(head.body.empty());
}

// The probe is served like every page: a name that is not this machine's
// loopback is refused, whatever the path.
TEST_F(ConsoleHealth, RefusedUnderAnotherHostName) {
  // An empty Host is refused like a foreign name.
  for (const char* host : {"evil.example:8642", "192.168.1.5:8642", ""}) {
    const Answer answer = request("GET", "/health", host);
    EXPECT_EQ(answer.status, 403) << host;
    EXPECT_THAT(answer.body, ::testing::Not(HasSubstr("\"status\""))) << host;
  }
  // No instances are stored in this test, so an accepted host gets "ok" and 200.
  EXPECT_EQ(request("GET", "/health", "localhost:8642").status, 200);
}

}  // namespace
}  // namespace varlo::console
