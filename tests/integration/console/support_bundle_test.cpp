// The support bundle's pieces on their own: the redaction of the storage
// record and the deployment settings, the guard over copied texts, the
// download's name and the archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "console/bundle/support_bundle.hpp"
#include "support/temp_dir.hpp"

namespace varlo::console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each case pairs the shown value with the text kept from storage, where a present stored text
// marks a failed decipher. Only a stored text equal to the value adds "could not be deciphered".
// An edited or cleared value drops the flag. Even an empty pair keeps it. A single blank still
// counts as set, so the state tests for emptiness, not for content.
TEST(SupportBundleRedaction, SecretStates) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::string> stored;
    const char* want;
  };
  const Case cases[] = {
      {"set", "S3cret!", std::nullopt, "(set)"},
      {"empty", "", std::nullopt, "(empty)"},
      {"one blank is set", " ", std::nullopt, "(set)"},
      {"not deciphered", "Zm9vYmFy", "Zm9vYmFy", "(set; could not be deciphered)"},
      {"empty field not deciphered", "", "", "(empty; could not be deciphered)"},
      {"edited after a failed decipher", "new password", "Zm9vYmFy", "(set)"},
      {"cleared after a failed decipher", "", "Zm9vYmFy", "(empty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecretState(c.value, c.stored), c.want);
  }
}

// Builds a "pohoda_sk" instance whose fields are all fixed except the party id and the two
// passwords. The later tests can therefore check every field besides the passwords against
// constants.
config::TInstance instance(std::string id, std::string mssqlPwd, std::string pohodaPwd) {
  config::TInstance i;
  i.Type = "pohoda_sk";
  i.Status = "running";
  i.PartyID = std::move(id);
  i.MssqlHost = "sql.local";
  i.MssqlPort = 1433;
  i.MssqlUser = "sa";
  i.MssqlPwd = std::move(mssqlPwd);
  i.MssqlPrefix = "StwPh_";
  i.PohodaUser = "admin";
  i.PohodaPwd = std::move(pohodaPwd);
  i.Action = "save";
  return i;
}

TEST(SupportBundleRedaction, StorageRecordKeepsEverythingButThePasswords) {
  config::StorageData data;
  struct Case {
    config::TInstance instance;
    const char* mssql;
    const char* pohoda;
  };
  std::vector<Case> cases = {
      {instance("both-set", "mssql-secret-1", "pohoda-secret-1"), "(set)", "(set)"},
      {instance("both-empty", "", ""), "(empty)", "(empty)"},
      {instance("mssql-only", "mssql-secret-3", ""), "(set)", "(empty)"},
      {instance("pohoda-only", "", "pohoda-secret-4"), "(empty)", "(set)"},
      {instance("undeciphered", "c3RvcmVkLXRva2VuLTEyMzQ1Ng==", "c3RvcmVkLXBvaG9kYS0xMjM0NTY="),
       "(set; could not be deciphered)", "(set; could not be deciphered)"},
  };
  // Copying each value into its stored field makes the last instance look like one whose passwords
  // failed to decipher, which is what yields the "(set; could not be deciphered)" expectations.
  cases.back().instance.mssqlPwdStored = cases.back().instance.MssqlPwd;
  cases.back().instance.pohodaPwdStored = cases.back().instance.PohodaPwd;
  for (const Case& c : cases) data.Instances.push_back(c.instance);
  data.Identifiers.push_back({"both-set", "12345678", "abcdefgh-ijkl-mnopqrst"});
  data.Access.emplace();
  data.Access->ComputePayslips = true;
  data.Access->Companies = std::vector<config::Company>{{"123", true}};
  data.Version = "1.042";

  // The second argument is the load-failure message. Its "; last read: ..." part quotes bytes of
  // the file, which may hold a stored password, so only the text before it may reach the output.
  const std::string text =
      RedactedStorageJson(data, "[json.exception.parse_error.101] parse error at line 3; last read: '\"c3Rvcm'");
  for (const Case& c : cases) {
    // An empty needle would match every text, so an empty password is replaced by the byte 0x01.
    // JSON output never holds that byte raw, since the standard requires control characters to be
    // escaped.
    EXPECT_THAT(text, Not(HasSubstr(c.instance.MssqlPwd.empty() ? "\x01" : c.instance.MssqlPwd)));
    EXPECT_THAT(text, Not(HasSubstr(c.instance.PohodaPwd.empty() ? "\x01" : c.instance.PohodaPwd)));
  }
  // The output must stay valid JSON with one entry per instance, in the order given, for the
  // index-by-index comparison below.
  const auto root = nlohmann::json::parse(text);
  ASSERT_EQ(root["instances"].size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].instance.PartyID);
    const auto& got = root["instances"][n];
    EXPECT_EQ(got["mssql_pwd"], cases[n].mssql);
    EXPECT_EQ(got["pohoda_pwd"], cases[n].pohoda);
    EXPECT_EQ(got["party_id"], cases[n].instance.PartyID);
    EXPECT_EQ(got["mssql_host"], "sql.local");
    EXPECT_EQ(got["mssql_port"], 1433);
    EXPECT_EQ(got["mssql_user"], "sa");
    EXPECT_EQ(got["pohoda_user"], "admin");
    EXPECT_EQ(got["Action"], "save");
  }
  EXPECT_EQ(root["identifiers"][0]["uid"], "abcdefgh-ijkl-mnopqrst");
  EXPECT_EQ(root["access"]["compute_payslips"], true);
  EXPECT_EQ(root["access"]["companies"][0]["employess"], true);
  EXPECT_EQ(root["version"], "1.042");
  // A parse error's quotation of the file is cut off.
  EXPECT_EQ(root["load_failure"], "[json.exception.parse_error.101] parse error at line 3");
}

