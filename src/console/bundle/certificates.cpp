// Summaries of the deployment's certificates: who they name, who signed
// them, when they are valid and their fingerprints. Private keys are only
// looked at to say whether one is there and belongs to the certificate.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>
#include <memory>

#include "base/hex.hpp"
#include "console/bundle/support_bundle.hpp"

namespace varlo::console {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Builds a read-only memory BIO over the view's bytes without copying them, so the view must
// outlive the BIO, as `pem` does for both BIOs made in CertificateSummary.
Bio memoryBio(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
}

// An encrypted key is never asked a passphrase for: it stays unread.
int noPassphrase(char*, int, int, void*) { return 0; }

// Prints the name in RFC 2253 form, comma-separated with the last component first, for example
// "CN=agent,O=org". A print failure gives "(unreadable)" and a name that prints nothing gives
// "(empty)".
std::string nameText(const X509_NAME* name) {
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) return "(unreadable)";
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string("(empty)");
}

// The time is converted to broken-down UTC, so it reads like "YYYY-MM-DD HH:MM:SS UTC" (23
// characters, within the 32-byte buffer). A missing or unconvertible time gives "(unreadable)".
std::string timeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "(unreadable)";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// SHA-256 over the certificate's DER encoding gives 32 bytes, written as 32 upper-case hex pairs
// joined by colons (95 characters).
std::string fingerprint(const X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return "(unavailable)";
  return EncodeHex(std::span<const std::uint8_t>(digest, size), HexCase::upper, ":");
}

// The serial passes through a BIGNUM because BN_bn2hex gives hex of any length. The
// OpenSSL-allocated text is copied before it is freed with OPENSSL_free.
std::string serialText(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(ASN1_INTEGER_to_BN(serial, nullptr), &BN_free);
  if (!number) return "(unreadable)";
  char* hex = BN_bn2hex(number.get());
  if (hex == nullptr) return "(unreadable)";
  std::string out(hex);
  OPENSSL_free(hex);
  return out;
}

// "not yet valid" is tested first, so a certificate whose start lies in the future is never
// reported as EXPIRED.
std::string validity(const X509* cert, std::time_t now) {
  if (X509_cmp_time(X509_get0_notBefore(cert), &now) > 0) return "not yet valid";
  if (X509_cmp_time(X509_get0_notAfter(cert), &now) < 0) return "EXPIRED";
  return "valid now";
}

// Reads at most kBundleFileBytes + 1 bytes. The extra byte separates a file exactly at the limit
// (no error) from a larger one, which gets an error while its first part is still returned.
// Callers must check `error` before using the content.
std::string readFile(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot be read";
    return {};
  }
  std::string content(kBundleFileBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kBundleFileBytes) error = "larger than " + std::to_string(kBundleFileBytes) + " bytes";
  return content;
}

}  // namespace

// Reads every PEM certificate in order, numbering them from 1. The private-key check then reads
// the same text a second time.
std::string CertificateSummary(std::string_view pem, bool identity, std::chrono::system_clock::time_point now) {
  const std::time_t at = std::chrono::system_clock::to_time_t(now);
  std::string out;
  std::vector<Cert> certs;
  {
    Bio bio = memoryBio(pem);
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
      certs.emplace_back(cert, &X509_free);
    }
    // Reading stops with an end-of-input error on the OpenSSL error queue; clearing it keeps that
    // error from showing up in a later, unrelated OpenSSL call on this thread.
    ERR_clear_error();
  }
  if (certs.empty()) out += "  No certificate found.\n";
  for (std::size_t n = 0; n < certs.size(); ++n) {
    const X509* cert = certs[n].get();
    out += "  Certificate " + std::to_string(n + 1) + "\n";
    out += "    Subject:             " + nameText(X509_get_subject_name(cert)) + "\n";
    out += "    Issuer:              " + nameText(X509_get_issuer_name(cert)) + "\n";
    out += "    Valid from:          " + timeText(X509_get0_notBefore(cert)) + "\n";
    out += "    Valid until:         " + timeText(X509_get0_notAfter(cert)) + " (" + validity(cert, at) + ")\n";
    out += "    Serial number:       " + serialText(cert) + "\n";
    out += "    SHA-256 fingerprint: " + fingerprint(cert) + "\n";
  }

  // Whether a key is there at all is told by its PEM label; whether it
  // belongs to the certificate, by reading it (never written anywhere).
  const bool keyPresent = pem.find("PRIVATE KEY-----") != std::string_view::npos;
  // A CA file only gets a warning when a private-key label appears in it. Its key is never parsed.
  if (!identity) {
    if (keyPresent) out += "  Private key: present in this file, which should hold certificates only\n";
    return out;
  }
  if (!keyPresent) {
    out += "  Private key: none found\n";
    return out;
  }
  // A fresh BIO is needed because the first one was read to its end. No passphrase is given, so an
  // encrypted key comes back null.
  Bio bio = memoryBio(pem);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr), &EVP_PKEY_free);
  ERR_clear_error();
  if (!key) {
    out += "  Private key: present, unreadable (encrypted or damaged)\n";
  } else if (certs.empty()) {
    out += "  Private key: present, no certificate to match\n";
  } else if (X509_check_private_key(certs.front().get(), key.get()) == 1) {
    out += "  Private key: present, belongs to certificate 1\n";
  } else {
    out += "  Private key: present, does NOT belong to certificate 1\n";
  }
  // A mismatch or read failure leaves errors on the queue, which are cleared here as above.
  ERR_clear_error();
  return out;
}

// Covers three files in a fixed order, separated by blank lines. An empty path prints the file's
// `whenAbsent` text, and an unreadable or oversized file prints its error with no summary.
std::string CertificatesText(const config::Deployment& d, std::chrono::system_clock::time_point now) {
  struct File {
    const char* title;
    std::filesystem::path path;
    bool identity;
    const char* whenAbsent;
  };
  const File files[] = {
      {"Client identity", d.tlsClientIdentityFile, true, "not configured"},
      {"Trusted CA", d.tlsCaFile, false, "not configured"},
      {"Update CA", d.updateCaFile, false, "none (the system's root certificates are used)"},
  };
  std::string out;
  for (const File& file : files) {
    if (!out.empty()) out += '\n';
    if (file.path.empty()) {
      out += std::string(file.title) + ": " + file.whenAbsent + "\n";
      continue;
    }
    out += std::string(file.title) + ": " + file.path.string() + "\n";
    std::string error;
    const std::string pem = readFile(file.path, error);
    if (!error.empty()) {
      out += "  The file " + error + ".\n";
      continue;
    }
    out += CertificateSummary(pem, file.identity, now);
  }
  return out;
}

}  // namespace varlo::console
