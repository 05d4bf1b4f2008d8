// The checks against real peers and files: an instance against the TDS test
// server (reachable, login, system database, companies), the update server
// over HTTPS, the storage folder, the disk and the deployment file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "agent/diagnostics/checks.hpp"
#include "agent/diagnostics/runner.hpp"
#include "agent/sql/deadline_watch.hpp"
#include "agent/sql/local_sql_connection.hpp"
#include "agent/sql/statement_threads.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "sql_server_fixture.hpp"
#include "support/nats_server.hpp"
#include "support/pohoda_statements.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_count.hpp"
#include "silent_listener.hpp"
#include "update_server.hpp"

namespace varlo::diagnostics {
namespace {

using platform::ProbeClock;

// A case for one instance check. Rows for which `runtime` is nullopt leave the process state of
// the instance unknown.
struct InstanceCase {
  const char* name;
  const char* password;  // empty: the right one
  const char* prefix;    // empty: the right one
  bool serverStopped;
  bool enabled;
  std::optional<InstanceRuntime> runtime;
  Outcome want;
  // Each word must appear in "found | hint".
  std::vector<const char*> words;  // each part of the finding or the hint
};

class InstanceCheck : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceCheck, Row) {
  const InstanceCase& c = GetParam();
  // The fixture answers the companies query with these columns and three rows. Two rows share one
  // company number, yet the check reports 3 company databases, one per row.
  const nlohmann::json columns = {{{"name", "ID"}, {"type", "int"}},
                                  {{"name", "ICO"}, {"type", "varchar"}},
                                  {{"name", "Rok"}, {"type", "int"}},
                                  {{"name", "Firma"}, {"type", "varchar"}}};
  auto sql = testing::StartSqlServer({testing::ResultFor(
      testing::kPohodaCompaniesSent, columns,
      {{1, "11111111", 2024, "Alfa"}, {2, "11111111", 2023, "Alfa"}, {3, "22222222", 2024, "Beta"}})});
  config::TInstance instance = testing::InstanceFor(*sql);
  instance.PartyID = "cucoriedka-sk";
  instance.Status = c.enabled ? "running" : "stopped";
  // An empty C string keeps the fixture's own value, so only WrongPassword and WrongPrefix
  // override a field.
  if (*c.password != '\0') instance.MssqlPwd = c.password;
  if (*c.prefix != '\0') instance.MssqlPrefix = c.prefix;
  // Stopping the server before the check gives the "connection refused" case.
  if (c.serverStopped) sql->Stop();

