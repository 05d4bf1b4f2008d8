// The client identity check against certificates made here: issuer, validity
// (a warning within 30 days of the end) and the key.
#include <gtest/gtest.h>

#include "agent/diagnostics/identity_check.hpp"
#include "test_pki.hpp"

namespace varlo::diagnostics {
namespace {

using testing::IssueCertificate;
using testing::kDay;
using testing::Use;

// One row of the table below: the client certificate's validity window as offsets from now,
// whether a foreign CA signs it, whether the identity text carries another certificate's key, its
// use, and the outcome expected for each of the three rows, which come back in the order issuer,
// validity, key.
struct IdentityCase {
  const char* name;
  std::chrono::seconds from;
  std::chrono::seconds until;
  bool otherCa;         // issued by a CA the deployment does not trust
  bool otherKey;        // the file holds a key of another certificate
  Use use;
  Outcome issuer, validity, key;
  // A substring that must appear in the validity row's found text; for the plain cases it is the
  // common "days left".
  const char* validityWords;  // part of the validity row's finding
};

class IdentityCheck : public ::testing::TestWithParam<IdentityCase> {};

// The otherCa, otherKey and use flags each disturb one aspect of an otherwise good identity, so
// each case expects at most one row to leave Ok.
TEST_P(IdentityCheck, Rows) {
  const IdentityCase& c = GetParam();
  const auto ca = IssueCertificate("Deployment CA", Use::Ca, -kDay, 3650 * kDay);
  const auto other = IssueCertificate("Unrelated CA", Use::Ca, -kDay, 3650 * kDay);
  const auto client = IssueCertificate("varlo-agent", c.use, c.from, c.until, c.otherCa ? &other : &ca);
  std::string identity = client.certPem;
  // With otherKey the key comes from a separate short-lived certificate of the same CA, so issuer
  // and validity still pass and only the key row should fail.
  identity += c.otherKey ? IssueCertificate("someone", Use::Client, -kDay, kDay, &ca).keyPem : client.keyPem;

  const auto rows = CheckClientIdentity(identity, ca.certPem, std::chrono::system_clock::now());
  // The certificate parses in every case, so all three rows are produced; an unreadable text
  // yields a single row instead (see the last test).
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].outcome, c.issuer) << rows[0].found;
  EXPECT_EQ(rows[1].outcome, c.validity) << rows[1].found;
  EXPECT_EQ(rows[2].outcome, c.key) << rows[2].found;
  EXPECT_NE(rows[1].found.find(c.validityWords), std::string::npos) << rows[1].found;
  EXPECT_NE(rows[0].found.find("CN=varlo-agent"), std::string::npos) << rows[0].found;
  for (const auto& row : rows) {
    EXPECT_EQ(row.section, "Client identity");
    EXPECT_EQ(row.found.find("PRIVATE KEY"), std::string::npos) << "the key never shows";
    // A hint must be present exactly when a row is not Ok, so a Warn row also carries one.
    EXPECT_EQ(row.outcome == Outcome::Ok, row.hint.empty()) << row.subject << ": a hint exactly when not OK";
  }
}

// ExpiresIn10Days and ExpiresIn31Days sit on either side of the 30-day warning: 10 days left gives
// Warn, 31 gives Ok. ServerOnlyCertificate carries only serverAuth and is expected to fail the
// issuer row. The last lambda names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityCheck,
    ::testing::Values(
        IdentityCase{"Valid", -kDay, 365 * kDay, false, false, Use::Client, Outcome::Ok, Outcome::Ok, Outcome::Ok,
                     "days left"},
        IdentityCase{"ExpiresIn10Days", -kDay, 10 * kDay, false, false, Use::Client, Outcome::Ok, Outcome::Warn,
                     Outcome::Ok, "expires soon, 10 days left"},
        IdentityCase{"ExpiresIn31Days", -kDay, 31 * kDay, false, false, Use::Client,
                     Outcome::Ok, Outcome::Ok, Outcome::Ok, "31 days left"},
        IdentityCase{"Expired", -30 * kDay, -kDay, false, false, Use::Client, Outcome::Ok, Outcome::Fail, Outcome::Ok,
                     "expired"},
        IdentityCase{"NotYetValid", 2 * kDay, 365 * kDay, false, false, Use::Client, Outcome::Ok, Outcome::Fail,
                     Outcome::Ok, "not valid yet"},
        IdentityCase{"OtherCa", -kDay, 365 * kDay, true, false, Use::Client, Outcome::Fail, Outcome::Ok, Outcome::Ok,
                     "days left"},
        IdentityCase{"ServerOnlyCertificate", -kDay, 365 * kDay, false, false, Use::Server, Outcome::Fail,
                     Outcome::Ok, Outcome::Ok, "days left"},
        IdentityCase{"KeyOfAnotherCertificate", -kDay, 365 * kDay, false, true, Use::Client, Outcome::Ok,
                     Outcome::Ok, Outcome::Fail, "days left"}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

// Text without any PEM certificate stops the check before the issuer, validity and key rows,
// leaving a single Fail row.
TEST(IdentityCheckFile, WithoutCertificateOneFailingRow) {
  const auto ca = IssueCertificate("Deployment CA", Use::Ca, -kDay, 3650 * kDay);
  const auto rows = CheckClientIdentity("not a PEM text", ca.certPem, std::chrono::system_clock::now());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, Outcome::Fail);
  EXPECT_NE(rows[0].found.find("no certificate"), std::string::npos);
}

}  // namespace
}  // namespace varlo::diagnostics
