/*
 * Makes EC P-256 certificates in memory with OpenSSL and returns each as a certificate PEM and a
 * key PEM. A CA is made first with no issuer, so it signs itself; its Issued value is then passed
 * as the issuer of further certificates, and IssueCertificate parses that PEM back to sign with
 * it. Validity is given as offsets in seconds from now, and the Use value picks the extensions.
 * The pki_detail helpers wrap OpenSSL objects in unique_ptr deleters and convert between PEM text
 * and objects. Parse, key and signing failures throw std::runtime_error.
 */
#pragma once
// Certificates made in the test with OpenSSL: CAs and certificates issued by
// them with a chosen validity period, for client or server use.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace varlo::testing {

struct Issued {
  std::string certPem;
  std::string keyPem;
  // The certificate followed by its key in one text, the layout the tests write to client.pem and
  // hand to the identity check.
  std::string identityPem() const { return certPem + keyPem; }
};

namespace pki_detail {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The memory BIO's bytes are not NUL-terminated, so the length BIO_get_mem_data reports is used
// for the copy; the pointer is valid only while the BIO lives.
inline std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

inline Key readKey(const std::string& pem) {
  // BIO_new_mem_buf gives a read-only view of the string without copying it, so the string must
  // outlive the BIO; here both end with the function.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw std::runtime_error("cannot read a key");
  return key;
}

inline Cert readCert(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) throw std::runtime_error("cannot read a certificate");
  return cert;
}

inline void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both the issuer and the subject are set so that extension values referring to either can be
  // resolved; no config database is passed, which is why the nodb call comes first.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad extension " + value);
  // X509_add_ext stores its own copy, so the extension made here is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace pki_detail

enum class Use { Ca, Client, Server };

// A certificate for `commonName`, valid from `from` to `until` (offsets from
// now), signed by `issuer` (itself when null: a self-signed CA).
inline Issued IssueCertificate(const std::string& commonName, Use use, std::chrono::seconds from,
                               std::chrono::seconds until, const Issued* issuer = nullptr,
                               const std::string& subjectAltName = "") {
  using namespace pki_detail;
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("cannot make a key");
  Cert cert(X509_new());
  // Version value 2 means X.509 v3, the version that may carry the extensions added below.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte serial a positive integer once DER-encoded.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Both ends are offsets from now: for example, from = -kDay and until = 10 * kDay give a
  // certificate that began yesterday and ends in 10 days, while a negative until gives one that
  // has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(from.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(until.count()));
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // With no issuer both pointers stay null and the certificate's own key and name are used, so the
  // issuer name equals the subject and the signature verifies with its own public key.
  Cert issuerCert = issuer ? readCert(issuer->certPem) : nullptr;
  Key issuerKey = issuer ? readKey(issuer->keyPem) : nullptr;
  X509* signerCert = issuer ? issuerCert.get() : cert.get();
  EVP_PKEY* signerKey = issuer ? issuerKey.get() : key.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signerCert));
  switch (use) {
    case Use::Ca:
      // Only Ca certificates get critical CA:TRUE and certificate-signing key usage; Client and
      // Server certificates carry just one extended key usage, so a Server certificate lacks
      // clientAuth.
      addExtension(cert.get(), signerCert, NID_basic_constraints, "critical,CA:TRUE");
      addExtension(cert.get(), signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Use::Client:
      addExtension(cert.get(), signerCert, NID_ext_key_usage, "clientAuth");
      break;
    case Use::Server:
      addExtension(cert.get(), signerCert, NID_ext_key_usage, "serverAuth");
      break;
  }
  if (!subjectAltName.empty()) addExtension(cert.get(), signerCert, NID_subject_alt_name, subjectAltName);
  if (X509_sign(cert.get(), signerKey, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
  Issued out;
  std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certBio.get(), cert.get());
  out.certPem = bioText(certBio.get());
  std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.keyPem = bioText(keyBio.get());
  // Clears anything OpenSSL queued on this thread while issuing, so later error checks on the same
  // thread start from an empty queue.
  ERR_clear_error();
  return out;
}

// One day in seconds, the unit the validity offsets are written in.
inline constexpr std::chrono::seconds kDay{86400};

}  // namespace varlo::testing
