/*
 * Probes one messaging server the way the endpoints reach it, then turns the outcome into a report
 * row. ProbeMessagingServer runs a fixed chain of steps. It resolves the host, tries each address
 * until a TCP connection opens, and reads the plain-text INFO greeting or concludes that the
 * server wants TLS first. It then builds an OpenSSL client context from the identity and CA PEM
 * text, completes the handshake against the expected name, and sends CONNECT and PING until PONG
 * comes back. Each step writes what it learned into the shared MessagingProbe, and a failing step
 * sets result and detail through failWith and ends the chain. MessagingRow maps that probe to an
 * outcome, a found text and a fix.
 */
#include "agent/diagnostics/messaging_probe.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace varlo::diagnostics {

namespace {

using platform::ConnectFailure;
using platform::ProbeClock;
using platform::TcpConnection;

// Cap on buffered unterminated input. In the greeting it stops further reading. After the
// handshake it ends the probe as NotNats.
constexpr std::size_t kMaxLine = 64 * 1024;
// How long the server's plain-text greeting is waited for before the probe
// takes the server for one that wants TLS first (nats-server greets at once).
constexpr auto kGreetingWait = std::chrono::milliseconds(1000);

// Deleters that let unique_ptr free OpenSSL objects on every early return. BIO_free_all frees the
// whole BIO chain, not just its head.
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

std::int64_t millisSince(ProbeClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ProbeClock::now() - start).count();
}

// Maps the platform's connect failures one to one. Other, and any value outside the switch,
// becomes Failed.
MessagingResult resultOf(ConnectFailure kind) {
  switch (kind) {
    case ConnectFailure::NotResolved:
      return MessagingResult::NotResolved;
    case ConnectFailure::Refused:
      return MessagingResult::Refused;
    case ConnectFailure::TimedOut:
      return MessagingResult::TimedOut;
    case ConnectFailure::Unreachable:
      return MessagingResult::Unreachable;
    case ConnectFailure::Other:
      return MessagingResult::Failed;
  }
  return MessagingResult::Failed;
}

// What OpenSSL's error queue says, emptied: the alert the peer sent (its
// number, or -1 for none) and the last error's text.
struct SslFailure {
  // -1 means no alert was found in the queue.
  int alert = -1;
  std::string text;
};

// Pops every queued error, which leaves OpenSSL's per-thread queue empty so old entries cannot
// colour a later SSL_get_error or message. A reason in the range SSL_AD_REASON_OFFSET to
// SSL_AD_REASON_OFFSET + 255 encodes an alert received from the peer. For example, reason
// SSL_AD_REASON_OFFSET + 40 yields alert 40. The text kept is that of the last entry popped.
SslFailure drainErrors() {
  SslFailure failure;
  while (const unsigned long e = ERR_get_error()) {
    const int reason = ERR_GET_REASON(e);
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
      failure.alert = reason - SSL_AD_REASON_OFFSET;
    }
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    failure.text = text;
  }
  return failure;
}