// Only settings on an allow list are copied. The others are named in "left_out", in sorted order,
// and their values never appear.
TEST(SupportBundleRedaction, DeploymentSettingsAreAnAllowList) {
  testing::TempDir dir;
  // The two files that the TLS settings name are created before the deployment is loaded.
  testing::WriteFile(dir / "id.pem", "x");
  testing::WriteFile(dir / "ca.pem", "x");
  // 28 hex digits, that is a 14-byte salt.
  const std::string salt = "0a1b2c3d4e5f60718293a4b5c6d7";
  const std::string table(1200, 'e');
  const std::string file = R"({
    "nats_host": "nats.example.com", "update_host": "updates.example.com",
    "storage_passphrase": "Passphrase-0015", "storage_salt_hex": ")" + salt + R"(",
    "endpoint_hash_table_hex": ")" + table + R"(",
    "tls_client_identity_file": "id.pem", "tls_ca_file": "ca.pem",
    "contact_email": "help@example.com", "contact_phone": "+421 2 1234",
    "sql_driver": "ODBC Driver 18 for SQL Server",
    "future_secret_setting": "a-future-secret-value",
    "weird key\"": "another-future-secret"
  })";
  testing::WriteFile(dir / "deployment.json", file);
  auto d = config::LoadDeployment(dir / "deployment.json");
  ASSERT_TRUE(d) << d.error().message;

  const std::string text = SafeDeploymentJson(*d);
  // Besides the secret values, the name of the odd key must not appear anywhere. It is not even
  // listed in "left_out", unlike "future_secret_setting".
  for (const std::string& secret : {std::string("Passphrase-0015"), salt, table, std::string("a-future-secret-value"),
                                    std::string("another-future-secret"), std::string("weird key")}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  }
  const auto root = nlohmann::json::parse(text);
  EXPECT_EQ(root["settings"]["nats_host"], "nats.example.com");
  EXPECT_EQ(root["settings"]["update_host"], "updates.example.com");
  EXPECT_EQ(root["settings"]["contact_email"], "help@example.com");
  EXPECT_EQ(root["settings"]["sql_driver"], "ODBC Driver 18 for SQL Server");
  // The file name from the setting comes back as a full path, joined to the folder that holds the
  // deployment file.
  EXPECT_EQ(root["settings"]["tls_ca_file"], (dir / "ca.pem").string());
  for (const char* key : {"storage_passphrase", "storage_salt_hex", "endpoint_hash_table_hex", "future_secret_setting"}) {
    EXPECT_FALSE(root["settings"].contains(key)) << key;
  }
  EXPECT_EQ(root["left_out"], nlohmann::json({"endpoint_hash_table_hex", "future_secret_setting", "storage_passphrase",
                                              "storage_salt_hex"}));
}

