// The version check against a real HTTPS server on loopback.
#include "agent/version.hpp"
#include "fixtures/update_server/silent_listener.hpp"
#include "update_fixture.hpp"

namespace varlo::agent::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class UpdateCheckTest : public UpdateFixture {};

// One row of the version table: `body` is what the server serves as varlo-agent.version,
// `recorded` is stored before the check (nullopt stores nothing), and `available` and `version`
// are the result the check must report.
struct VersionCase {
  const char* name;
  std::string body;
  std::optional<std::string> recorded;
  bool available;
  std::string version;
  // Test names stay readable and the same from run to run.
  friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateVersionTest : public UpdateFixture, public ::testing::WithParamInterface<VersionCase> {};

// The rows show that surrounding whitespace is trimmed and inner text is kept, and that any
// difference counts as new: "1.0.0" against a recorded "2.0.0" is available, and so is "V2"
// against "v2".
TEST_P(UpdateVersionTest, VersionTextIsTrimmedAndComparedExactly) {
  const auto& c = GetParam();
  if (c.recorded) recordVersion(*c.recorded);
  server->SetFile("varlo-agent.version", c.body);
  auto check = CheckForUpdates(server->base());
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->available, c.available);
  EXPECT_EQ(check->version, c.version);
  // A check only asks; it downloads and records nothing.
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 0);
  // The recorded version stays as it was, and stays absent in the NothingRecordedYet row.
  EXPECT_EQ(versionInFile(), c.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVersionTest,
    ::testing::Values(VersionCase{"SameWithLineFeed", "1.2.3\n", "1.2.3", false, "1.2.3"},
                      VersionCase{"SameWithSpaces", " \t1.2.3 \r\n", "1.2.3", false, "1.2.3"},
                      VersionCase{"Newer", "1.2.4\n", "1.2.3", true, "1.2.4"},
                      VersionCase{"OlderStillCounts", "1.0.0", "2.0.0", true, "1.0.0"},
                      VersionCase{"LetterCaseCounts", "V2", "v2", true, "V2"},
                      VersionCase{"NothingRecordedYet", "1.2.3", std::nullopt, true, "1.2.3"},
                      VersionCase{"InnerSpaceKept", "1.2 beta", "1.2", true, "1.2 beta"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pass replaces the rules for the version file. 201 and 302 fail like 404 and 500, so only
// 200 is accepted, and the message carries the status number.
TEST_F(UpdateCheckTest, AnyStatusButOkFailsWithTheStatus) {
  server->SetFile("varlo-agent.version", "9.9");
  for (int status : {404, 500, 302, 201, 403}) {
    server->SetRules(R"({"/varlo-agent.version": {"status": )" + std::to_string(status) + "}}");
    auto check = CheckForUpdates(server->base());
    ASSERT_FALSE(check) << status;
    EXPECT_EQ(check.error().message, "server returned status " + std::to_string(status));
  }
}

// A body of whitespace alone trims to nothing, so it fails like an empty one.
TEST_F(UpdateCheckTest, EmptyVersionTextFails) {
  for (const char* body : {"", " \r\n\t"}) {
    server->SetFile("varlo-agent.version", body);
    auto check = CheckForUpdates(server->base());
    ASSERT_FALSE(check) << '"' << body << '"';
    EXPECT_EQ(check.error().message, "empty version response");
  }
}

// Sync waits until the server has logged the failed handshake. That way each refusal is seen
// before the next pass changes the CA.
TEST_F(UpdateCheckTest, UntrustedServerCertificateIsRefusedBeforeAnyRequest) {
  server->SetFile("varlo-agent.version", "2.0");
  // The system's roots do not know the test CA; an unrelated CA file neither.
  for (const fs::path& ca : {fs::path(), pki.otherCa()}) {
    options.caFile = ca;
    applyOptions();
    auto check = CheckForUpdates(server->base());
    ASSERT_FALSE(check) << ca;
    EXPECT_THAT(check.error().message, HasSubstr("GET " + server->base() + "/varlo-agent.version: ")) << ca;
    ASSERT_TRUE(server->Sync("handshake failed")) << ca;
  }
  // No request was counted, so the TLS refusal came before any GET was sent.
  EXPECT_EQ(requestsFor("/varlo-agent.version"), 0);

  // The right CA file and the same server are fine.
  options.caFile = pki.ca();
  applyOptions();
  // The same server succeeds with the right CA, so the refusals above came from trust alone.
  EXPECT_TRUE(CheckForUpdates(server->base()));
}

// A silent rule takes the request and never answers. The 1 s stall timeout shows up in the message
// as 1000 ms, and exactly one request shows that there is no retry.
TEST_F(UpdateCheckTest, ServerThatNeverAnswersTimesOut) {
  server->SetRules(R"({"/varlo-agent.version": {"silent": true}})");
  options.stallTimeout = 1s;
  applyOptions();
  auto check = CheckForUpdates(server->base());
  ASSERT_FALSE(check);
  EXPECT_THAT(check.error().message, HasSubstr(": no data received for 1000 ms"));
  EXPECT_EQ(requestsFor("/varlo-agent.version"), 1);
}

// The listener accepts TCP and never sends a byte, so the connect timeout fires during the
// handshake. AnyoneConnected shows that the connection was made rather than refused.
TEST_F(UpdateCheckTest, PeerThatAcceptsAndNeverSpeaksTimesOut) {
  varlo::testing::SilentListener listener;
  options.connectTimeout = 500ms;
  applyOptions();
  auto check = CheckForUpdates("https://127.0.0.1:" + std::to_string(listener.port()));
  ASSERT_FALSE(check);
  EXPECT_THAT(check.error().message, HasSubstr("Timeout was reached"));
  EXPECT_TRUE(listener.AnyoneConnected());
}

// The raiser waits for the server's request line, so the stop comes while the request is in
// progress, not before it. It is joined before the lambda returns, while `stop` and `server` still
// exist.
TEST_F(UpdateCheckTest, StopSignalAbandonsARequestInProgress) {
  server->SetRules(R"({"/varlo-agent.version": {"silent": true}})");
  options.stallTimeout = 600s;  // only the stop signal can end this request
  applyOptions();
  StopSignal stop;
  auto result = runBounded([&] {
    std::thread raiser([&] {
      server->WaitForLineStartingWith("request GET /varlo-agent.version");
      stop.Raise();
    });
    auto check = CheckForUpdates(server->base(), &stop);
    raiser.join();
    return check;
  });
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("cancelled, the agent is stopping"));
}

// The server logs the user agent of each request. The non-empty check keeps an empty build version
// from matching a bare "VARLO-Agent/".
TEST_F(UpdateCheckTest, RequestsNameTheBuild) {
  server->SetFile("varlo-agent.version", "1");
  ASSERT_TRUE(CheckForUpdates(server->base()));
  const auto line = server->WaitForLineStartingWith("request GET /varlo-agent.version");
  EXPECT_EQ(line, "request GET /varlo-agent.version ua=VARLO-Agent/" + std::string(BuildVersion()));
  EXPECT_THAT(std::string(BuildVersion()), Not(IsEmpty()));
}

}  // namespace
}  // namespace varlo::agent::testing
