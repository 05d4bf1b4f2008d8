// The support bundle fetched from the running console over a real socket:
// a deployment made as for development (real certificates and keys) and a
// storage file with passwords; the archive is opened with libzip and no
// member may hold any secret. Each test runs in a private network
// namespace, where the console's fixed port meets nothing else.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "agent/version.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/bundle/support_bundle.hpp"
#include "console/console.hpp"
#include "crypto/cipher.hpp"
#include "support/private_network.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using varlo::testing::ReadFile;
using varlo::testing::WriteFile;

constexpr std::uint16_t kPort = 8642;

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One GET on a fresh connection, read until the server closes it.
HttpAnswer get(const std::string& path, const std::string& host = "127.0.0.1:8642") {
  int fd = -1;
  for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
    fd = connectTo(kPort);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  HttpAnswer answer;
  if (fd < 0) return answer;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.size() < 12) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const std::size_t lineEnd = raw.find("\r\n", at);
    const std::string line = raw.substr(at, lineEnd - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = lineEnd + 2;
  }
  answer.body = raw.substr(end + 4);
  return answer;
}

// Every member of a zip archive held in memory, read with libzip.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> members;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    ADD_FAILURE() << "not a zip archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return members;
  }
  for (zip_int64_t n = 0; n < zip_get_num_entries(archive, 0); ++n) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(n), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(n), 0);
    EXPECT_NE(file, nullptr) << st.name;
    if (file == nullptr) continue;
    EXPECT_EQ(zip_fread(file, data.data(), st.size), static_cast<zip_int64_t>(st.size)) << st.name;
    zip_fclose(file);
    members[st.name] = std::move(data);
  }
  zip_close(archive);
  zip_error_fini(&error);
  return members;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The base64 body lines of every PEM block in `pem`.
std::vector<std::string> pemBodyLines(const std::string& pem) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t lf; (lf = pem.find('\n', at)) != std::string::npos; at = lf + 1) {
    const std::string line = pem.substr(at, lf - at);
    if (!line.empty() && !line.starts_with("-----")) lines.push_back(line);
  }
  return lines;
}

class SupportBundleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    const auto made = testing::RunCommand(testing::ShellQuote(MAKE_DEPLOYMENT_SCRIPT) + " " +
                                          testing::ShellQuote((work / "deployment").string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto d = config::LoadDeployment(work / "deployment" / "deployment.json");
    ASSERT_TRUE(d) << d.error().message;
    deployment = *d;
    config::SetDeployment(deployment);
    auto cipher = crypto::CreateCipher(deployment.storagePassphrase, deployment.storageSalt);
    ASSERT_TRUE(cipher);

    // The storage file as the agent writes it, plus an instance whose
    // passwords were written under another passphrase: they stay as
    // stored and must not leak either.
    nlohmann::ordered_json instances = nlohmann::ordered_json::array();
    for (const auto& [id, mssql, pohoda] : kPasswords) {
      instances.push_back({{"type", "pohoda_sk"}, {"status", "running"}, {"party_id", id},
                           {"mssql_host", "sql.local"}, {"mssql_port", 1433}, {"mssql_user", "sa"},
                           {"mssql_pwd", *cipher->Encode(mssql)}, {"mssql_prefix", "StwPh_"},
                           {"pohoda_docs", ""}, {"pohoda_exe", ""}, {"pohoda_user", "admin"},
                           {"pohoda_pwd", *cipher->Encode(pohoda)}, {"Action", "save"}});
      secrets.push_back(mssql);
      secrets.push_back(pohoda);
    }
    instances.push_back({{"type", "pamica"}, {"status", "stopped"}, {"party_id", "foreign"},
                         {"mssql_host", "sql.local"}, {"mssql_port", 1433}, {"mssql_user", "sa"},
                         {"mssql_pwd", kForeignToken}, {"mssql_prefix", "StwPh_"}, {"pohoda_docs", ""},
                         {"pohoda_exe", ""}, {"pohoda_user", ""}, {"pohoda_pwd", kForeignToken}, {"Action", ""}});
    const nlohmann::ordered_json storage = {
        {"instances", instances}, {"identifiers", nlohmann::ordered_json::array()}, {"access", nullptr},
        {"version", "1.042"}};
    WriteFile(work / "data", storage.dump(2));
    // Every enciphered password as the file holds it.
    const auto stored = nlohmann::json::parse(ReadFile(work / "data"));
    for (const auto& i : stored["instances"]) {
      for (const char* key : {"mssql_pwd", "pohoda_pwd"}) secrets.push_back(i[key].get<std::string>());
    }
    secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
    secrets.push_back(deployment.storagePassphrase);

    const auto settings = nlohmann::json::parse(ReadFile(work / "deployment" / "deployment.json"));
    hexSecrets = {lower(settings["storage_salt_hex"].get<std::string>()),
                  lower(settings["endpoint_hash_table_hex"].get<std::string>())};
    // The key's body, line by line, and the key as a whole of every key file.
    for (const char* file : {"client-key.pem", "client.pem", "ca-key.pem", "update-signing-key.pem"}) {
      const std::string pem = ReadFile(work / "deployment" / file);
      if (std::string(file) != "client.pem") {
        for (std::string& line : pemBodyLines(pem)) keyLines.push_back(std::move(line));
      }
    }
    ASSERT_FALSE(keyLines.empty());

    ASSERT_TRUE(config::InitStorage(work.path(), *cipher));
    config::SetLogsFile(work / "logs");
    ::setenv("service_name", "varlo-bundle-test", 1);
    ::setenv("SERVICE_MANAGER_DIR", (work / "services").string().c_str(), 1);
  }

  void TearDown() override { SetBundleSources({}); }

  // Serves the console while `fn` runs.
  template <class Fn>
  void withConsole(Fn fn) {
    std::thread server([] { StartUIAndAPIServer(); });
    fn();
    StopUIAndAPIServer();
    server.join();
  }

  // No member holds a secret in any form the tests know of. Failures name
  // the secret and where it is, never the member's text (the log's 20 MB).
  void expectNoSecret(const std::map<std::string, std::string>& members) {
    auto expectAbsent = [](const std::string& name, const std::string& data, const std::string& secret) {
      const std::size_t at = data.find(secret);
      EXPECT_EQ(at, std::string::npos) << name << " holds \"" << secret.substr(0, 80) << "\" at " << at;
    };
    for (const auto& [name, data] : members) {
      for (const std::string& secret : secrets) expectAbsent(name, data, secret);
      const std::string folded = lower(data);
      for (const std::string& hex : hexSecrets) expectAbsent(name, folded, hex);
      expectAbsent(name, data, "PRIVATE KEY");
      for (const std::string& line : keyLines) expectAbsent(name, data, line);
    }
  }

  static constexpr std::tuple<const char*, const char*, const char*> kPasswords[] = {
      {"shop-1", "Mssql-Pa55word!", "Pohoda-Secret-1"},
      {"shop-2", "second <sql> & \"pwd\"", ""},
      {"shop-3", "", "Pohoda-Only-3"},
  };
  // A stored text that can never decipher (12 bytes, not whole blocks), as
  // a file damaged or written by something else would hold. (One written
  // under another passphrase fails only most of the time.)
  static constexpr const char* kForeignToken = "q83vEjRWeJCrze8S";

  testing::TempDir work;
  config::Deployment deployment;
  std::vector<std::string> secrets;     // matched as they are
  std::vector<std::string> hexSecrets;  // lower case, matched in any case
  std::vector<std::string> keyLines;
};