// The cases pin down several rules. A match counts only where it is not next to a letter, digit,
// underscore or multi-byte letter; an end of the text, punctuation or a multi-byte space or dash
// is a boundary. Secrets shorter than four bytes are ignored. Escaped and encoded spellings of a
// secret are matched as well. At one place the longest secret wins, and overlapping matches merge
// into one "(redacted)".
TEST(SupportBundleRedaction, ScrubReplacesWholeOccurrencesOfLongEnoughSecrets) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  const Case cases[] = {
      {"none", "nothing to hide", {"secret-1"}, "nothing to hide"},
      {"one", "login with secret-1 failed", {"secret-1"}, "login with (redacted) failed"},
      {"every occurrence", "secret-1 and secret-1", {"secret-1"}, "(redacted) and (redacted)"},
      {"several secrets", "a=AAAA b=BBBB", {"AAAA", "BBBB"}, "a=(redacted) b=(redacted)"},
      {"shorter than four bytes is left", "abc x", {"abc", ""}, "abc x"},
      {"a secret inside the replacement is not looped on", "reda", {"reda"}, "(redacted)"},
      {"inside a longer word it stays", "console_admin_group administrators admin1 xadmin", {"admin"},
       "console_admin_group administrators admin1 xadmin"},
      {"beside punctuation it goes", "pwd=admin;(admin) 'admin'.", {"admin"},
       "pwd=(redacted);((redacted)) '(redacted)'."},
      {"at both ends of the text", "admin x admin", {"admin"}, "(redacted) x (redacted)"},
      {"beside a multi-byte letter it stays", "\xc3\xa1" "admin admin\xc3\xa1", {"admin"},
       "\xc3\xa1" "admin admin\xc3\xa1"},
      // Other characters of more than one byte are boundaries: a guillemet,
      // a no-break space, an en dash.
      {"beside multi-byte punctuation and spaces it goes", "\xc2\xab" "admin\xc2\xbb x\xc2\xa0" "admin\xe2\x80\x93",
       {"admin"}, "\xc2\xab" "(redacted)\xc2\xbb x\xc2\xa0" "(redacted)\xe2\x80\x93"},
      {"twice back to back", "pwd=adminadmin;", {"admin"}, "pwd=(redacted)(redacted);"},
      {"three times back to back", "adminadminadmin x", {"admin"}, "(redacted)(redacted)(redacted) x"},
      {"back to back inside a longer word it stays", "xadminadmin adminadminx", {"admin"},
       "xadminadmin adminadminx"},
      {"two secrets back to back", "k=secret1secret2", {"secret1", "secret2"}, "k=(redacted)(redacted)"},
      {"escaped for an ODBC connection string", "PWD={p}}w;d};", {"p}w;d"}, "PWD={(redacted)};"},
      {"JSON-escaped in a log line", R"(body {"pwd":"a\"b\\c"} sent)", {"a\"b\\c"},
       R"x(body {"pwd":"(redacted)"} sent)x"},
      {"JSON-escaped by the agent's writer", R"({"pwd":"x\u003cy\u0026z"})", {"x<y&z"}, R"x({"pwd":"(redacted)"})x"},
      {"percent-encoded in a URL", "GET /?p=a%2Fb%3Dc%25 HTTP", {"a/b=c%"}, "GET /?p=(redacted) HTTP"},
      {"percent-encoded in lower case", "u=a%2fb%3dc%25&", {"a/b=c%"}, "u=(redacted)&"},
      {"form-encoded, plus for a space", "p=my+pass+word&x", {"my pass word"}, "p=(redacted)&x"},
      {"hex after 0x", "salt=0xABABABAB", {"0xABABABAB"}, "salt=(redacted)"},
      {"a secret that ends in punctuation needs no boundary there", "x Pa55!word y", {"Pa55!"},
       "x (redacted)word y"},
      {"a secret that ends in punctuation", "x=Pa55!&y", {"Pa55!"}, "x=(redacted)&y"},
      {"the longer of two secrets at one place", "key abcdefgh end", {"abcd", "abcdefgh"}, "key (redacted) end"},
      {"overlapping secrets become one", "x 1234-5678-90 y", {"1234-5678", "5678-90"}, "x (redacted) y"},
      {"a suffix secret inside another", "ab-secret-xy ab", {"ab-secret-xy", "secret-xy"}, "(redacted) ab"},
      {"many secrets, one pass", "one-1 two-2 three-3 fourfour", {"one-1", "two-2", "three-3", "fourfour"},
       "(redacted) (redacted) (redacted) (redacted)"},
  };
  // Each case scrubs a fresh copy, because ScrubSecrets edits its argument in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    ScrubSecrets(text, c.secrets);
    EXPECT_EQ(text, c.want);
  }
}

