/*
 * Checks a client identity (PEM text) against the deployment's CA (PEM text) and a given time. It
 * returns three rows in the "Client identity" section: whether the CA issued the certificate for
 * client use, its validity period, and whether the private key matches. If the identity holds no
 * certificate, it returns one failing row instead. The first certificate in the identity text is
 * the client's, and any that follow serve as intermediates during verification. OpenSSL objects
 * are held in unique_ptrs with their matching free functions, and the OpenSSL error queue is
 * cleared after each parse or verification so stale errors do not reach later calls.
 */
#include "agent/diagnostics/identity_check.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <optional>

namespace varlo::diagnostics {

namespace {

constexpr const char* kSection = "Client identity";

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

BioPtr memoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Reads certificates until the first block that does not parse, normally the end of the text. That
// last failed read leaves an error queued, so it is cleared here. Text without certificates gives
// an empty vector.
std::vector<X509Ptr> readCertificates(const std::string& pem) {
  std::vector<X509Ptr> out;
  auto bio = memoryBio(pem);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(cert);
  ERR_clear_error();
  return out;
}

// Prints the name in RFC 2253 form into a memory BIO; a name that prints nothing becomes "(empty
// name)".
std::string nameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string("(empty name)");
}

// timegm and _mkgmtime read the calendar fields as UTC, unlike mktime, so certificate times are
// not shifted by the local zone. Returns nullopt for a null or unparsable time.
std::optional<std::time_t> timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
#ifdef _WIN32
  return _mkgmtime(&tm);
#else
  return timegm(&tm);
#endif
}

std::string dateText(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  // The format "YYYY-MM-DD HH:MM UTC" is 20 characters plus the terminator, well within 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

Row row(std::string subject, Outcome outcome, std::string found, std::string hint = {}) {
  return Row{kSection, std::move(subject), outcome, std::move(found), std::move(hint), 0};
}

// Whether the deployment's CA issued the certificate for client use. Time is
// left out: the validity row reports it on its own.
Row issuerRow(const std::vector<X509Ptr>& identity, const std::vector<X509Ptr>& cas) {
  // The identity vector is never empty here, because CheckClientIdentity returns early when it
  // holds no certificate.
  X509* cert = identity.front().get();
  const std::string who = "subject " + nameText(X509_get_subject_name(cert)) + ", issued by " +
                          nameText(X509_get_issuer_name(cert));
  if (cas.empty()) {
    return row("Issued by the deployment's CA", Outcome::Fail, who + "; the CA file holds no certificate",
               "Install the CA certificate of the central messaging server as the file named by \"tls_ca_file\".");
  }
  // Only the CA file's certificates are trust anchors, so a chain ending at any other root fails.
  StorePtr store(X509_STORE_new());
  for (const auto& ca : cas) X509_STORE_add_cert(store.get(), ca.get());
  // Certificates after the first in the identity file are intermediates.
  struct ChainFree {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_free(chain); }  // the certificates stay owned
  };
  // The identity vector owns these certificates and outlives ctx, which borrows them through this
  // stack.
  std::unique_ptr<STACK_OF(X509), ChainFree> chain(sk_X509_new_null());
  for (std::size_t i = 1; i < identity.size(); ++i) sk_X509_push(chain.get(), identity[i].get());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), cert, chain.get());
  // Time is not checked, so an expired but correctly issued certificate still gets Ok here.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME);
  // A certificate whose extended key usage or purpose excludes client authentication fails
  // verification.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_CLIENT);
  const bool trusted = X509_verify_cert(ctx.get()) == 1;
  // The error is read while ctx is alive; X509_verify_cert_error_string turns it into the text
  // shown in the row.
  const int error = X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  if (trusted) return row("Issued by the deployment's CA", Outcome::Ok, who);
  return row("Issued by the deployment's CA", Outcome::Fail,
             who + "; not accepted by the deployment's CA: " + X509_verify_cert_error_string(error),
             "Use a client identity issued by the central CA for client authentication, or the matching CA file "
             "(\"tls_client_identity_file\", \"tls_ca_file\").");
}

Row validityRow(X509* cert, std::chrono::system_clock::time_point now) {
  const auto from = timeOf(X509_get0_notBefore(cert));
  const auto until = timeOf(X509_get0_notAfter(cert));
  if (!from || !until) return row("Validity", Outcome::Fail, "the certificate's validity period cannot be read");
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::string period = "valid from " + dateText(*from) + " until " + dateText(*until);
  const std::string renew = "Ask for a new client identity and replace the file named by \"tls_client_identity_file\".";
  if (t < *from) {
    return row("Validity", Outcome::Fail, period + ": not valid yet",
               "Check the machine's clock; if it is right, the certificate was issued for a later date. " + renew);
  }
  if (t >= *until) return row("Validity", Outcome::Fail, period + ": expired", renew);
  const long long remaining = static_cast<long long>(*until) - static_cast<long long>(t);
  // For example, 90000 seconds remaining gives (90000+86399)/86400 = 2 days, and 1 second gives 1
  // day.
  const long long days = (remaining + 86399) / 86400;  // a part of a day counts as one
  const std::string left = days == 1 ? "1 day left" : std::to_string(days) + " days left";
  // The comparison uses exact seconds, not the rounded days, so 6.5 days remaining with a 7-day
  // limit warns while showing "7 days left".
  if (remaining <= kExpiryWarningDays * 86400LL) {
    return row("Validity", Outcome::Warn, period + ": expires soon, " + left, renew);
  }
  return row("Validity", Outcome::Ok, period + " (" + left + ")");
}

Row keyRow(const std::string& identityPem, X509* cert) {
  auto bio = memoryBio(identityPem);
  // The private key is searched for in the same identity text; PEM blocks of other types, such as
  // the certificates, are skipped.
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  const std::string hint = "The identity file must hold the certificate and its own private key (PEM, unencrypted).";
  if (!key) return row("Private key", Outcome::Fail, "no readable private key in the identity file", hint);
  // Compares the certificate's public key with the loaded key; any mismatch or unusable key gives
  // a result other than 1.
  const bool matches = X509_check_private_key(cert, key.get()) == 1;
  ERR_clear_error();
  if (!matches) return row("Private key", Outcome::Fail, "the private key does not belong to the certificate", hint);
  return row("Private key", Outcome::Ok, "the private key belongs to the certificate");
}

}  // namespace

std::vector<Row> CheckClientIdentity(const std::string& identityPem, const std::string& caPem,
                                     std::chrono::system_clock::time_point now) {
  auto certs = readCertificates(identityPem);
  if (certs.empty()) {
    return {row("Certificate", Outcome::Fail, "no certificate in the identity file",
                "Install the client identity (certificate and key, PEM) as the file named by "
                "\"tls_client_identity_file\".")};
  }
  X509* cert = certs.front().get();
  // The braced list evaluates left to right, so rows always come in issuer, validity, key order.
  return {issuerRow(certs, readCertificates(caPem)), validityRow(cert, now), keyRow(identityPem, cert)};
}

}  // namespace varlo::diagnostics