  // The check gets five seconds from now as its deadline.
  const Row row = CheckInstance(instance, c.runtime, ProbeClock::now() + std::chrono::seconds(5));
  RecordProperty("found", row.found);
  RecordProperty("hint", row.hint);
  EXPECT_EQ(row.outcome, c.want) << row.found;
  EXPECT_EQ(row.section, "Instance");
  EXPECT_NE(row.subject.find("cucoriedka-sk (POHODA SK, "), std::string::npos) << row.subject;
  for (const char* word : c.words) {
    EXPECT_NE((row.found + " | " + row.hint).find(word), std::string::npos) << word << " in " << row.found;
  }
  // A row has a hint exactly when its outcome is not Ok.
  EXPECT_EQ(row.hint.empty(), c.want == Outcome::Ok) << row.hint;
  for (const std::string& secret : {std::string(testing::kSqlPassword), std::string(c.password)}) {
    // An empty string would be found at offset 0, so the empty case password is skipped.
    if (secret.empty()) continue;
    EXPECT_EQ((row.subject + row.found + row.hint).find(secret), std::string::npos) << "no password in the row";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceCheck,
    ::testing::Values(
        InstanceCase{"Works", "", "", false, true, InstanceRuntime{true, ""}, Outcome::Ok,
                     {"reachable (", "login as agent accepted", "system database X1_sys present",
                      "3 company databases", "online in this process"}},
        InstanceCase{"DisabledAndOffline", "", "", false, false, InstanceRuntime{false, ""}, Outcome::Ok,
                     {"3 company databases", "offline in this process"}},
        InstanceCase{"EnabledButOffline", "", "", false, true, InstanceRuntime{false, "failed to connect to NATS"},
                     Outcome::Warn, {"offline in this process", "last error: failed to connect to NATS", "restart"}},
        InstanceCase{"StateNotKnown", "", "", false, true, std::nullopt, Outcome::Ok, {"3 company databases"}},
        InstanceCase{"ServerStopped", "", "", true, true, InstanceRuntime{false, ""}, Outcome::Fail,
                     {"not reachable: connection refused", "Start SQL Server"}},
        InstanceCase{"WrongPassword", "wrong-password", "", false, true, InstanceRuntime{false, ""}, Outcome::Fail,
                     {"login as agent refused", "Login failed"}},
        InstanceCase{"WrongPrefix", "", "Y9", false, true, InstanceRuntime{false, ""}, Outcome::Fail,
                     {"system database Y9_sys cannot be opened", "database prefix"}}),
    [](const ::testing::TestParamInfo<InstanceCase>& info) { return info.param.name; });

// Diagnostics run again and again against a database that holds the
// companies query: each run's check cancels its statement at the server at
// its deadline and closes its connection, so neither threads nor database
// sessions pile up. The statement threads and the deadline watchdog are
// shared by the whole process and end by themselves after lying idle: they
// are counted apart, the statement threads bounded on their own, and none is
// left behind (this server answers the cancel). The figures are printed.
TEST(InstanceCheckOnAStalledDatabase, RepeatedRunsLeaveNoThreadOrSessionBehind) {
  // "hold" makes the server keep the companies query open instead of answering it. Only the
  // agent's cancel at its deadline ends it.
  auto sql = testing::StartSqlServer({{{"sql", testing::kPohodaCompaniesSent}, {"hold", true}}});
  config::TInstance instance = testing::InstanceFor(*sql);
  instance.PartyID = "stalled";
  constexpr int kRuns = 6;
  // Threads other than the process-wide statement threads and watchdog.
  const auto ownThreads = [] {
    // The statement threads and the watchdog are shared by the whole process and end only after
    // lying idle, so they are subtracted before comparing counts.
    return testing::ThreadsNow() - static_cast<int>(agent::StatementThreads()) -
           (agent::DeadlineWatchRunning() ? 1 : 0);
  };
  const int before = ownThreads();
  int most = before;
  std::size_t mostStatementThreads = 0;
  for (int run = 1; run <= kRuns; ++run) {
    std::vector<Job> jobs{{"Instance", "stalled", [instance](ProbeClock::time_point deadline) {
                             return std::vector<Row>{CheckInstance(instance, std::nullopt, deadline)};
                           }}};
    // RunJobs hands the job its deadline. The row must report the cancel, which shows that the
    // check ended its statement itself rather than being abandoned.
    const JobsResult result = RunJobs(std::move(jobs), std::chrono::milliseconds(300), std::chrono::seconds(10));
    ASSERT_EQ(result.rows.size(), 1u);
    // The check ended by itself: its statement was cancelled, not abandoned.
    EXPECT_NE(result.rows[0].found.find("cancelled at the agent's time limit"), std::string::npos)
        << result.rows[0].found;
    EXPECT_EQ(agent::OpenLocalConnections(), 0u) << run;
    most = std::max(most, ownThreads());
    mostStatementThreads = std::max(mostStatementThreads, agent::StatementThreads());
    EXPECT_TRUE(agent::StatementThreadsLeftBehind().empty()) << run;
  }
  const auto requests = sql->requests();
  const auto count = [&](const char* kind) {
    return std::count_if(requests.begin(), requests.end(), [&](const nlohmann::json& r) { return r.contains(kind); });
  };
  // Each run must send exactly one attention, the TDS cancel request, and log in exactly once.
  EXPECT_EQ(count("attention"), kRuns);
  EXPECT_EQ(count("login"), kRuns);  // one session per run, each closed with its run
  std::cout << "threads before " << before << ", at most " << most << " after any of " << kRuns
            << " runs, at most " << mostStatementThreads << " statement threads\n";
  RecordProperty("threads_before", before);
  RecordProperty("threads_most", most);
  // A finished check's thread may still be on its way out when counted.
  EXPECT_LE(most, before + 1);
  // One statement at a time: its thread is reused, not one more per run.
  EXPECT_LE(mostStatementThreads, 2u);
}

TEST(UpdateServerCheck, VersionAndClockOrTheCause) {
  testing::TempDir root, pkiDir;
  // A separate CA, `otherCa`, is kept so the untrusted case can fail the TLS check against the
  // same server.
  const auto pki = testing::MakeUpdateTestPki(pkiDir.path());
  testing::UpdateServer server(root.path(), pki);
  server.SetFile("varlo-agent.version", "4.5.6\n");
  const Row ok = CheckUpdateServer(server.base(), pki.ca(), ProbeClock::now() + std::chrono::seconds(5));
  EXPECT_EQ(ok.outcome, Outcome::Ok) << ok.found;
  EXPECT_NE(ok.found.find("offers version 4.5.6"), std::string::npos) << ok.found;
  // Finding "clock agrees" shows that the check compares the agent's clock with the server's Date
  // header.
  EXPECT_NE(ok.found.find("clock agrees"), std::string::npos) << "the Date header was read: " << ok.found;

  const Row untrusted = CheckUpdateServer(server.base(), pki.otherCa(), ProbeClock::now() + std::chrono::seconds(5));
  EXPECT_EQ(untrusted.outcome, Outcome::Fail) << untrusted.found;
  EXPECT_FALSE(untrusted.hint.empty());

  // A rule makes the server answer 404 for the version file. The status then appears in the
  // finding.
  server.SetRules(R"({"/varlo-agent.version": {"status": 404}})");
  const Row missing = CheckUpdateServer(server.base(), pki.ca(), ProbeClock::now() + std::chrono::seconds(5));
  EXPECT_EQ(missing.outcome, Outcome::Fail);
  EXPECT_NE(missing.found.find("server returned status 404"), std::string::npos) << missing.found;
}

TEST(UpdateServerCheck, ASilentServerCostsNoMoreThanTheDeadline) {
  // The listener accepts connections but never answers, so only the check's deadline can end the
  // request.
  testing::SilentListener silent;
  const auto deadline = ProbeClock::now() + std::chrono::seconds(1);
  const Row row = CheckUpdateServer("https://127.0.0.1:" + std::to_string(silent.port()), {}, deadline);
  EXPECT_EQ(row.outcome, Outcome::Fail);
  EXPECT_TRUE(silent.AnyoneConnected());
  // Three seconds past the one-second deadline is the slack allowed before the check counts as
  // unbounded.
  EXPECT_LT(ProbeClock::now(), deadline + std::chrono::seconds(3)) << "bounded by the deadline, not curl's defaults";
}

// The storage rows on a real storage file: loaded, the folder writable
// without leaving anything behind, and files kept aside named.
TEST(StorageCheck, LoadedWritableAndKeptAsideFiles) {
  testing::TempDir dir;
  // The salt is kStorageSaltSize bytes of 7, enough for a cipher that can create the storage.
  auto cipher = crypto::CreateCipher("diagnostics-pw1", std::vector<std::uint8_t>(config::kStorageSaltSize, 7));
  ASSERT_TRUE(cipher);
  ASSERT_TRUE(config::InitStorage(dir.path(), std::move(*cipher)));
  ASSERT_TRUE(config::ChangeStorage([](config::StorageData& data) {
    config::TInstance instance;
    instance.Type = "pohoda_sk";
    instance.PartyID = "a";
    data.Instances.push_back(instance);
    return Ok();
  }));
  const std::string before = testing::ReadFile(config::DataFile());

  // The rows in order: the file loaded with its counts, the folder writable, and files kept aside.
  auto rows = CheckStorage(config::DataFile());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].outcome, Outcome::Ok) << rows[0].found;
  EXPECT_NE(rows[0].found.find("1 instance, 0 company identifiers"), std::string::npos) << rows[0].found;
  EXPECT_EQ(rows[1].outcome, Outcome::Ok) << rows[1].found;
  EXPECT_EQ(rows[2].outcome, Outcome::Ok) << rows[2].found;
  // Checking writability must leave the data file unchanged and create no extra file in the
  // folder.
  EXPECT_EQ(testing::ReadFile(config::DataFile()), before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u) << "the write test leaves nothing behind";