// Alerts by which a server refuses the client's certificate.
bool refusesCertificate(int alert) {
  // Besides the plain certificate alerts, this includes access_denied and certificate_required. A
  // TLS 1.3 server sends the latter when no client certificate arrives.
  switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

// Overwrites both fields, so the last call wins. In the address loop, the failure of the last
// address tried is what remains.
void failWith(MessagingProbe& probe, MessagingResult result, std::string detail) {
  probe.result = result;
  probe.detail = std::move(detail);
}

// A failed TLS operation (handshake, read or write): our own verification of
// the server, an alert of the server's, the connection's end or a time-out.
void classifyTlsFailure(MessagingProbe& probe, SSL* ssl, int error, const char* stage) {
  // Order of the tests: our own verification of the server first, then a peer alert, then a closed
  // connection, then generic text. A failed local verification is the real cause even when an
  // alert or error text also exists. The queue is drained in every case.
  const long verify = SSL_get_verify_result(ssl);
  const SslFailure failure = drainErrors();
  if (verify != X509_V_OK) {
    // Only name errors from the check set up by SSL_set1_host count as NameMismatch. Every other
    // verify error, such as an unknown issuer or expiry, counts as not trusted.
    const bool name = verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH ||
                      verify == X509_V_ERR_EMAIL_MISMATCH;
    failWith(probe, name ? MessagingResult::NameMismatch : MessagingResult::CertificateNotTrusted,
             std::string("the server's certificate: ") + X509_verify_cert_error_string(verify));
    return;
  }
  // An alert that refuses the certificate becomes ClientCertificateRefused. Any other alert is
  // reported by its long name as Failed.
  if (failure.alert >= 0) {
    const std::string alert = SSL_alert_desc_string_long(failure.alert);
    failWith(probe, refusesCertificate(failure.alert) ? MessagingResult::ClientCertificateRefused
                                                      : MessagingResult::Failed,
             std::string("the server ended the ") + stage + " with the alert \"" + alert + "\"");
    return;
  }
  // ZERO_RETURN is an orderly TLS close. SYSCALL with nothing in the queue is an end of stream or
  // socket error that OpenSSL did not describe. Both read as the server closing.
  if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && failure.text.empty())) {
    failWith(probe, MessagingResult::Failed, std::string("the server closed the connection during the ") + stage);
    return;
  }
  failWith(probe, MessagingResult::Failed,
           std::string(stage) + " failed" + (failure.text.empty() ? "" : ": " + failure.text));
}

// Waits for what an SSL call asked for; false at the deadline.
bool waitForSsl(const TcpConnection& connection, int error, ProbeClock::time_point deadline) {
  // Any error other than WANT_READ or WANT_WRITE returns false. Callers only get here after
  // isRetry, so that false means the deadline passed.
  if (error == SSL_ERROR_WANT_READ) return connection.WaitReadable(deadline);
  if (error == SSL_ERROR_WANT_WRITE) return connection.WaitWritable(deadline);
  return false;
}