// A JSON document the bundle copies is scrubbed in its string values only:
// a key that holds a weak password as part or whole stays as it is.
TEST(SupportBundleRedaction, JsonIsScrubbedInItsValuesOnly) {
  // The scrubber is built once from the secret list and reused for every member below.
  const SecretScrubber scrubber({"admin"});
  ZipMember report{"diagnostics.json", R"({"admin": "admin", "rows": [{"note": "login admin failed"}], "n": 1})"};
  // The member is parsed as JSON and only string values are rewritten. The "admin" key survives
  // while its value and the nested note are redacted, and the number 1 stays a number.
  ScrubBundleMember(report, scrubber);
  const auto root = nlohmann::json::parse(report.data);
  EXPECT_EQ(root["admin"], "(redacted)");
  EXPECT_EQ(root["rows"][0]["note"], "login (redacted) failed");
  EXPECT_EQ(root["n"], 1);

  // This text does not parse, so the scrubber falls back to plain text and the key is redacted
  // too.
  ZipMember broken{"diagnostics.json", "{\"admin\": admin"};
  ScrubBundleMember(broken, scrubber);
  EXPECT_EQ(broken.data, "{\"(redacted)\": (redacted)") << "no JSON: scrubbed as text";

  // The records the bundle writes without their secrets are left alone.
  for (const char* name : {"storage.json", "deployment.json"}) {
    // Members named "storage.json" or "deployment.json" are skipped by name. Here even a
    // whole-word match of "admin" stays.
    ZipMember own{name, R"({"console_admin_group": "admin"})"};
    ScrubBundleMember(own, scrubber);
    EXPECT_EQ(own.data, R"({"console_admin_group": "admin"})") << name;
  }
}

// KnownSecrets collects each plain password and its enciphered form. A stored text that could not
// be deciphered is taken as it is, not enciphered again. Empty passwords are left out. The
// passphrase is included, and so are the salt and the hash table in hex, in lower and upper case,
// the table also with a "0x" prefix.
TEST(SupportBundleRedaction, KnownSecretsHoldEveryFormOfTheSecrets) {
  const std::vector<std::uint8_t> salt(14, 0xab);
  auto cipher = crypto::CreateCipher("Passphrase-0015", salt);
  ASSERT_TRUE(cipher);
  config::StorageData data;
  data.Instances.push_back(instance("a", "mssql-secret", ""));
  // Instance "b" models a failed decipher: its MSSQL value equals its stored text, so only the
  // text itself is expected among the secrets.
  data.Instances.push_back(instance("b", "c3RvcmVk", "pohoda-secret"));
  data.Instances.back().mssqlPwdStored = "c3RvcmVk";
  config::Deployment d;
  d.storagePassphrase = "Passphrase-0015";
  d.storageSalt = salt;
  d.endpointHashTable = {0x01, 0xcd, 0xef};

  const auto secrets = KnownSecrets(data, d, *cipher);
  auto has = [&](const std::string& s) { return std::find(secrets.begin(), secrets.end(), s) != secrets.end(); };
  EXPECT_TRUE(has("mssql-secret"));
  EXPECT_TRUE(has(*cipher->Encode("mssql-secret")));
  EXPECT_TRUE(has("pohoda-secret"));
  EXPECT_TRUE(has(*cipher->Encode("pohoda-secret")));
  EXPECT_TRUE(has("c3RvcmVk"));
  EXPECT_FALSE(has(*cipher->Encode("c3RvcmVk"))) << "a stored text is not enciphered again";
  EXPECT_FALSE(has(*cipher->Encode(""))) << "an empty password is no secret to look for";
  EXPECT_TRUE(has("Passphrase-0015"));
  // 14 bytes of 0xab give 28 hex digits, in lower case here and in upper case on the next line.
  EXPECT_TRUE(has("abababababababababababababab"));
  EXPECT_TRUE(has("ABABABABABABABABABABABABABAB"));
  EXPECT_TRUE(has("01cdef"));
  EXPECT_TRUE(has("01CDEF"));
  EXPECT_TRUE(has("0x01cdef"));
  EXPECT_TRUE(has("0x01CDEF"));
  // And the scrubber finds the salt after "0x" in any case.
  for (const char* line : {"salt 0xabababababababababababababab", "salt 0XABABABABABABABABABABABABABAB"}) {
    std::string text = line;
    SecretScrubber(secrets).Scrub(text);
    EXPECT_EQ(text, "salt (redacted)") << line;
  }
}

