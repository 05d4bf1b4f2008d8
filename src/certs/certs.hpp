#pragma once
// The TLS configuration of the messaging connection: the agent's client
// identity (certificate and key in one PEM text) and the one trusted CA. The
// operating system's certificate store is not used.
#include <memory>
#include <string>

#include "base/result.hpp"

namespace varlo::certs {

struct TlsConfig {
  std::string identityPem;  // client certificate and its private key
  std::string caPem;        // the only trust anchor
  std::string serverName;   // expected server name; empty: the URL's host
  // The minimum protocol version is TLS 1.2: the messaging client's OpenSSL
  // context refuses older versions.
};

// Reads the deployment's identity and CA files and checks that they hold a
// certificate with its key and at least one CA certificate.
[[nodiscard]] Result<TlsConfig> GetTLSConfig();

// The deployment's TLS configuration as its files hold it now. The files are
// read and checked once, and again only when either of them changed (another
// file in its place, another size or modification time); while they have
// not, every call returns the same configuration object, so a caller tells a
// change by comparing the pointers. Files that changed and fail the checks
// are an error; the configuration read before stays what earlier callers hold.
[[nodiscard]] Result<std::shared_ptr<const TlsConfig>> CurrentTLSConfig();

// The same checks on PEM texts already in memory.
[[nodiscard]] Result<TlsConfig> MakeTLSConfig(std::string identityPem, std::string caPem);

// The messaging client's TLS library adds the certificates at OpenSSL's
// default locations (the operating system's store) to every connection's
// trust store, besides the configured CA. Those locations are pointed at the
// deployment's CA file (OpenSSL reads them from SSL_CERT_FILE and
// SSL_CERT_DIR), so that it stays the only trust anchor. Sets variables of
// the process environment: call it before any other thread starts.
void PinDefaultTrustToDeploymentCa();

}  // namespace varlo::certs
