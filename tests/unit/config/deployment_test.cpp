/*
 * Checks LoadDeployment, which reads a JSON settings file into a Deployment or returns an error.
 * The fixture creates the identity and CA files in a temporary folder, and each test writes its
 * settings file beside them, so relative file paths come back joined to that folder. Every test
 * starts from one valid object and changes a single key. The tests check the parsed fields, the
 * messaging hosts and their URLs, the range of the SQL time limit, and that errors name both the
 * file and the key.
 */
#include "config/deployment.hpp"

#include <limits>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace varlo::config {
namespace {

using ::testing::HasSubstr;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;

// Passes every check: 28 hex digits make a 14-byte salt and 1200 make a 600-byte table, while the
// failing cases below use 26 and 1198 digits.
nlohmann::json validSettings() {
  return {
      {"nats_host", "nats.example.com"},
      {"update_host", "updates.example.com:8443"},
      {"storage_passphrase", "fifteen-chars!!"},
      {"storage_salt_hex", std::string(28, 'a')},
      {"endpoint_hash_table_hex", std::string(1200, '0')},
      {"tls_client_identity_file", "client.pem"},
      {"tls_ca_file", "certs/ca.pem"},
      {"contact_email", "help@example.com"},
      {"contact_phone", "+421 900 000 000"},
  };
}

class DeploymentTest : public ::testing::Test {
 protected:
  // Only these two files exist, which is what makes "missing.pem" fail while the relative paths in
  // the valid settings resolve.
  void SetUp() override {
    WriteFile(dir / "client.pem", "identity");
    std::filesystem::create_directory(dir / "certs");
    WriteFile(dir / "certs" / "ca.pem", "ca");
  }
  // Rewrites the file on every call, so each case in a loop loads only its own settings.
  Result<Deployment> load(const nlohmann::json& settings) {
    WriteFile(dir / "deployment.json", settings.dump());
    return LoadDeployment(dir / "deployment.json");
  }
  TempDir dir;
};

TEST_F(DeploymentTest, ReadsEverySetting) {
  auto d = load(validSettings());
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->natsHost, "nats.example.com");
  EXPECT_EQ(d->updateHost, "updates.example.com:8443");
  EXPECT_EQ(d->storageSalt, std::vector<std::uint8_t>(14, 0xaa));
  EXPECT_EQ(d->endpointHashTable.size(), 600u);
  EXPECT_EQ(d->tlsCaFile, dir / "certs" / "ca.pem");
  EXPECT_EQ(d->tlsClientIdentityFile, dir / "client.pem");
  EXPECT_EQ(d->contactPhone, "+421 900 000 000");
}

// "nats_host" names one server or the nodes of a cluster; each becomes a
// "nats://<host>:4222" URL in the deployment's order.
TEST_F(DeploymentTest, MessagingHostsAndTheirURLs) {
  // Entries are split on commas and trimmed of surrounding blanks. An empty entry, a trailing
  // comma, a port, a scheme or blank-separated names are refused, and the error names the key.
  struct Case {
    std::string natsHost;
    std::vector<std::string> hosts;  // empty: refused
    std::string urls;
  };
  const std::vector<Case> cases = {
      {"nats.example.com", {"nats.example.com"}, "nats://nats.example.com:4222"},
      {"10.0.0.1,10.0.0.2, nats-3.example.com ",
       {"10.0.0.1", "10.0.0.2", "nats-3.example.com"},
       "nats://10.0.0.1:4222,nats://10.0.0.2:4222,nats://nats-3.example.com:4222"},
      {"", {}, ""},
      {"a.example.com,,b.example.com", {}, ""},
      {"a.example.com,", {}, ""},
      {"a.example.com:4222,b.example.com", {}, ""},
      {"nats://a.example.com", {}, ""},
      {"a.example.com b.example.com", {}, ""},
  };
  for (const auto& c : cases) {
    auto settings = validSettings();
    settings["nats_host"] = c.natsHost;
    auto d = load(settings);
    if (c.hosts.empty()) {
      ASSERT_FALSE(d) << c.natsHost;
      EXPECT_THAT(d.error().message, HasSubstr("\"nats_host\""));
      continue;
    }
    ASSERT_TRUE(d) << c.natsHost << ": " << d.error().message;
    EXPECT_EQ(d->natsHosts, c.hosts);
    EXPECT_EQ(NatsServerList(*d), c.urls);
  }
}

