/*
 * Sets up the agent's peers and drives the installed agent as a service. The Bed constructor
 * starts nats-server and the TDS test server, copies the agent binary into the certificate folder,
 * times the key derivation, initialises storage there, subscribes a watcher to "endpoint.online"
 * and installs the agent. Each run is WriteInstances with the agent stopped, then StartAgent,
 * which finds the process in /proc, polls the log and counts announcements, then StopAgent.
 * SetAgentWrapper has to come before StartAgent so that the process search looks for the real
 * executable. The free helpers read /proc and compute percentiles.
 */
#include "bed.hpp"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "agent/sql/connection_string.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "crypto/endpoint_hash.hpp"
#include "support/pohoda_statements.hpp"
#include "support/run_command.hpp"

namespace varlo::bench {

using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;

// This text is the "sql" key of the row entries in BenchDataSet, so the two stay in step only
// through this function.
std::string RowsQuery(int rows) { return "SELECT TOP " + std::to_string(rows) + " * FROM bench_rows"; }

namespace {

nlohmann::json rowColumns() {
  return nlohmann::json::parse(R"([
    {"name": "id", "type": "int"},
    {"name": "code", "type": "varchar", "length": 20},
    {"name": "name", "type": "nvarchar", "length": 100},
    {"name": "amount", "type": "decimal", "precision": 18, "scale": 2},
    {"name": "price", "type": "money"},
    {"name": "created", "type": "datetime"},
    {"name": "day", "type": "date"},
    {"name": "active", "type": "bit"},
    {"name": "ratio", "type": "float"},
    {"name": "big", "type": "bigint"}])");
}

// 1,000 distinct rows: numbers, texts with accented letters, dates and a
// few nulls, so that every column kind is converted.
nlohmann::json thousandRows() {
  static const char* const names[] = {"Alfa s.r.o.", "Beta a.s.", "Čučoriedka spol.", "Žltá ľalia", "Ďateľ & syn"};
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    char created[32];
    // For i = 25 this gives "2024-02-26 01:25:55.250".
    std::snprintf(created, sizeof created, "2024-%02d-%02d %02d:%02d:%02d.%03d", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60, (i * 7) % 60, (i * 10) % 1000);
    char day[16];
    // For i = 25 this gives "2025-01-26".
    std::snprintf(day, sizeof day, "2025-%02d-%02d", 1 + (i / 28) % 12, 1 + i % 28);
    // For i = 25 the row is 26, "K100025", "Beta a.s. 25", "325.35", "25.2500", ratio 3.125 and
    // big 25000075.
    nlohmann::json row = {i + 1,
                          "K" + std::to_string(100000 + i),
                          std::string(names[i % 5]) + " " + std::to_string(i),
                          std::to_string(i * 13) + "." + std::to_string(10 + i % 90),
                          std::to_string(i % 500) + ".2500",
                          created,
                          day,
                          i % 2 == 0,
                          i * 0.125,
                          static_cast<std::int64_t>(i) * 1000003LL};
    // Amount is null at i = 3, 20, 37…, and name is null at i = 5, 28, 51…
    if (i % 17 == 3) row[3] = nullptr;
    if (i % 23 == 5) row[2] = nullptr;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

nlohmann::json BenchDataSet() {
  const auto rows = thousandRows();
  nlohmann::json queries = nlohmann::json::array();
  queries.push_back({{"sql", RowsQuery(1)}, {"columns", rowColumns()}, {"rows", {rows[0]}}, {"replay", true}});
  queries.push_back({{"sql", RowsQuery(1000)}, {"columns", rowColumns()}, {"rows", rows}, {"replay", true}});
  // The same 1,000 rows repeated 100 times give the 100,000-row answer.
  queries.push_back(
      {{"sql", RowsQuery(100000)}, {"columns", rowColumns()}, {"rows", rows}, {"repeat", 100}, {"replay", true}});
  queries.push_back({{"sql", "SELECT 1 AS one"},
                     {"columns", {{{"name", "one"}, {"type", "int"}}}},
                     {"rows", {{1}}},
                     {"replay", true}});
  // An UPDATE has no columns and reports only 3 affected rows.
  queries.push_back({{"sql", "UPDATE bench_rows SET active = 1"}, {"affected", 3}});
  queries.push_back({{"sql", testing::kPohodaCompaniesSent},
                     {"columns",
                      {{{"name", "ID"}, {"type", "int"}},
                       {{"name", "ICO"}, {"type", "varchar"}},
                       {{"name", "Rok"}, {"type", "int"}},
                       {{"name", "Firma"}, {"type", "varchar"}}}},
                     {"rows", {{1, "11111111", 2024, "Alfa s.r.o."}, {2, "22222222", 2024, "Beta a.s."}}},
                     {"replay", true}});
  // With kPrefix "X1" the database is "X1_sys".
  return {{"database", std::string(kPrefix) + "_sys"}, {"queries", queries}};
}

// It matches "Key:" at the start of a line, and stol skips the padding: "VmRSS:   12345 kB" gives
// 12345. It returns -1 if the key or the file is missing.
long ProcStatus(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

namespace {
// The command name can contain spaces and ')', so the text is split after the last ')'; close+2
// skips ") ". The two placeholders keep the indices aligned with the field numbers.
std::vector<std::string> statFields(int pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  fields.push_back("pid");
  fields.push_back("comm");
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[i] is the i-th field of proc(5), counted from 0
}
}  // namespace

double ProcCpuSeconds(int pid) {
  const auto f = statFields(pid);
  if (f.size() < 17) return -1;
  // utime (13) and stime (14) are in clock ticks, so they are divided by ticks per second.
  return (std::stod(f[13]) + std::stod(f[14])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ProcStartSeconds(int pid) {
  const auto f = statFields(pid);
  if (f.size() < 22) return -1;
  // The start time is in ticks since boot, the same base as BootSeconds.
  return std::stod(f[21]) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double BootSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // CLOCK_BOOTTIME counts from boot and includes suspended time, which matches the base of /proc
  // start times.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Bed::Bed() {
  nats_ = std::make_unique<testing::NatsServer>(certs_.dir(), kMaxPayload, 4222);
  sql_ = std::make_unique<testing::TdsTestServer>(BenchDataSet(), kSqlUser, kSqlPassword);
  std::filesystem::copy_file(AGENT_BINARY, certs_.dir() / "agent");
  auto deployment = config::LoadDeployment(certs_.dir() / "deployment.json");
  if (!deployment) throw std::runtime_error(deployment.error().message);
  config::SetDeployment(*deployment);
  // The key derivation the agent does at every start, timed here on its own.
  const auto t0 = Clock::now();
  auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
  // Only the derivation is timed; the driver reports it so that it can be subtracted from the
  // start-up time.
  keyDerivationSeconds_ = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!cipher) throw std::runtime_error(cipher.error().message);
  // The service keeps its storage beside its executable.
  if (auto st = config::InitStorage(certs_.dir(), std::move(*cipher)); !st) throw std::runtime_error(st.error().message);
  watcher_ = Connect();
  // The subscription is made before install and start, so no announcement is missed. Pending
  // limits of -1 remove the caps, so a burst from 100 instances is kept.
  natsConnection_SubscribeSync(&onlineSub_, watcher_, "endpoint.online");
  natsSubscription_SetPendingLimits(onlineSub_, -1, -1);
  natsConnection_Flush(watcher_);
  if (agentCommand("install") != 0) throw std::runtime_error("agent install failed");
}

// StopAgent does nothing if nothing was started; uninstall failures are ignored.
Bed::~Bed() {
  StopAgent();
  (void)agentCommand("uninstall");
  if (onlineSub_) natsSubscription_Destroy(onlineSub_);
  if (watcher_) natsConnection_Destroy(watcher_);
}

int Bed::agentCommand(const std::string& command) const {
  // agentEnv_ is inserted unquoted, so its "NAME=value" words become shell assignments for the
  // agent's process. Output is discarded, and only the exit code is returned.
  return RunCommand("cd " + ShellQuote(work_.path().string()) + " && SERVICE_MANAGER_DIR=" +
                    ShellQuote(registry_.path().string()) + " " + agentEnv_ + " " + ShellQuote((certs_.dir() / "agent").string()) +
                    " " + command + " >/dev/null 2>&1")
      .exitCode;
}

void Bed::WriteInstances(int count) {
  const int port = sql_->port();
  // The instance list is replaced, not appended to; with count 0 it is left empty. Every instance
  // points at the one TDS server.
  auto st = config::ChangeStorage([&](config::StorageData& s) {
    s.Instances.clear();
    for (int i = 1; i <= count; ++i) {
      config::TInstance instance;
      instance.Type = "pohoda_sk";
      instance.Status = "running";
      instance.PartyID = "bench-" + std::to_string(i);
      instance.MssqlHost = "127.0.0.1";
      instance.MssqlPort = port;
      instance.MssqlUser = kSqlUser;
      instance.MssqlPwd = kSqlPassword;
      instance.MssqlPrefix = kPrefix;
      s.Instances.push_back(std::move(instance));
    }
    return Ok();
  });
  if (!st) throw std::runtime_error(st.error().message);
}

void Bed::SetAgentWrapper(const std::string& wrapper) {
  if (wrapper.empty()) return;
  const auto real = certs_.dir() / "agent.real";
  std::filesystem::rename(certs_.dir() / "agent", real);
  // With no arguments (the service's own run) the script starts the real executable under the
  // wrapper. With arguments (install, start, stop…) it runs the real executable directly.
  testing::WriteFile(certs_.dir() / "agent", "#!/bin/sh\n"
                                             "if [ $# -eq 0 ]; then exec " + wrapper + " " + ShellQuote(real.string()) +
                                             "; fi\nexec " + ShellQuote(real.string()) + " \"$@\"\n");
  std::filesystem::permissions(certs_.dir() / "agent", std::filesystem::perms::owner_all);
  // findAgentPid then matches the real executable, not the script.
  serviceExe_ = real;
}

int Bed::findAgentPid() const {
  // Both paths are canonical, so a symlink in the folder path still compares equal.
  const auto exe = std::filesystem::canonical(serviceExe_.empty() ? certs_.dir() / "agent" : serviceExe_);
  DIR* proc = ::opendir("/proc");
  int found = -1;
  while (auto* e = ::readdir(proc)) {
    // Entries that are not numbers parse to 0 and are skipped.
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target != exe) continue;
    // The service process is the one started without arguments.
    const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline ends each argument with a NUL, so exactly one NUL means argv[0] alone. If several
    // processes match, the last one read wins.
    if (std::count(cmdline.begin(), cmdline.end(), '\0') == 1) found = pid;
  }
  ::closedir(proc);
  return found;
}

double Bed::StartAgent(int online) {
  // Announcements of an earlier run are not counted.
  for (natsMsg* m = nullptr; natsSubscription_NextMsg(&m, onlineSub_, 0) == NATS_OK;) natsMsg_Destroy(m);
  const auto logs = certs_.dir() / "logs";
  std::error_code ec;
  // The old log size is the search start, so the "running" line of an earlier run is not found
  // again.
  const auto logStart = std::filesystem::exists(logs) ? std::filesystem::file_size(logs, ec) : 0;
  if (agentCommand("start") != 0) throw std::runtime_error("agent start failed");
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  agentPid_ = -1;
  // Finding the process, reading the log and waiting for announcements all share one 60-second
  // deadline.
  while (agentPid_ < 0 && Clock::now() < deadline) {
    agentPid_ = findAgentPid();
    if (agentPid_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (agentPid_ < 0) throw std::runtime_error("the agent's process was not found");
  const double started = ProcStartSeconds(agentPid_);
  double running = -1;
  while (running < 0 && Clock::now() < deadline) {
    const std::string text = ReadFile(logs);
    // Because the search starts at the old size, a log shorter than that is simply polled again.
    if (text.size() > logStart && text.find("Agent running. Waiting for stop signal...", logStart) != std::string::npos) {
      running = BootSeconds();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (running < 0) throw std::runtime_error("the agent did not log that it runs");
  for (int seen = 0; seen < online;) {
    natsMsg* m = nullptr;
    // Each wait gets only the time left before the deadline, so the whole start cannot take more
    // than 60 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || natsSubscription_NextMsg(&m, onlineSub_, left) != NATS_OK) {
      throw std::runtime_error("only " + std::to_string(seen) + " of " + std::to_string(online) + " endpoints came online");
    }
    natsMsg_Destroy(m);
    ++seen;
  }
  // This is measured from the /proc start, with tick resolution, to the last announcement; the
  // return value ends at the log line.
  onlineSeconds_ = BootSeconds() - started;
  return running - started;
}

void Bed::StopAgent() {
  if (agentPid_ < 0) return;
  (void)agentCommand("stop");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (::kill(agentPid_, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  agentPid_ = -1;
}

natsConnection* Bed::Connect() const {
  natsConnection* nc = nullptr;
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  natsOptions_SetURL(opts, nats_->url().c_str());
  natsOptions_SetSecure(opts, true);
  natsOptions_LoadCATrustedCertificates(opts, (certs_.dir() / "ca.pem").c_str());
  natsOptions_LoadCertificatesChain(opts, (certs_.dir() / "client-cert.pem").c_str(),
                                    (certs_.dir() / "client-key.pem").c_str());
  natsOptions_SetTimeout(opts, 5000);
  // SendAsap sends each request at once instead of buffering it. The caller owns the returned
  // connection.
  natsOptions_SetSendAsap(opts, true);
  const natsStatus s = natsConnection_Connect(&nc, opts);
  natsOptions_Destroy(opts);
  if (s != NATS_OK) throw std::runtime_error(std::string("cannot connect: ") + natsStatus_GetText(s));
  return nc;
}

std::string Bed::HashOf(const std::string& party) const {
  return *crypto::GenerateEndpointHash(party, config::CurrentDeployment().endpointHashTable);
}

std::string Bed::OdbcConnectionString() const {
  config::TInstance instance;
  instance.Type = "pohoda_sk";
  instance.MssqlHost = "127.0.0.1";
  instance.MssqlPort = sql_->port();
  instance.MssqlUser = kSqlUser;
  instance.MssqlPwd = kSqlPassword;
  instance.MssqlPrefix = kPrefix;
  return *agent::odbcConnectionString(instance, *agent::BuiltInDriver());
}

// This is nearest rank: rank = ceil(p/100·n) and index rank-1. For n = 400 and p = 99 that is
// index 395; p = 0 gives index 0.
double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// It takes a copy, so the caller's order stays as it was.
double Median(std::vector<double> values) { return Percentile(values, 50); }

}  // namespace varlo::bench
