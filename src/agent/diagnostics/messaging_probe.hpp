#pragma once
// One messaging server as the endpoints reach it: the name resolves, a TCP
// connection opens, the server greets as NATS (its INFO line comes in plain
// text before the TLS upgrade, unless the server wants TLS first), the TLS
// handshake succeeds with the client identity and the expected server name,
// and the server answers CONNECT and PING with PONG. Under TLS 1.3 a refused
// client certificate shows only after the handshake, as an alert in place of
// the PONG, which is why the probe goes that far. Every wait ends at the
// deadline: a silent server costs the probe its time, never more.
#include <cstdint>
#include <string>

#include "agent/diagnostics/report.hpp"
#include "certs/certs.hpp"
#include "platform/tcp_probe.hpp"

namespace varlo::diagnostics {

enum class MessagingResult {
  Ok,
  NotResolved,               // the host name has no address
  Refused,                   // nothing listens on the port
  TimedOut,                  // no answer (connection, greeting, handshake or PONG) in time
  Unreachable,               // no route to the host
  NotNats,                   // something else answered on the port
  CertificateNotTrusted,     // the server's certificate does not verify against the CA
  NameMismatch,              // the server's certificate does not name the expected server
  ClientCertificateRefused,  // the server refused this machine's certificate
  Failed,                    // anything else; the detail says what
};

std::string_view MessagingResultWord(MessagingResult result);

struct MessagingTarget {
  std::string host;
  int port = 0;
  std::string expectedName;  // the name the server's certificate must carry
};

struct MessagingProbe {
  MessagingResult result = MessagingResult::Failed;
  std::string address;             // the address connected to (or tried last)
  std::int64_t connectMillis = -1; // how long the TCP connection took to open
  std::string tlsVersion;          // "TLSv1.3", once the handshake succeeded
  std::string server;              // what the server's greeting said about itself
  std::string detail;              // the cause, in the words of the system or the server
};

// The name the endpoints expect the server's certificate to carry: the
// environment setting "server_nats_tls_server_name" when set, else `host`.
std::string ExpectedServerName(const std::string& host);

// Runs the probe until it has its answer or `deadline` comes.
MessagingProbe ProbeMessagingServer(const MessagingTarget& target, const certs::TlsConfig& tls,
                                    platform::ProbeClock::time_point deadline);

// The report row for a probe: section "Messaging", with a fix for each cause.
Row MessagingRow(const MessagingTarget& target, const MessagingProbe& probe);

}  // namespace varlo::diagnostics