TEST_F(SupportBundleServer, DownloadHoldsEverythingButTheSecrets) {
  WriteFile(work / "logs.1", "2025-03-07 14:00:00: Started\n");
  // A secret that reached the log is guarded against as well.
  WriteFile(work / "logs", "2025-03-07 14:05:09: Login failed for sa with Mssql-Pa55word!\n"
                           "2025-03-07 14:05:10: Last line\n");
  HttpAnswer answer;
  HttpAnswer wrongHost;
  withConsole([&] {
    answer = get("/support-bundle");
    wrongHost = get("/support-bundle", "evil.example:8642");
  });

  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  EXPECT_EQ(answer.headers["content-type"], "application/zip");
  EXPECT_EQ(answer.headers["cache-control"], "no-store");
  EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff") << "the console's security headers stay";
  EXPECT_TRUE(std::regex_match(answer.headers["content-disposition"],
                               std::regex(R"(attachment; filename="varlo-support-[A-Za-z0-9.-]+-\d{8}-\d{6}\.zip")")))
      << answer.headers["content-disposition"];
  EXPECT_EQ(wrongHost.status, 403);
  EXPECT_FALSE(wrongHost.body.starts_with("PK")) << "no archive for a wrong Host";

  const auto members = unzip(answer.body);
  std::vector<std::string> names;
  for (const auto& [name, data] : members) names.push_back(name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("README.txt", "diagnostics.txt", "diagnostics.json", "logs/logs",
                                                     "logs/logs.1", "storage.json", "deployment.json",
                                                     "certificates.txt", "versions.txt", "service.txt"));
  expectNoSecret(members);

  // The console's own report, the one its diagnostics screen shows, with
  // every instance in it (and, as checked above, none of their passwords).
  EXPECT_TRUE(members.at("diagnostics.txt").starts_with("VARLO Agent diagnostics")) << members.at("diagnostics.txt");
  EXPECT_NE(members.at("diagnostics.txt").find("Instance: shop-1"), std::string::npos);
  const auto reportJson = nlohmann::json::parse(members.at("diagnostics.json"));
  ASSERT_TRUE(reportJson["rows"].is_array());
  EXPECT_FALSE(reportJson["rows"].empty());
  EXPECT_EQ(members.at("logs/logs.1"), "2025-03-07 14:00:00: Started\n");
  EXPECT_TRUE(members.at("logs/logs").starts_with("2025-03-07 14:05:09: Login failed for sa with (redacted)\n"
                                                  "2025-03-07 14:05:10: Last line\n"))
      << members.at("logs/logs");

  const auto storage = nlohmann::json::parse(members.at("storage.json"));
  ASSERT_EQ(storage["instances"].size(), 4u);
  const std::pair<std::string, std::string> states[] = {{"(set)", "(set)"},
                                                        {"(set)", "(empty)"},
                                                        {"(empty)", "(set)"},
                                                        {"(set; could not be deciphered)",
                                                         "(set; could not be deciphered)"}};
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(storage["instances"][n]["mssql_pwd"], states[n].first) << n;
    EXPECT_EQ(storage["instances"][n]["pohoda_pwd"], states[n].second) << n;
  }
  EXPECT_EQ(storage["instances"][0]["party_id"], "shop-1");
  EXPECT_EQ(storage["version"], "1.042");

  const auto settings = nlohmann::json::parse(members.at("deployment.json"));
  EXPECT_EQ(settings["settings"]["nats_host"], "localhost");
  EXPECT_EQ(settings["settings"]["update_signer"], "VARLO Development");
  EXPECT_EQ(settings["left_out"],
            nlohmann::json({"endpoint_hash_table_hex", "storage_passphrase", "storage_salt_hex"}));

  // The fingerprints are openssl's own.
  const std::string& certs = members.at("certificates.txt");
  for (const char* file : {"client-cert.pem", "ca.pem"}) {
    const auto fp = testing::RunCommand("openssl x509 -noout -fingerprint -sha256 -in " +
                                        testing::ShellQuote((work / "deployment" / file).string()));
    ASSERT_EQ(fp.exitCode, 0);
    const std::string value = fp.output.substr(fp.output.find('=') + 1, 95);
    EXPECT_THAT(certs, HasSubstr("SHA-256 fingerprint: " + value)) << file;
  }
  for (const char* text : {"Client identity: ", "Subject:             CN=varlo-agent",
                           "Issuer:              CN=VARLO Development CA", "Private key: present, belongs to certificate 1",
                           "Trusted CA: ", "Update CA: ", "(valid now)"}) {
    EXPECT_THAT(certs, HasSubstr(text)) << text;
  }

  const std::string& versions = members.at("versions.txt");
  for (const std::string& text : {"Agent build: " + std::string(agent::BuildVersion()),
                                 std::string("Agent version recorded by the last update: 1.042"),
                                 std::string("Messaging library (nats.c): "), std::string("TLS library: OpenSSL 3"),
                                 std::string("ODBC driver manager: "), std::string("Operating system: Linux")}) {
    EXPECT_THAT(versions, HasSubstr(text));
  }
  EXPECT_THAT(members.at("service.txt"), HasSubstr("Service: varlo-bundle-test\nRegistered: no\n"));
  EXPECT_THAT(ReadFile(work / "logs"), HasSubstr(": Support bundle made: varlo-support-"));
}