bool isRetry(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

// The client context: the identity's certificate (with any intermediates
// after it) and key, the CA as the only trust anchor, TLS 1.2 at least.
std::unique_ptr<SSL_CTX, SslCtxFree> clientContext(const certs::TlsConfig& tls, std::string& why) {
  // TLS_client_method negotiates the highest version both sides share, bounded below by TLS 1.2.
  // SSL_VERIFY_PEER makes the handshake fail when the server's chain does not verify, which gives
  // classifyTlsFailure a verify result to read.
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    why = "cannot create a TLS context";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // No default verify paths are loaded, so the certificates parsed from caPem are the only
  // anchors. The store takes its own reference to each, hence X509_free after adding. Parsing
  // stops at the first non-certificate or at the end.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
  {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(tls.caPem.data(), static_cast<int>(tls.caPem.size())));
    while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, ca);
      X509_free(ca);
    }
  }
  // The first certificate in the identity file becomes the leaf. Any later ones are sent as its
  // chain. SSL_CTX_add1_chain_cert takes its own reference, so each is freed right away.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(tls.identityPem.data(), static_cast<int>(tls.identityPem.size())));
  bool first = true;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    const int ok = first ? SSL_CTX_use_certificate(ctx.get(), cert) : SSL_CTX_add1_chain_cert(ctx.get(), cert);
    X509_free(cert);
    if (ok != 1) {
      why = "the client certificate cannot be used: " + drainErrors().text;
      return nullptr;
    }
    first = false;
  }
  // A fresh BIO rereads from the start, because the key block may sit before or after the
  // certificates. PEM_read_bio_PrivateKey skips blocks of other types.
  bio.reset(BIO_new_mem_buf(tls.identityPem.data(), static_cast<int>(tls.identityPem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  // SSL_CTX_use_PrivateKey rejects a key that does not match the certificate already set, so a
  // mismatched pair fails here as well.
  const bool keyUsed = key != nullptr && SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
  EVP_PKEY_free(key);
  // first still true means not one certificate was read from the identity PEM.
  if (first || !keyUsed) {
    why = "the client identity holds no usable certificate and key";
    drainErrors();
    return nullptr;
  }
  // The reading loops end by failing to find another PEM block, which leaves an error in the
  // queue. It is cleared so it cannot surface as a later error text.
  drainErrors();
  return ctx;
}

// Reads the plain-text greeting. Nothing at all before `greetingDeadline`
// means a server that wants TLS first: `tlsFirst` is set and the probe goes
// on with the handshake.
bool readGreeting(const TcpConnection& connection, MessagingProbe& probe, ProbeClock::time_point greetingDeadline,
                  ProbeClock::time_point deadline, bool& tlsFirst) {
  // Reads until a CRLF appears. Only the first wait uses the short greetingDeadline. Once any byte
  // has arrived, the rest of the line may take until the full deadline.
  std::string line;
  while (line.find("\r\n") == std::string::npos) {
    if (!connection.WaitReadable(line.empty() ? greetingDeadline : deadline)) {
      // Silence is read as TLS-first only if the overall deadline is still ahead. Example: with 10
      // s left, the wait ends after 1 s, so tlsFirst is set. With 0.5 s left, both deadlines are
      // the same moment, so it is a timeout.
      if (line.empty() && ProbeClock::now() < deadline) {
        tlsFirst = true;
        return true;
      }
      failWith(probe, MessagingResult::TimedOut, "the server sent no complete greeting in time");
      return false;
    }
    char buffer[4096];
    const long long n = connection.Receive(buffer, sizeof buffer);
    // -1 from Receive leads to another wait. 0 and -2 end the probe as a closed connection.
    if (n == -1) continue;
    if (n == 0 || n == -2) {
      failWith(probe, MessagingResult::Failed, "the server closed the connection before its greeting");
      return false;
    }
    line.append(buffer, static_cast<std::size_t>(n));
    // Past kMaxLine the loop stops without a CRLF. substr with npos below then keeps the whole
    // buffer for the INFO prefix test.
    if (line.size() > kMaxLine) break;
  }
  // Only the first line is judged. Any bytes after its CRLF are discarded.
  line = line.substr(0, line.find("\r\n"));
  if (line.rfind("INFO ", 0) != 0) {
    std::string shown;
    // Shows at most 40 characters, with each non-printable byte replaced by '.', so a binary
    // answer such as a TLS record stays readable.
    for (const char c : line.substr(0, 40)) shown += (c >= 0x20 && c < 0x7f) ? c : '.';
    failWith(probe, MessagingResult::NotNats, "the server's greeting is not NATS: \"" + shown + "\"");
    return false;
  }
  // Parsing without exceptions yields a discarded value on bad JSON. is_object() is false for
  // that, and also for valid JSON that is not an object.
  const auto info = nlohmann::json::parse(line.substr(5), nullptr, false);
  if (!info.is_object()) {
    failWith(probe, MessagingResult::NotNats, "the server's INFO line is not JSON");
    return false;
  }
  // Both helpers treat a missing key or a value of the wrong type as an empty string or false.
  const auto text = [&](const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto flag = [&](const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_boolean() && it->get<bool>();
  };
  // For example, version V and server_name N give: nats-server V "N". The name is left out when
  // the server gave only its id.
  probe.server = "nats-server " + text("version");
  // A server without a name of its own gives its id as its name.
  if (const std::string name = text("server_name"); !name.empty() && name != text("server_id")) {
    probe.server += " \"" + name + "\"";
  }
  // Either flag is enough. A server that offers no TLS cannot test the client identity, so the
  // probe stops here.
  if (!flag("tls_required") && !flag("tls_available")) {
    failWith(probe, MessagingResult::Failed, "the server does not offer TLS");
    return false;
  }
  return true;
}

// Repeats SSL_connect, waiting for readiness in the direction OpenSSL asks for, until it succeeds,
// fails for real, or hits the deadline.
bool handshake(const TcpConnection& connection, SSL* ssl, MessagingProbe& probe, ProbeClock::time_point deadline) {
  while (true) {
    const int rc = SSL_connect(ssl);
    if (rc == 1) return true;
    const int error = SSL_get_error(ssl, rc);
    if (!isRetry(error)) {
      classifyTlsFailure(probe, ssl, error, "TLS handshake");
      return false;
    }
    if (!waitForSsl(connection, error, deadline)) {
      drainErrors();
      failWith(probe, MessagingResult::TimedOut, "the TLS handshake did not finish in time");
      return false;
    }
  }
}

// Advances by whatever each SSL_write accepted. The remaining length is cast to int for the call.
bool writeAll(const TcpConnection& connection, SSL* ssl, const std::string& data, MessagingProbe& probe,
              ProbeClock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int rc = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
    if (rc > 0) {
      sent += static_cast<std::size_t>(rc);
      continue;
    }
    const int error = SSL_get_error(ssl, rc);
    if (!isRetry(error)) {
      classifyTlsFailure(probe, ssl, error, "connection");
      return false;
    }
    if (!waitForSsl(connection, error, deadline)) {
      failWith(probe, MessagingResult::TimedOut, "the server took no data in time");
      return false;
    }
  }
  return true;
}

// CONNECT and PING, then lines until PONG, an -ERR or the connection's end.
void exchange(const TcpConnection& connection, SSL* ssl, MessagingProbe& probe, ProbeClock::time_point deadline) {
  // verbose false means the server sends no +OK. echo is off. The PING forces a PONG, which
  // arrives only once the server has accepted the connection. That includes a TLS 1.3 client
  // certificate it might refuse afterwards.
  const std::string hello =
      "CONNECT {\"verbose\":false,\"pedantic\":false,\"tls_required\":true,\"name\":\"varlo-agent-diagnostics\","
      "\"lang\":\"C\",\"version\":\"1\",\"protocol\":1,\"echo\":false}\r\nPING\r\n";
  if (!writeAll(connection, ssl, hello, probe, deadline)) return;
  std::string pending;
  while (true) {
    char buffer[4096];
    const int rc = SSL_read(ssl, buffer, sizeof buffer);
    if (rc > 0) {
      pending.append(buffer, static_cast<std::size_t>(rc));
      // Takes complete lines off the front of pending. A partial line stays there until a later
      // read completes it.
      for (std::size_t eol = pending.find("\r\n"); eol != std::string::npos; eol = pending.find("\r\n")) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 2);
        if (line == "PONG") {
          probe.result = MessagingResult::Ok;
          return;
        }
        // An -ERR that mentions Authorization or Authentication is taken as the certificate being
        // refused. The reply is quoted up to 200 characters.
        if (line.rfind("-ERR", 0) == 0) {
          const bool authorization = line.find("Authorization") != std::string::npos ||
                                     line.find("Authentication") != std::string::npos;
          failWith(probe, authorization ? MessagingResult::ClientCertificateRefused : MessagingResult::Failed,
                   "the server answered " + line.substr(0, 200));
          return;
        }
        // INFO updates, +OK and the server's own PING need no answer here.
      }
      // Checked after the split, so only an unterminated remainder longer than kMaxLine ends the
      // probe.
      if (pending.size() > kMaxLine) {
        failWith(probe, MessagingResult::NotNats, "the server sent an overlong line");
        return;
      }
      continue;
    }
    const int error = SSL_get_error(ssl, rc);
    if (!isRetry(error)) {
      classifyTlsFailure(probe, ssl, error, "connection");
      return;
    }
    if (!waitForSsl(connection, error, deadline)) {
      failWith(probe, MessagingResult::TimedOut, "no PONG from the server in time");
      return;
    }
  }
}

}  // namespace