// "sql_time_limit_seconds": 600 when absent, 0 for none, otherwise a whole
// number of seconds up to a year; anything else (a value meant as "never"
// that would overflow a deadline among them) names the key and the range.
TEST_F(DeploymentTest, TheSqlTimeLimit) {
  const struct {
    nlohmann::json value;  // null: the key is absent
    std::optional<std::int64_t> want;
  } cases[] = {
      {nullptr, 600},
      {0, 0},
      {30, 30},
      {kMostSqlTimeLimitSeconds, kMostSqlTimeLimitSeconds},
      {kMostSqlTimeLimitSeconds + 1, std::nullopt},
      {9'999'999'999LL, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {-1, std::nullopt},
      {"30", std::nullopt},
      {2.5, std::nullopt},
  };
  // Besides values past the bound, a negative number, a numeric text and a fraction are refused,
  // as is the largest unsigned 64-bit value, which no signed 64-bit count can hold.
  for (const auto& c : cases) {
    auto settings = validSettings();
    if (!c.value.is_null()) settings["sql_time_limit_seconds"] = c.value;
    auto d = load(settings);
    if (c.want) {
      ASSERT_TRUE(d) << c.value << ": " << d.error().message;
      EXPECT_EQ(d->sqlTimeLimitSeconds, *c.want) << c.value;
    } else {
      ASSERT_FALSE(d) << c.value;
      EXPECT_NE(d.error().message.find("key \"sql_time_limit_seconds\" must be a whole number from 0 to 31536000"),
                std::string::npos)
          << d.error().message;
    }
  }
}

// Each case breaks one key: it removes the key, gives a URL with a scheme where a host is
// expected, or gives an empty or non-text passphrase, 13 salt bytes, a non-hex digit, a 599-byte
// table or an identity file that does not exist.
TEST_F(DeploymentTest, BadSettingsNameTheFileAndTheKey) {
  struct Case {
    std::string key;
    nlohmann::json value;  // null removes the key
  };
  const std::vector<Case> cases = {
      {"nats_host", nullptr},
      {"update_host", "https://updates.example.com"},
      {"storage_passphrase", ""},
      {"storage_passphrase", 12345},
      {"storage_salt_hex", std::string(26, 'a')},
      {"storage_salt_hex", std::string(27, 'a') + "g"},
      {"endpoint_hash_table_hex", std::string(1198, '0')},
      {"tls_client_identity_file", "missing.pem"},
      {"tls_ca_file", nullptr},
      {"contact_email", nullptr},
  };
  for (const auto& c : cases) {
    auto settings = validSettings();
    if (c.value.is_null()) {
      settings.erase(c.key);
    } else {
      settings[c.key] = c.value;
    }
    auto d = load(settings);
    ASSERT_FALSE(d) << c.key << " = " << c.value.dump();
    // The full path of the settings file must appear, not just its name.
    EXPECT_THAT(d.error().message, HasSubstr((dir / "deployment.json").string()));
    EXPECT_THAT(d.error().message, HasSubstr("\"" + c.key + "\""));
  }
}

// An absent file and one that is not JSON both fail with the file's name in the message.
TEST_F(DeploymentTest, MissingOrMalformedFile) {
  auto missing = LoadDeployment(dir / "nothing.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("nothing.json"));

  WriteFile(dir / "deployment.json", "{ not json");
  auto malformed = LoadDeployment(dir / "deployment.json");
  ASSERT_FALSE(malformed);
  EXPECT_THAT(malformed.error().message, HasSubstr("deployment.json"));
}

}  // namespace
}  // namespace varlo::config