// A weak password that is also part of names and other values: the bundle
// replaces it where it stands as a word in the copied texts, and nowhere in
// the settings and records it writes field by field, where a replaced name
// or user would tell the reader the password.
TEST_F(SupportBundleServer, AWeakPasswordLeavesNamesAndOtherValuesAlone) {
  deployment.consoleAdminGroup = "console_admin_group";
  config::SetDeployment(deployment);
  ASSERT_TRUE(config::ChangeStorage([](config::StorageData& s) -> varlo::Status {
    s.Instances.at(0).MssqlPwd = "admin";  // its pohoda_user is "admin" as well
    return Ok();
  }));
  WriteFile(work / "logs", "2025-03-07 14:05:09: Login failed for sa with admin\n"
                           "2025-03-07 14:05:10: console_admin_group has 2 members; administrators: 1\n");
  std::map<std::string, std::string> members;
  for (ZipMember& member : SupportBundleMembers({}, std::chrono::system_clock::now())) {
    members[member.name] = std::move(member.data);
  }
  EXPECT_TRUE(members.at("logs/logs").starts_with("2025-03-07 14:05:09: Login failed for sa with (redacted)\n"
                                                  "2025-03-07 14:05:10: console_admin_group has 2 members; "
                                                  "administrators: 1\n"))
      << members.at("logs/logs");
  const auto settings = nlohmann::json::parse(members.at("deployment.json"));
  EXPECT_EQ(settings["settings"]["console_admin_group"], "console_admin_group");
  EXPECT_TRUE(settings["settings"].contains("console_admin_group")) << members.at("deployment.json");
  const auto storage = nlohmann::json::parse(members.at("storage.json"));
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(storage["instances"][n]["pohoda_user"], "admin") << n;
  EXPECT_EQ(storage["instances"][0]["mssql_pwd"], "(set)");
  for (const auto& [name, data] : members) {
    EXPECT_EQ(data.find("console_(redacted)"), std::string::npos) << name;
    EXPECT_EQ(data.find("\"pohoda_user\": \"(redacted)\""), std::string::npos) << name;
  }
}

TEST_F(SupportBundleServer, TheLogIsCappedAtItsNewest20Megabytes) {
  // A previous file of 21 MB (rolled over before the limit was lowered, say)
  // and a short current one; the console's own lines go to the current one.
  std::string previous;
  previous.reserve(kBundleLogBytes + (2 << 20));
  for (int n = 0; previous.size() < kBundleLogBytes + (1 << 20); ++n) {
    previous += "2025-03-07 14:05:09: line " + std::to_string(n) + " of a long log\n";
  }
  WriteFile(work / "logs.1", previous);
  WriteFile(work / "logs", "2025-03-07 15:00:00: the current file\n");
  HttpAnswer answer;
  withConsole([&] { answer = get("/support-bundle"); });
  ASSERT_EQ(answer.status, 200);
  const auto members = unzip(answer.body);
  ASSERT_TRUE(members.contains("logs/logs"));
  ASSERT_TRUE(members.contains("logs/logs.1"));
  const std::string& current = members.at("logs/logs");
  const std::string& kept = members.at("logs/logs.1");
  EXPECT_TRUE(current.starts_with("2025-03-07 15:00:00: the current file\n")) << current;
  EXPECT_THAT(current, HasSubstr(": UI routes registered, starting on :8642\n")) << "the newest lines";
  EXPECT_LE(current.size() + kept.size(), kBundleLogBytes);
  EXPECT_GT(current.size() + kept.size(), kBundleLogBytes - 100);
  // No failure message may print megabytes of log.
  EXPECT_TRUE(previous.ends_with(kept)) << "the previous file's newest part, unchanged";
  EXPECT_TRUE(kept.starts_with("2025-03-07 14:05:09: line ")) << "starting on a whole line: " << kept.substr(0, 80);
  expectNoSecret(members);
}

}  // namespace
}  // namespace varlo::console