// Lower-case words. MessagingRow compares them with the detail to avoid saying the same thing
// twice.
std::string_view MessagingResultWord(MessagingResult result) {
  switch (result) {
    case MessagingResult::Ok:
      return "ok";
    case MessagingResult::NotResolved:
      return "name not resolved";
    case MessagingResult::Refused:
      return "connection refused";
    case MessagingResult::TimedOut:
      return "timed out";
    case MessagingResult::Unreachable:
      return "host unreachable";
    case MessagingResult::NotNats:
      return "not a NATS server";
    case MessagingResult::CertificateNotTrusted:
      return "server certificate not trusted";
    case MessagingResult::NameMismatch:
      return "server name mismatch";
    case MessagingResult::ClientCertificateRefused:
      return "client certificate refused";
    case MessagingResult::Failed:
      return "failed";
  }
  return "failed";
}

std::string ExpectedServerName(const std::string& host) {
  // An empty value counts as unset, so the host itself is expected.
  if (const char* name = std::getenv("server_nats_tls_server_name"); name != nullptr && *name != '\0') return name;
  return host;
}

MessagingProbe ProbeMessagingServer(const MessagingTarget& target, const certs::TlsConfig& tls,
                                    ProbeClock::time_point deadline) {
  MessagingProbe probe;
  auto addresses = platform::ResolveHost(target.host, deadline);
  if (!addresses) {
    failWith(probe, resultOf(addresses.error().kind), addresses.error().message);
    return probe;
  }
  std::optional<TcpConnection> connection;
  // Tries the resolved addresses in order. probe.address always names the one being tried. A
  // failure is recorded and the next address tried, unless the deadline has passed. If all fail,
  // the probe keeps the last address and its error.
  for (const auto& address : *addresses) {
    probe.address = address;
    const auto start = ProbeClock::now();
    auto attempt = TcpConnection::Connect(address, target.port, deadline);
    if (attempt) {
      probe.connectMillis = millisSince(start);
      connection.emplace(std::move(*attempt));
      break;
    }
    failWith(probe, resultOf(attempt.error().kind), attempt.error().message);
    if (ProbeClock::now() >= deadline) break;
  }
  if (!connection) return probe;

  bool tlsFirst = false;
  // The greeting wait is 1 s at most, and never past the overall deadline.
  const auto greetingDeadline = std::min(deadline, ProbeClock::now() + kGreetingWait);
  if (!readGreeting(*connection, probe, greetingDeadline, deadline, tlsFirst)) return probe;

  std::string why;
  // The context is built only after the greeting has been accepted. An unusable identity then
  // yields Failed with the reason that clientContext gives.
  auto ctx = clientContext(tls, why);
  if (!ctx) {
    failWith(probe, MessagingResult::Failed, why);
    return probe;
  }
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  // Binds the SSL object to the already connected socket. The TCP connection keeps ownership of
  // the handle.
  if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(connection->native())) != 1) {
    failWith(probe, MessagingResult::Failed, "cannot set up TLS: " + drainErrors().text);
    return probe;
  }
  // The same name check as the endpoints' (an address is matched against the
  // certificate's IP addresses); the name is also sent as SNI when it is one.
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl.get(), target.expectedName.c_str()) != 1) {
    failWith(probe, MessagingResult::Failed, "cannot expect the server name \"" + target.expectedName + "\"");
    drainErrors();
    return probe;
  }
  // SNI is sent only for a name, since TLS SNI may not carry a literal address.
  if (!platform::IsNumericAddress(target.expectedName)) {
    SSL_set_tlsext_host_name(ssl.get(), target.expectedName.c_str());
  }
  if (!handshake(*connection, ssl.get(), probe, deadline)) return probe;
  // The negotiated protocol's name, for example "TLSv1.3".
  probe.tlsVersion = SSL_get_version(ssl.get());
  // A TLS-first server gave no plain-text INFO, and exchange ignores INFO, so this label stands in
  // the row instead.
  if (tlsFirst && probe.server.empty()) probe.server = "a server that wants TLS first";
  exchange(*connection, ssl.get(), probe, deadline);
  // Whatever the exchange left in OpenSSL's queue is cleared before returning.
  drainErrors();
  return probe;
}

