// The checks of the running agent and their runner: one task per check, each
// with the same deadline, collected on one board that the tasks share with
// the runner. A task that is still busy when the report is made keeps the
// board alive and writes into it unobserved; it holds nothing of the caller's.
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "agent/diagnostics/diagnostics.hpp"
#include "agent/diagnostics/identity_check.hpp"
#include "agent/diagnostics/runner.hpp"
#include "agent/sql/statement_threads.hpp"
#include "agent/version.hpp"
#include "certs/certs.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"

namespace varlo::diagnostics {

namespace {

// The statement threads whose caller stopped waiting while the driver held
// them (a database that never acknowledged a cancel), each by name.
Row CheckThreadsLeftBehind() {
  // Each entry carries the thread's name, what it ran, and when it started on the steady clock.
  // Its age is measured against now.
  const auto left = agent::StatementThreadsLeftBehind();
  if (left.empty()) return Row{"Database", "Threads left in the driver", Outcome::Ok, "none", "", 0};
  // Example: one thread t doing q for 45 s gives "1 left behind: t (q, 45 s)".
  std::string found = std::to_string(left.size()) + " left behind:";
  const auto now = std::chrono::steady_clock::now();
  for (const auto& thread : left) {
    found += " " + thread.thread + " (" + thread.what + ", " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - thread.since).count()) + " s)";
  }
  return Row{"Database", "Threads left in the driver", Outcome::Warn, found,
             "A database stopped answering while a statement ran; the thread returns when the driver gives up on "
             "the connection, or at the next restart of the agent.",
             0};
}


using platform::ProbeClock;

// Shared through a shared_ptr by the runner and every detached task. results has one slot per job,
// nullopt until that job reports. done counts filled slots. All of it is guarded by mu, and cv is
// signalled on each finish.
struct Board {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<std::vector<Row>>> results;
  std::size_t done = 0;
};

