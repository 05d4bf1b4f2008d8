#include "certs/certs.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "config/deployment.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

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

namespace {

// The configuration last read, and the stamps of the files it was read from.
struct TlsCache {
  std::mutex mu;
  std::filesystem::path identityFile;
  std::filesystem::path caFile;
  std::optional<platform::FileStamp> identityStamp;
  std::optional<platform::FileStamp> caStamp;
  std::shared_ptr<const TlsConfig> config;
};

TlsCache& tlsCache() {
  static auto* cache = new TlsCache();  // endpoints may reconnect while the process ends
  return *cache;
}

// A stamp says the file is unchanged only once its time is old enough that
// a later write must show another one: modification times are coarse (a
// clock tick), and a file rewritten in place within one tick keeps its
// identity, and may keep its size.
bool settled(const std::optional<platform::FileStamp>& stamp) {
  if (!stamp) return false;
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  constexpr std::int64_t kSettledNs = 2'000'000'000;
  return now - stamp->writtenNs > kSettledNs;
}

}  // namespace

Result<std::shared_ptr<const TlsConfig>> CurrentTLSConfig() {
  const auto& deployment = config::CurrentDeployment();
  auto& cache = tlsCache();
  std::lock_guard lock(cache.mu);
  const bool sameFiles =
      cache.config && cache.identityFile == deployment.tlsClientIdentityFile && cache.caFile == deployment.tlsCaFile;
  // Stamps taken before reading: a write between the two leaves stamps that
  // no longer match, and the next call reads the files again.
  auto identityStamp = platform::StampOf(deployment.tlsClientIdentityFile);
  auto caStamp = platform::StampOf(deployment.tlsCaFile);
  if (sameFiles && identityStamp == cache.identityStamp && caStamp == cache.caStamp && settled(identityStamp) &&
      settled(caStamp)) {
    return cache.config;
  }
  auto identity = readFile(deployment.tlsClientIdentityFile);
  if (!identity) return std::unexpected(identity.error());
  auto ca = readFile(deployment.tlsCaFile);
  if (!ca) return std::unexpected(ca.error());
  if (!sameFiles || *identity != cache.config->identityPem || *ca != cache.config->caPem) {
    auto made = MakeTLSConfig(std::move(*identity), std::move(*ca));
    if (!made) return std::unexpected(made.error());
    cache.config = std::make_shared<const TlsConfig>(std::move(*made));
    cache.identityFile = deployment.tlsClientIdentityFile;
    cache.caFile = deployment.tlsCaFile;
  }
  cache.identityStamp = identityStamp;
  cache.caStamp = caStamp;
  return cache.config;
}

void PinDefaultTrustToDeploymentCa() {
  const std::string ca = config::CurrentDeployment().tlsCaFile.string();
  if (ca.empty()) return;  // no CA: the TLS configuration fails anyway
  platform::SetEnvironment("SSL_CERT_FILE", ca);
  // A file, not a folder: looking certificates up in it finds none.
  platform::SetEnvironment("SSL_CERT_DIR", ca);
}

}  // namespace varlo::certs
