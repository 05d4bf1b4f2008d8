/*
 * Makes P-256 keys, certificates and Ed25519 signing keys with OpenSSL and hands them out as PEM
 * text, so callers never hold OpenSSL objects. Each OpenSSL object is owned by a unique_ptr with
 * its matching free function, so every early return releases what was made so far. MakeCa and
 * IssueCertificate follow one path: a new key, an unsigned certificate from newCertificate, an
 * issuer name, extensions through addExtension, a SHA-256 signature, then PEM text for the
 * certificate and the key. Each failure becomes an Error through sslFail, which reads and clears
 * OpenSSL's error queue.
 */
#include "pki.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace varlo::central {

namespace {

// Ten years counted as 3650 days of 86400 seconds each, with leap days left out.
constexpr long kValiditySeconds = 3650L * 24 * 60 * 60;

// Lets unique_ptr call a given OpenSSL free function without storing a function pointer in each
// object.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Takes the oldest queued error code, formats it into a 256-byte buffer and then clears the queue,
// so a later failure does not report this one; with an empty queue the text stays "unknown error".
std::unexpected<Error> sslFail(const std::string& step) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Fail(step + ": " + text);
}

// Copies the memory BIO's contents into a string before the BIO is freed; zero bytes of output are
// reported as an error.
Result<std::string> bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  if (n <= 0 || data == nullptr) return Fail("empty PEM output");
  return std::string(data, static_cast<std::size_t>(n));
}

Result<std::string> keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted: no cipher and no passphrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return sslFail("write key");
  }
  return bioText(bio.get());
}

Result<std::string> certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return sslFail("write certificate");
  return bioText(bio.get());
}

Result<KeyPtr> newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return sslFail("generate key");
  return key;
}

// The context names the issuer, so "keyid" can take the issuer's key identifier, and the subject,
// so "hash" is computed from the subject's public key; X509_add_ext stores a copy, so the local
// extension is freed whatever the outcome.
Status addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return sslFail("certificate extension " + value);
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) return sslFail("certificate extension " + value);
  return Ok();
}

// A certificate with subject CN=`commonName`, a random serial and ten years
// of validity, not yet signed.
Result<CertPtr> newCertificate(const std::string& commonName, EVP_PKEY* key) {
  CertPtr cert(X509_new());
  if (!cert) return sslFail("new certificate");
  // 16 random bytes; clearing the top bit keeps the DER integer positive, which leaves 127 random
  // bits.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return sslFail("serial number");
  serial[0] &= 0x7f;  // positive
  // BN_free accepts null, so the BIGNUM is freed before the result of the conversion is checked.
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* asn = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  BN_free(bn);
  if (asn == nullptr) return sslFail("serial number");
  const int serialOk = X509_set_serialNumber(cert.get(), asn);
  ASN1_INTEGER_free(asn);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3, which extensions require; notBefore is set a minute in the
  // past so that a peer whose clock runs slightly behind still accepts a new certificate.
  if (serialOk != 1 || X509_set_version(cert.get(), 2) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                 -1, -1, 0) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return sslFail("certificate " + commonName);
  }
  return cert;
}

Result<KeyPtr> readKey(const std::string& pem) {
  // The buffer is read in place rather than copied, so pem must outlive the BIO, as it does within
  // this function.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return sslFail("read CA key");
  return key;
}

Result<CertPtr> readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return sslFail("read CA certificate");
  return cert;
}

bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  // A 16-byte buffer holds both an IPv4 and an IPv6 address; any text that inet_pton rejects in
  // both families is treated as a DNS name.
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Result<Identity> MakeCa(const std::string& commonName) {
  auto key = newKey();
  if (!key) return std::unexpected(key.error());
  auto cert = newCertificate(commonName, key->get());
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  // Self-signed: the issuer name equals the subject and the signature below uses the CA's own key.
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1) return sslFail("CA issuer");
  // CA:TRUE and keyCertSign let this certificate sign others; issued certificates point back to
  // its subject key identifier through their authority key identifier.
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto st = addExtension(c, c, nid, value); !st) return std::unexpected(st.error());
  }
  if (X509_sign(c, key->get(), EVP_sha256()) <= 0) return sslFail("sign CA");
  auto certText = certPem(c);
  if (!certText) return std::unexpected(certText.error());
  auto keyText = keyPem(key->get());
  if (!keyText) return std::unexpected(keyText.error());
  return Identity{*certText, *keyText};
}

Result<Identity> IssueCertificate(const Identity& ca, const std::string& commonName, Usage usage,
                                  const std::vector<std::string>& hosts) {
  auto caKey = readKey(ca.keyPem);
  if (!caKey) return std::unexpected(caKey.error());
  auto caCert = readCert(ca.certPem);
  if (!caCert) return std::unexpected(caCert.error());
  auto key = newKey();
  if (!key) return std::unexpected(key.error());
  auto cert = newCertificate(commonName, key->get());
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  // The issuer name must equal the CA's subject for a chain to verify.
  if (X509_set_issuer_name(c, X509_get_subject_name(caCert->get())) != 1) return sslFail("issuer");
  // clientAuth alone for kClient, serverAuth alone for kServer, and both for kServerAndClient.
  const char* extended = usage == Usage::kClient   ? "clientAuth"
                         : usage == Usage::kServer ? "serverAuth"
                                                   : "serverAuth,clientAuth";
  const char* keyUsage = "critical,digitalSignature,keyAgreement";
  std::vector<std::pair<int, std::string>> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                         {NID_key_usage, keyUsage},
                                                         {NID_ext_key_usage, extended},
                                                         {NID_authority_key_identifier, "keyid"}};
  if (!hosts.empty()) {
    std::string names;
    for (const auto& host : hosts) {
      if (!names.empty()) names += ',';
      names += (isIpAddress(host) ? "IP:" : "DNS:") + host;
    }
    extensions.emplace_back(NID_subject_alt_name, names);
  }
  for (const auto& [nid, value] : extensions) {
    if (auto st = addExtension(c, caCert->get(), nid, value); !st) return std::unexpected(st.error());
  }
  if (X509_sign(c, caKey->get(), EVP_sha256()) <= 0) return sslFail("sign " + commonName);
  auto certText = certPem(c);
  if (!certText) return std::unexpected(certText.error());
  auto keyText = keyPem(key->get());
  if (!keyText) return std::unexpected(keyText.error());
  return Identity{*certText, *keyText};
}

Result<Identity> MakeSigningPair() {
  // The Ed25519 key comes from the one-shot key generator; no certificate is made for it.
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return sslFail("generate signing key");
  auto privateText = keyPem(key.get());
  if (!privateText) return std::unexpected(privateText.error());
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return sslFail("write public key");
  auto publicText = bioText(bio.get());
  if (!publicText) return std::unexpected(publicText.error());
  // certPem carries the public key here.
  return Identity{*publicText, *privateText};
}

// Each byte becomes two lower-case digits, high nibble first, so 0xa7 gives "a7" and the result is
// twice as long as the byte count.
Result<std::string> RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    return sslFail("random bytes");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace varlo::central

namespace varlo::central {

Result<std::string> CertificateExpiry(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return sslFail("read certificate");
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return sslFail("read certificate");
  std::tm when{};
  // ASN1_TIME_to_tm breaks the UTC notAfter time into a tm with years counted from 1900 and months
  // from 0, which the format below adds back: year field 135, month field 2 and day 7 print as
  // "2035-03-07".
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &when) != 1) return sslFail("read certificate's expiry");
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
  return std::string(text);
}

}  // namespace varlo::central