  // These files are written in reverse order, yet the row lists them sorted by name, the one
  // ending in 000000 first, and warns with their count.
  testing::WriteFile(dir.path() / "data.unreadable-20240102-030405", "{");
  testing::WriteFile(dir.path() / "data.unreadable-20240101-000000", "[");
  rows = CheckStorage(config::DataFile());
  EXPECT_EQ(rows[2].outcome, Outcome::Warn);
  EXPECT_NE(rows[2].found.find("2 in "), std::string::npos) << rows[2].found;
  EXPECT_NE(rows[2].found.find("data.unreadable-20240101-000000, data.unreadable-20240102-030405"),
            std::string::npos)
      << rows[2].found;
}

TEST(DiskCheck, WarnsBelowTheLimit) {
  testing::TempDir dir;
  // 2048 bytes appear in the row as "2.0 KB". The missing rotated file is named "absent".
  testing::WriteFile(dir.path() / "logs", std::string(2048, 'x'));
  // The last argument is the free-space limit. With 0 the disk row is Ok; with the largest uint64
  // it must warn and carry a hint.
  auto rows = CheckLogsAndDisk(dir.path() / "logs", dir.path() / "logs.1", dir.path(), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].found, "logs 2.0 KB, logs.1 absent");
  EXPECT_EQ(rows[1].outcome, Outcome::Ok) << rows[1].found;
  EXPECT_NE(rows[1].found.find(" free of "), std::string::npos) << rows[1].found;
  rows = CheckLogsAndDisk(dir.path() / "logs", dir.path() / "logs.1", dir.path(), ~std::uint64_t{0});
  EXPECT_EQ(rows[1].outcome, Outcome::Warn) << rows[1].found;
  EXPECT_FALSE(rows[1].hint.empty());
}

