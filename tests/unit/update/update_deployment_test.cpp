// The deployment settings of self-update and the options made from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/update/update.hpp"
#include "config/deployment.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;

// The four files the deployment can name exist before each test, so only the keys in `extra`
// decide whether loading fails.
class UpdateDeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "client.pem", "identity");
    WriteFile(dir / "ca.pem", "ca");
    WriteFile(dir / "update-public.pem", "key");
    WriteFile(dir / "update-ca.pem", "update ca");
  }
  // Every required key is written, and `extra` is inserted just before the closing brace, so it
  // must start with a comma; an empty `extra` leaves all update keys absent.
  Result<config::Deployment> load(const std::string& extra) {
    WriteFile(dir / "deployment.json", R"({"nats_host":"localhost","update_host":"updates.example.com:8443",
      "storage_passphrase":"pp","storage_salt_hex":"01cb0ab11aec84d32034fc727add",
      "endpoint_hash_table_hex":")" + std::string(1200, 'a') + R"(",
      "tls_client_identity_file":"client.pem","tls_ca_file":"ca.pem",
      "contact_email":"","contact_phone":"")" + extra + "}");
    return config::LoadDeployment(dir / "deployment.json");
  }

  TempDir dir;
};

TEST_F(UpdateDeploymentTest, UpdateKeysAreReadAndPathsResolvedBesideTheFile) {
  auto d = load(R"(,"update_signing_public_key_file":"update-public.pem","update_ca_file":"update-ca.pem",
    "update_signer":"VARLO s.r.o.")");
  ASSERT_TRUE(d) << d.error().message;
  // Relative file names are resolved against the folder holding deployment.json.
  EXPECT_EQ(d->updateSigningPublicKeyFile, dir / "update-public.pem");
  EXPECT_EQ(d->updateCaFile, dir / "update-ca.pem");
  EXPECT_EQ(d->updateSigner, "VARLO s.r.o.");

  // Besides copying the keys, the options carry a five-minute check interval and leave the
  // executable path and temporary folder empty.
  auto options = UpdateOptionsFromDeployment(*d);
  EXPECT_EQ(options.caFile, dir / "update-ca.pem");
  EXPECT_EQ(options.signature.publicKeyFile, dir / "update-public.pem");
  EXPECT_EQ(options.signature.signerName, "VARLO s.r.o.");
  EXPECT_EQ(options.checkInterval, std::chrono::minutes(5));
  EXPECT_TRUE(options.executablePath.empty());
  EXPECT_TRUE(options.tempDir.empty());
}

// Absent keys load as empty values, and the options built from them stay empty too.
TEST_F(UpdateDeploymentTest, AbsentUpdateKeysMeanSystemRootsAndNoTrustedSigner) {
  auto d = load("");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_TRUE(d->updateSigningPublicKeyFile.empty());
  EXPECT_TRUE(d->updateCaFile.empty());
  EXPECT_TRUE(d->updateSigner.empty());
  auto options = UpdateOptionsFromDeployment(*d);
  EXPECT_TRUE(options.caFile.empty());
  EXPECT_TRUE(options.signature.publicKeyFile.empty());
}

// Each error names the key in quotes followed by the reason, for example key "update_signer" must
// not be empty.
TEST_F(UpdateDeploymentTest, BadUpdateKeysNameTheKey) {
  const struct {
    std::string extra;
    const char* key;
    const char* why;
  } cases[] = {
      {R"(,"update_ca_file":"missing.pem")", "update_ca_file", "names no readable file"},
      {R"(,"update_signing_public_key_file":"")", "update_signing_public_key_file", "must not be empty"},
      {R"(,"update_signing_public_key_file":7)", "update_signing_public_key_file", "must be a string"},
      {R"(,"update_signer":"")", "update_signer", "must not be empty"},
  };
  // Each case loads on its own; ASSERT stops at the first one that loads without error.
  for (const auto& c : cases) {
    auto d = load(c.extra);
    ASSERT_FALSE(d) << c.extra;
    EXPECT_THAT(d.error().message, HasSubstr(std::string("key \"") + c.key + "\" " + c.why));
  }
}

}  // namespace
}  // namespace varlo::agent