// ok reports only whether the file opened. A file that did not open still returns an empty string.
std::string readText(const std::filesystem::path& file, bool& ok) {
  std::ifstream in(file, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::int64_t millisBetween(ProbeClock::time_point from, ProbeClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::vector<Row> identityRows(const std::filesystem::path& identityFile, const std::filesystem::path& caFile) {
  bool identityRead = false, caRead = false;
  const std::string identity = readText(identityFile, identityRead);
  const std::string ca = readText(caFile, caRead);
  // The row names the identity file when that read failed, otherwise the CA file.
  if (!identityRead || !caRead) {
    return {Row{"Client identity", "Certificate", Outcome::Fail,
                "cannot read " + (identityRead ? caFile : identityFile).string(),
                "Restore the files named by \"tls_client_identity_file\" and \"tls_ca_file\".", 0}};
  }
  return CheckClientIdentity(identity, ca, std::chrono::system_clock::now());
}

std::vector<Row> messagingRows(const MessagingTarget& target, const std::filesystem::path& identityFile,
                               const std::filesystem::path& caFile, ProbeClock::time_point deadline) {
  bool identityRead = false, caRead = false;
  certs::TlsConfig tls;
  tls.identityPem = readText(identityFile, identityRead);
  tls.caPem = readText(caFile, caRead);
  // A default probe keeps result Failed, so MessagingRow still builds a Fail row with this detail
  // and the generic hint.
  if (!identityRead || !caRead) {
    MessagingProbe probe;
    probe.detail = "the client identity or the CA file cannot be read";
    return {MessagingRow(target, probe)};
  }
  return {MessagingRow(target, ProbeMessagingServer(target, tls, deadline))};
}

// Each lambda captures copies of just the options it needs, so a task that outlives the report
// refers to nothing of the caller's. Rows come out in job order. Instance passwords are appended
// to secrets for redaction.
std::vector<Job> jobsFor(const Options& options, std::vector<std::string>& secrets) {
  std::vector<Job> jobs;
  jobs.push_back({"Deployment", "Deployment settings",
                  [file = options.deploymentFile](ProbeClock::time_point) { return CheckDeployment(file); }});
  jobs.push_back({"Client identity", "Certificate",
                  [identity = options.identityFile, ca = options.caFile](ProbeClock::time_point) {
                    return identityRows(identity, ca);
                  }});
  for (const auto& target : options.messaging) {
    jobs.push_back({"Messaging", target.host + ":" + std::to_string(target.port),
                    [target, identity = options.identityFile, ca = options.caFile](ProbeClock::time_point deadline) {
                      return messagingRows(target, identity, ca, deadline);
                    }});
  }
  if (!options.updateBaseUrl.empty()) {
    jobs.push_back({"Update server", options.updateBaseUrl,
                    [url = options.updateBaseUrl, ca = options.updateCaFile](ProbeClock::time_point deadline) {
                      return std::vector<Row>{CheckUpdateServer(url, ca, deadline)};
                    }});
  }
  if (!options.dataFile.empty()) {
    jobs.push_back({"Storage", "Storage file",
                    [file = options.dataFile](ProbeClock::time_point) { return CheckStorage(file); }});
    jobs.push_back({"Disk", "Log files and free space",
                    [logs = options.logsFile, previous = options.previousLogsFile,
                     folder = options.dataFile.parent_path(),
                     low = options.lowDiskBytes](ProbeClock::time_point) {
                      return CheckLogsAndDisk(logs, previous, folder, low);
                    }});
  }
  if (!options.serviceName.empty()) {
    jobs.push_back({"Service", options.serviceName,
                    [name = options.serviceName](ProbeClock::time_point) { return std::vector<Row>{CheckService(name)}; }});
  }
  if (options.checkInstances) {
    jobs.push_back({"Database", "Threads left in the driver",
                    [](ProbeClock::time_point) { return std::vector<Row>{CheckThreadsLeftBehind()}; }});
    std::vector<config::TInstance> instances;
    // The instance list is copied out inside the callback, and the jobs are built afterwards from
    // that copy.
    config::ReadStorage([&](const config::StorageData& data) { instances = data.Instances; });
    for (auto& instance : instances) {
      // Added even when empty; RedactSecrets ignores anything shorter than four characters.
      secrets.push_back(instance.MssqlPwd);
      secrets.push_back(instance.PohodaPwd);
      // Asked here, on the caller's thread: the function is the caller's.
      std::optional<InstanceRuntime> runtime;
      if (options.instanceRuntime) runtime = options.instanceRuntime(instance.PartyID);
      jobs.push_back({"Instance", instance.PartyID,
                      [instance = std::move(instance), runtime](ProbeClock::time_point deadline) {
                        return std::vector<Row>{CheckInstance(instance, runtime, deadline)};
                      }});
    }
  }
  return jobs;
}

// Truncates to tenths. For example, 2350 ms gives "2.3 s" and 5000 ms gives "5 s".
std::string seconds(std::chrono::milliseconds ms) {
  const auto whole = ms.count() / 1000;
  const auto tenths = (ms.count() % 1000) / 100;
  return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

}  // namespace

// Builds options from the current deployment and the environment. There is one messaging target
// per NATS host, on kNatsPort, with the expected name taken from ExpectedServerName. server_http
// and service_name are used only when set, and the storage passphrase becomes the first secret.
Options OptionsFromProcess() {
  Options options;
  const auto& d = config::CurrentDeployment();
  options.deploymentFile = d.file;
  options.identityFile = d.tlsClientIdentityFile;
  options.caFile = d.tlsCaFile;
  for (const auto& host : d.natsHosts) options.messaging.push_back({host, config::kNatsPort, ExpectedServerName(host)});
  if (const char* http = std::getenv("server_http"); http != nullptr) options.updateBaseUrl = http;
  options.updateCaFile = d.updateCaFile;
  options.dataFile = config::DataFile();
  options.logsFile = config::LogsFile();
  options.previousLogsFile = config::PreviousLogsFile();
  if (const char* name = std::getenv("service_name"); name != nullptr) options.serviceName = name;
  options.secrets.push_back(d.storagePassphrase);
  return options;
}

JobsResult RunJobs(std::vector<Job> jobs, std::chrono::milliseconds checkTimeout,
                   std::chrono::milliseconds totalTimeout) {
  const auto start = ProbeClock::now();
  const auto deadline = start + checkTimeout;
  // A check that keeps to its deadline reports shortly after it; the runner
  // waits that much longer before it calls the check timed out.
  constexpr auto kGrace = std::chrono::milliseconds(500);
  // Every check gets the same deadline. Example: a 10 s check timeout with an 8 s total collects
  // at 8 s. A 5 s check timeout with a 30 s total collects at 5.5 s.
  const auto collectBy = std::min(deadline + kGrace, start + totalTimeout);

  auto board = std::make_shared<Board>();
  board->results.resize(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // The task copies the board pointer, its slot index, the job's function and the deadline, so
    // it stays valid after RunJobs returns.
    auto task = [board, i, run = jobs[i].run, deadline] {
      const auto begun = ProbeClock::now();
      std::vector<Row> rows;
      // A std::exception becomes a Fail row with empty section and subject, which are filled from
      // the job further down.
      try {
        rows = run(deadline);
      } catch (const std::exception& e) {
        rows.push_back(Row{"", "", Outcome::Fail, std::string("the check failed: ") + e.what(), "", 0});
      }
      const auto took = millisBetween(begun, ProbeClock::now());
      // Every row of a job gets the job's whole run time.
      for (auto& row : rows) row.millis = took;
      std::lock_guard lock(board->mu);
      board->results[i] = std::move(rows);
      ++board->done;
      board->cv.notify_all();
    };
    try {
      // Detached, so the runner never joins. A late task writes into the board that its own
      // shared_ptr keeps alive.
      std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: the check reports that instead of running.
      std::lock_guard lock(board->mu);
      board->results[i] = std::vector<Row>{
          Row{"", "", Outcome::Fail, std::string("the check could not be started: ") + e.what(), "", 0}};
      ++board->done;
    }
  }

  std::vector<std::optional<std::vector<Row>>> results;
  {
    std::unique_lock lock(board->mu);
    // Waits until every slot is filled or collectBy passes. The predicate also covers spurious
    // wakeups.
    board->cv.wait_until(lock, collectBy, [&] { return board->done == board->results.size(); });
    // Copied under the lock, so tasks that finish later cannot race with the reading below.
    results = board->results;
  }
  const auto end = ProbeClock::now();
  JobsResult out;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // An empty slot means the job did not finish in time. Its row carries the runner's whole wait
    // as its time.
    if (!results[i]) {
      out.rows.push_back(Row{jobs[i].section, jobs[i].subject, Outcome::Fail,
                             "timed out after " + seconds(checkTimeout),
                             "The check did not finish in time: run it again; if it keeps timing out, the peer it "
                             "waits on hangs.",
                             millisBetween(start, end)});
      continue;
    }
    for (auto& row : *results[i]) {
      // Rows that leave section or subject empty take the job's own.
      if (row.section.empty()) row.section = jobs[i].section;
      if (row.subject.empty()) row.subject = jobs[i].subject;
      out.rows.push_back(std::move(row));
    }
  }
  out.millis = millisBetween(start, end);
  return out;
}

Report RunAll(const Options& options) {
  Report report;
  report.build = std::string(agent::BuildVersion());
  report.at = std::chrono::system_clock::now();
  // A local copy that jobsFor extends with instance passwords. The caller's options stay
  // unchanged.
  std::vector<std::string> secrets = options.secrets;
  JobsResult result = RunJobs(jobsFor(options, secrets), options.checkTimeout, options.totalTimeout);
  report.rows = std::move(result.rows);
  report.millis = result.millis;
  // Runs after all rows are collected, before the report leaves RunAll.
  RedactSecrets(report, secrets);
  return report;
}

}  // namespace varlo::diagnostics