TEST(DeploymentCheck, CompleteOrTheMissingFileNamed) {
  testing::TestCertificates certs;
  auto rows = CheckDeployment(certs.dir() / "deployment.json");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].outcome, Outcome::Ok) << rows[0].found;
  EXPECT_EQ(rows[1].outcome, Outcome::Ok) << rows[1].found;
  // The limit in force for the central server's statements (the default).
  EXPECT_NE(rows[0].found.find("; time limit of the central server's SQL statements 600 s"), std::string::npos)
      << rows[0].found;
  // The row lists each file the settings name, in order, so "ca.pem" appears twice.
  EXPECT_NE(rows[1].found.find("client.pem, ca.pem, update-signing-public.pem, ca.pem readable"), std::string::npos)
      << rows[1].found;
  const std::string text = testing::ReadFile(certs.dir() / "deployment.json");
  for (const auto& row : rows) {
    for (const char* key : {"storage_passphrase", "storage_salt_hex"}) {
      const auto at = text.find(key);
      // From each secret key, it skips to the colon and the next quote, then takes the first 10
      // characters of the value. Those characters must not occur in any row.
      const auto value = text.substr(text.find('"', text.find(':', at)) + 1, 10);
      EXPECT_EQ(row.found.find(value), std::string::npos) << "no secret setting in the row";
    }
  }

  // Without ca.pem only one row is left, a failure naming the setting "tls_ca_file" and giving a
  // hint.
  std::filesystem::remove(certs.dir() / "ca.pem");
  rows = CheckDeployment(certs.dir() / "deployment.json");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, Outcome::Fail);
  EXPECT_NE(rows[0].found.find("tls_ca_file"), std::string::npos) << rows[0].found;
  EXPECT_FALSE(rows[0].hint.empty());

  // An empty path fails too, and the first row carries the failure.
  EXPECT_EQ(CheckDeployment({}).front().outcome, Outcome::Fail);
}

// The units step by 1024. Below 1024 the value is given in whole bytes, and above that with one
// decimal: 1536 is 1.5 × 1024, so "1.5 KB".
TEST(SizeText, Units) {
  EXPECT_EQ(SizeText(812), "812 B");
  EXPECT_EQ(SizeText(1536), "1.5 KB");
  EXPECT_EQ(SizeText(500ull * 1024 * 1024), "500.0 MB");
  EXPECT_EQ(SizeText(3ull * 1024 * 1024 * 1024), "3.0 GB");
}

}  // namespace
}  // namespace varlo::diagnostics
