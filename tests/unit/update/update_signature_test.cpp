// Detached Ed25519 signatures of downloaded builds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/update_server/update_server.hpp"
#include "platform/code_signature.hpp"
#include "support/temp_dir.hpp"

namespace varlo::platform {
namespace {

using ::testing::HasSubstr;
using varlo::testing::ReadFile;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;

// Each test starts from a build signed with the trusted key and a policy that names its public
// key.
class CodeSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki = varlo::testing::MakeUpdateTestPki(dir / "pki");
    // The explicit length keeps the bytes after the embedded NUL. The literal is split after
    // "\x7f" so the hex escape does not swallow the letters that follow.
    WriteFile(build, std::string("\x7f" "ELF build bytes\0with a zero", 27));
    // SignFile writes build.sig beside the build, which is read back below.
    varlo::testing::SignFile(build, pki.signingKey());
    signature = ReadFile(dir / "build.sig");
    // A raw Ed25519 signature is 64 bytes.
    ASSERT_EQ(signature.size(), 64u);
    policy.publicKeyFile = pki.signingPublicKey();
  }

  TempDir dir;
  varlo::testing::UpdateTestPki pki;
  std::filesystem::path build = dir / "build";
  std::string signature;
  SignaturePolicy policy;
};

TEST_F(CodeSignatureTest, SignatureOfTheTrustedKeyIsAccepted) {
  EXPECT_TRUE(CodeSignatureIsDetached());
  auto st = VerifyCodeSignature(build, signature, policy);
  EXPECT_TRUE(st) << st.error().message;
}

TEST_F(CodeSignatureTest, AnyChangeToTheFileIsRefused) {
  auto bytes = ReadFile(build);
  // The first, middle and last bytes are each tried from the original copy, so only one bit
  // differs per try.
  for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
    auto changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    WriteFile(build, changed);
    auto st = VerifyCodeSignature(build, signature, policy);
    ASSERT_FALSE(st) << "byte " << at;
    EXPECT_THAT(st.error().message, HasSubstr("signature does not match"));
  }
  // Appending bytes also makes the signature fail.
  WriteFile(build, bytes + "appended");
  EXPECT_FALSE(VerifyCodeSignature(build, signature, policy));
}

TEST_F(CodeSignatureTest, SignatureOfAnotherKeyIsRefused) {
  // build.sig is overwritten with a signature from another key while the policy still names the
  // first key.
  varlo::testing::SignFile(build, pki.otherSigningKey());
  auto st = VerifyCodeSignature(build, ReadFile(dir / "build.sig"), policy);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("signature does not match"));
}

// The length is checked first and reported with the actual count. Only 64-byte signatures reach
// verification and fail there.
TEST_F(CodeSignatureTest, MalformedSignaturesAreRefused) {
  auto flipped = signature;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x80);
  const struct {
    std::string sig;
    const char* why;
  } cases[] = {
      {"", "signature has 0 bytes, expected 64"},
      {signature.substr(0, 63), "signature has 63 bytes, expected 64"},
      {signature + "x", "signature has 65 bytes, expected 64"},
      {flipped, "signature does not match"},
      {std::string(64, '\0'), "signature does not match"},
  };
  for (const auto& c : cases) {
    auto st = VerifyCodeSignature(build, c.sig, policy);
    ASSERT_FALSE(st) << c.why;
    EXPECT_THAT(st.error().message, HasSubstr(c.why));
  }
}

// With an empty path, a missing file, a certificate or a private key, nothing verifies, even
// though the signature itself is correct.
TEST_F(CodeSignatureTest, WithoutAUsableKeyNothingIsAccepted) {
  const struct {
    std::filesystem::path key;
    const char* why;
  } cases[] = {
      {"", "no update signing key is configured"},
      {dir / "missing.pem", "cannot read signing key"},
      {pki.ca(), "is not a PEM public key"},               // a certificate, not a key
      {pki.signingKey(), "is not a PEM public key"},       // the private key file
  };
  for (const auto& c : cases) {
    SignaturePolicy p;
    p.publicKeyFile = c.key;
    auto st = VerifyCodeSignature(build, signature, p);
    ASSERT_FALSE(st) << c.key;
    EXPECT_THAT(st.error().message, HasSubstr(c.why));
  }
  // An EC public key is a key, but not one that signs builds.
  auto ec = varlo::testing::RunCommand("openssl pkey -in " + varlo::testing::ShellQuote((pki.dir / "ca-key.pem").string()) +
                                       " -pubout -out " + varlo::testing::ShellQuote((dir / "ec.pem").string()) + " 2>&1");
  ASSERT_EQ(ec.exitCode, 0) << ec.output;
  SignaturePolicy p;
  p.publicKeyFile = dir / "ec.pem";
  auto st = VerifyCodeSignature(build, signature, p);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("is not an Ed25519 key"));
}

// A build file that cannot be read is refused before any signature check.
TEST_F(CodeSignatureTest, MissingFileIsRefused) {
  auto st = VerifyCodeSignature(dir / "absent", signature, policy);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("cannot read"));
}

}  // namespace
}  // namespace varlo::platform