// The host is reduced to ASCII letters, digits, dots and hyphens, and every other byte becomes
// "-". In the second case the two 2-byte letters give four hyphens, and the space and the
// underscore one each. An empty host becomes "unknown". The time is formatted in local time, which
// is why TZ is forced to UTC first.
TEST(SupportBundleName, HostSanitisedAndLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2025-03-07 14:05:09 UTC
  const auto at = std::chrono::system_clock::from_time_t(1741356309);
  struct Case {
    std::string host;
    const char* want;
  };
  const Case cases[] = {
      {"agent-01.example.com", "varlo-support-agent-01.example.com-20250307-140509.zip"},
      {"ÚČTO PC_1", "varlo-support-----TO-PC-1-20250307-140509.zip"},
      {"a\"b/..\\c;d", "varlo-support-a-b-..-c-d-20250307-140509.zip"},
      {"", "varlo-support-unknown-20250307-140509.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(BundleFileName(c.host, at), c.want) << c.host;
}

TEST(SupportBundleArchive, MembersReadBackAndTheSizeIsBounded) {
  // An odd value would be rounded in the archive and fail the mtime comparison below.
  constexpr std::time_t kModified = 1741356310;  // even: zip times have two-second steps
  std::string big;
  // About 20000 short, repetitive lines, enough for deflate to shrink the data below a quarter of
  // its size.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  // The members cover binary bytes including NUL, a name with a folder, an empty member and a
  // large one. Each must read back byte for byte, in the given order.
  const std::vector<ZipMember> members = {{"a.txt", "alpha\n"}, {"dir/b.bin", std::string("\0\x01\x02", 3)},
                                          {"empty", ""}, {"big.txt", big}};
  // The last argument caps the archive's size in bytes. Here it is 1 MiB, which the compressed
  // output stays under.
  auto bytes = ZipArchive(members, kModified, 1 << 20);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_LT(bytes->size(), big.size() / 4) << "deflated";

  zip_error_t error;
  zip_error_init(&error);
  // The final 0 tells libzip not to free the buffer, so `bytes` must outlive the archive, which is
  // closed below.
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  ASSERT_NE(source, nullptr);
  // ZIP_CHECKCONS makes libzip verify the archive's internal consistency when it opens it.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
  ASSERT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(members.size()));
  for (std::size_t n = 0; n < members.size(); ++n) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(archive, n, 0, &st), 0);
    EXPECT_EQ(st.name, members[n].name);
    EXPECT_EQ(st.mtime, kModified);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, n, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    EXPECT_EQ(data, members[n].data);
  }
  zip_close(archive);
  zip_error_fini(&error);

  // With a cap of 1000 bytes the same members no longer fit, and the error names the cap.
  auto tooBig = ZipArchive(members, kModified, 1000);
  ASSERT_FALSE(tooBig);
  EXPECT_THAT(tooBig.error().message, HasSubstr("more than the 1000 allowed"));
}

}  // namespace
}  // namespace varlo::console