// The found text lists each stage reached in order. For example, host h resolved to address a,
// connected in 12 ms, over TLSv1.3 reads: resolved to a; TCP connected in 12 ms; TLSv1.3 handshake
// done; followed by the result.
Row MessagingRow(const MessagingTarget& target, const MessagingProbe& probe) {
  Row row;
  row.section = "Messaging";
  row.subject = target.host + ":" + std::to_string(target.port);
  if (target.expectedName != target.host) row.subject += " (certificate name " + target.expectedName + ")";
  std::string found;
  if (!probe.address.empty() && probe.address != target.host) found += "resolved to " + probe.address + "; ";
  if (probe.connectMillis >= 0) found += "TCP connected in " + std::to_string(probe.connectMillis) + " ms; ";
  if (!probe.tlsVersion.empty()) found += probe.tlsVersion + " handshake done; ";
  if (probe.result == MessagingResult::Ok) {
    row.outcome = Outcome::Ok;
    row.found = found + (probe.server.empty() ? "the server" : probe.server) +
                " accepted the client certificate (PONG)";
    return row;
  }
  row.outcome = Outcome::Fail;
  const std::string word(MessagingResultWord(probe.result));
  // The system's own text often says the same as the word ("Connection refused").
  std::string detail = probe.detail;
  // Example: the detail "Connection refused" lowercases to the word "connection refused", so it is
  // dropped and found ends in the word alone.
  std::string lower;
  for (const char c : detail) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == word) detail.clear();
  row.found = found + word + (detail.empty() ? "" : ": " + detail);
  switch (probe.result) {
    case MessagingResult::NotResolved:
      row.hint = "Check the host name in \"nats_host\" (deployment.json) and this machine's DNS settings.";
      break;
    case MessagingResult::Refused:
      row.hint = "Nothing listens on port " + std::to_string(target.port) +
                 " there: check that the messaging server runs and that \"nats_host\" names it.";
      break;
    case MessagingResult::TimedOut:
      row.hint = "A firewall or proxy may drop the traffic, or the server is overloaded: check that outgoing TCP "
                 "to port " + std::to_string(target.port) + " is allowed.";
      break;
    case MessagingResult::Unreachable:
      row.hint = "There is no route to that network: check this machine's network connection and VPN.";
      break;
    case MessagingResult::NotNats:
      row.hint = "Another program answers on that port: check \"nats_host\" and the port forwarding.";
      break;
    case MessagingResult::CertificateNotTrusted:
      row.hint = "The server's certificate is not signed by the CA in \"tls_ca_file\" (or has expired): install "
                 "the right CA file, or have the server's certificate renewed.";
      break;
    case MessagingResult::NameMismatch:
      row.hint = "The server's certificate does not name \"" + target.expectedName +
                 "\": put a name the certificate carries into \"nats_host\", or set "
                 "\"server_nats_tls_server_name\".";
      break;
    case MessagingResult::ClientCertificateRefused:
      row.hint = "The server does not accept this machine's client certificate: it must be issued by the central "
                 "CA, valid and not revoked (see Client identity); ask for a new identity if needed.";
      break;
    // Ok never gets here, because it returned above. It is listed so that every enumerator has a
    // case.
    case MessagingResult::Ok:
    case MessagingResult::Failed:
      row.hint = "See the cause above and the agent's log; check the messaging server's configuration.";
      break;
  }
  return row;
}

}  // namespace varlo::diagnostics
