// The messaging probe against real peers on loopback: nats-server with TLS
// and client-certificate verification (which speaks TLS 1.3, so a refused
// client certificate shows only after the handshake), a port nobody listens
// on, a listener that never answers, and a server that is not NATS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "agent/diagnostics/messaging_probe.hpp"
#include "silent_listener.hpp"
#include "support/nats_server.hpp"
#include "test_pki.hpp"

namespace varlo::diagnostics {
namespace {

using platform::ProbeClock;
using testing::IssueCertificate;
using testing::kDay;
using testing::Use;

// A port that was free a moment ago: bound, then closed again.
int closedPort() {
  // Binding to port 0 lets the kernel choose a free loopback port; getsockname reads it back, and
  // once the socket is closed nothing listens there, so a connection to it is expected to be
  // refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Accepts one connection and greets it with a line that is not NATS's.
class ForeignServer {
 public:
  // Listens on an ephemeral loopback port with a backlog of one; the thread accepts a single
  // connection and sends a 21-byte greeting line, the whole string including CR LF, which is not
  // the INFO line a NATS server opens with.
  ForeignServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_ >= 0) (void)!::write(client_, "SSH-2.0-OpenSSH_9.2\r\n", 21);
    });
  }
  // Shutting down the listening socket is meant to end a pending accept4, so join returns even
  // when the probe never connected; the client socket is closed only after the thread that set it
  // has finished.
  ~ForeignServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  // Set by the accept thread and read by the destructor only after join, so no lock is needed.
  int client_ = -1;
  int port_ = 0;
  std::thread thread_;
};

enum class Peer { Nats, Closed, Silent, Foreign };
enum class Identity { Deployment, OtherCa, Expired };

struct ProbeCase {
  const char* name;
  Peer peer;
  Identity identity;
  // When set, the probe's trust anchor is a freshly made CA that did not sign the server
  // certificate.
  bool otherCa;              // the probe trusts a CA that did not sign the server
  const char* expectedName;  // empty: the host
  MessagingResult want;
};

class MessagingProbeTest : public ::testing::TestWithParam<ProbeCase> {
 protected:
  // One certificate folder and one nats-server serve every case; the deployment CA is read back
  // from that folder so that expired client certificates can be issued by the CA the server
  // trusts.
  static void SetUpTestSuite() {
    certs_ = std::make_unique<testing::TestCertificates>();
    nats_ = std::make_unique<testing::NatsServer>(certs_->dir());
    deploymentCa_ = testing::Issued{testing::ReadFile(certs_->dir() / "ca.pem"),
                                    testing::ReadFile(certs_->dir() / "ca-key.pem")};
  }
  static void TearDownTestSuite() {
    // The server is stopped before the folder it was started from is removed.
    nats_.reset();
    certs_.reset();
  }

  static std::unique_ptr<testing::TestCertificates> certs_;
  static std::unique_ptr<testing::NatsServer> nats_;
  static testing::Issued deploymentCa_;
};

std::unique_ptr<testing::TestCertificates> MessagingProbeTest::certs_;
std::unique_ptr<testing::NatsServer> MessagingProbeTest::nats_;
testing::Issued MessagingProbeTest::deploymentCa_;

