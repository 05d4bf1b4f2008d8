#pragma once
// Keys and certificates for the central side, made with OpenSSL: P-256 keys,
// certificates valid for ten years with random serial numbers. Client
// certificates carry only a common name (no e-mail, DNS or URI names), so the
// messaging server maps them to users by their subject alone.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::central {

struct Identity {
  std::string certPem;
  std::string keyPem;
};

enum class Usage { kClient, kServer, kServerAndClient };

[[nodiscard]] Result<Identity> MakeCa(const std::string& commonName);

// A certificate signed by `ca` with the given common name; `hosts` become
// subject alternative names (IP addresses as IP names, others as DNS names).
[[nodiscard]] Result<Identity> IssueCertificate(const Identity& ca, const std::string& commonName, Usage usage,
                                                const std::vector<std::string>& hosts = {});

// An Ed25519 key pair for signing builds offered by the update server: the
// private key (PEM) and the public key (PEM) the agents trust.
[[nodiscard]] Result<Identity> MakeSigningPair();

// The expiry date (UTC, YYYY-MM-DD) of the first certificate in `pem`.
[[nodiscard]] Result<std::string> CertificateExpiry(const std::string& pem);

// `bytes` random bytes from OpenSSL's generator, as lower-case hex.
[[nodiscard]] Result<std::string> RandomHex(std::size_t bytes);

}  // namespace varlo::central
