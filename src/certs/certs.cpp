#include "certs/certs.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "config/deployment.hpp"
#include "platform/environment.hpp"

namespace varlo::certs {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio memoryBio(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

Result<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("open " + file.string() + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Status checkIdentity(const std::string& pem) {
  auto bio = memoryBio(pem);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  ERR_clear_error();
  if (!cert) return Fail("tls: failed to find any PEM data in certificate input");
  bio = memoryBio(pem);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  ERR_clear_error();
  if (!key) return Fail("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  return Ok();
}

Status checkCa(const std::string& pem) {
  auto bio = memoryBio(pem);
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    ++count;
    X509_free(cert);
  }
  ERR_clear_error();
  if (count == 0) return Fail("no CA certificate found in the trusted CA text");
  return Ok();
}

}  // namespace

Result<TlsConfig> MakeTLSConfig(std::string identityPem, std::string caPem) {
  if (auto st = checkIdentity(identityPem); !st) return std::unexpected(st.error());
  if (auto st = checkCa(caPem); !st) return std::unexpected(st.error());
  TlsConfig config;
  config.identityPem = std::move(identityPem);
  config.caPem = std::move(caPem);
  return config;
}

Result<TlsConfig> GetTLSConfig() {
  const auto& deployment = config::CurrentDeployment();
  auto identity = readFile(deployment.tlsClientIdentityFile);
  if (!identity) return std::unexpected(identity.error());
  auto ca = readFile(deployment.tlsCaFile);
  if (!ca) return std::unexpected(ca.error());
  return MakeTLSConfig(std::move(*identity), std::move(*ca));
}

void PinDefaultTrustToDeploymentCa() {
  const std::string ca = config::CurrentDeployment().tlsCaFile.string();
  if (ca.empty()) return;  // no CA: the TLS configuration fails anyway
  platform::SetEnvironment("SSL_CERT_FILE", ca);
  // A file, not a folder: looking certificates up in it finds none.
  platform::SetEnvironment("SSL_CERT_DIR", ca);
}

}  // namespace varlo::certs