TEST_P(MessagingProbeTest, Classifies) {
  const ProbeCase& c = GetParam();
  // A new unrelated CA per case is both the issuer of OtherCa identities and the wrong trust
  // anchor when otherCa is set.
  const auto otherCa = IssueCertificate("Unrelated CA", Use::Ca, -kDay, 365 * kDay);
  certs::TlsConfig tls;
  switch (c.identity) {
    case Identity::Deployment:
      tls.identityPem = testing::ReadFile(certs_->dir() / "client.pem");
      break;
    case Identity::OtherCa:
      tls.identityPem = IssueCertificate("varlo-agent", Use::Client, -kDay, 365 * kDay, &otherCa).identityPem();
      break;
    case Identity::Expired:
      // Signed by the trusted CA but ended a day ago, so only its validity should make the server
      // refuse it.
      tls.identityPem = IssueCertificate("varlo-agent", Use::Client, -30 * kDay, -kDay, &deploymentCa_).identityPem();
      break;
  }
  tls.caPem = c.otherCa ? otherCa.certPem : deploymentCa_.certPem;

  // Both helper peers are made in every case, whichever peer is chosen, and close when the case
  // ends.
  testing::SilentListener silent;
  ForeignServer foreign;
  // Port 0 is a placeholder that the switch below always replaces.
  MessagingTarget target{"127.0.0.1", 0, c.expectedName[0] != '\0' ? c.expectedName : "127.0.0.1"};
  switch (c.peer) {
    case Peer::Nats:
      target.port = nats_->port();
      break;
    case Peer::Closed:
      target.port = closedPort();
      break;
    case Peer::Silent:
      target.port = silent.port();
      break;
    case Peer::Foreign:
      target.port = foreign.port();
      break;
  }
  // Long enough for every answer on loopback; the silent peer uses it all.
  const auto deadline = ProbeClock::now() + std::chrono::milliseconds(c.peer == Peer::Silent ? 1500 : 5000);
  const MessagingProbe probe = ProbeMessagingServer(target, tls, deadline);
  EXPECT_EQ(probe.result, c.want) << MessagingResultWord(probe.result) << ": " << probe.detail;

  const Row row = MessagingRow(target, probe);
  RecordProperty("found", row.found);
  RecordProperty("hint", row.hint);
  // Every result other than Ok must map to a Fail row; Ok rows must mention PONG and all other
  // rows the result's own word, for example the word for Refused.
  EXPECT_EQ(row.outcome, c.want == MessagingResult::Ok ? Outcome::Ok : Outcome::Fail) << row.found;
  EXPECT_NE(row.found.find(MessagingResultWord(c.want) == "ok" ? "PONG" : std::string(MessagingResultWord(c.want))),
            std::string::npos)
      << row.found;
  EXPECT_EQ(row.hint.empty(), c.want == MessagingResult::Ok) << row.hint;
  // Each peer except the closed port accepts the TCP connection, so the found text should report
  // the connect time.
  if (c.peer != Peer::Closed) {
    EXPECT_NE(row.found.find("TCP connected in"), std::string::npos) << row.found;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagingProbeTest,
    ::testing::Values(
        ProbeCase{"Ok", Peer::Nats, Identity::Deployment, false, "", MessagingResult::Ok},
        ProbeCase{"ServerNamedByIts127Address", Peer::Nats, Identity::Deployment, false, "localhost",
                  MessagingResult::Ok},
        ProbeCase{"Refused", Peer::Closed, Identity::Deployment, false, "", MessagingResult::Refused},
        ProbeCase{"NeverAnswers", Peer::Silent, Identity::Deployment, false, "", MessagingResult::TimedOut},
        ProbeCase{"NotNats", Peer::Foreign, Identity::Deployment, false, "", MessagingResult::NotNats},
        ProbeCase{"ServerNotTrusted", Peer::Nats, Identity::Deployment, true, "",
                  MessagingResult::CertificateNotTrusted},
        ProbeCase{"NameMismatch", Peer::Nats, Identity::Deployment, false, "nats.example.com",
                  MessagingResult::NameMismatch},
        ProbeCase{"ClientFromAnotherCa", Peer::Nats, Identity::OtherCa, false, "",
                  MessagingResult::ClientCertificateRefused},
        ProbeCase{"ClientExpired", Peer::Nats, Identity::Expired, false, "",
                  MessagingResult::ClientCertificateRefused}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// The variable is cleared before and after the check so that the first expectation and later tests
// see no leftover value.
TEST(ExpectedServerName, TheEnvironmentSettingWinsOverTheHost) {
  ::unsetenv("server_nats_tls_server_name");
  EXPECT_EQ(ExpectedServerName("nats-1.example.com"), "nats-1.example.com");
  ::setenv("server_nats_tls_server_name", "nats.example.com", 1);
  EXPECT_EQ(ExpectedServerName("nats-1.example.com"), "nats.example.com");
  ::unsetenv("server_nats_tls_server_name");
}

}  // namespace
}  // namespace varlo::diagnostics
