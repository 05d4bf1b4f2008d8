#pragma once
// The peers of the agent benchmarks, in the private network namespace the
// benchmark entered: nats-server on the standard port 4222 (the agent's
// deployment names 127.0.0.1, and the agent always dials port 4222) with a
// large max_payload, the TDS test server with the benchmark's data set, a
// development deployment with the built agent beside it, and the agent
// installed and started as a service under the stand-in service manager.
#include <nats/nats.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/tds/tds_test_server.hpp"
#include "support/nats_server.hpp"
#include "support/temp_dir.hpp"

namespace varlo::bench {

using Clock = std::chrono::steady_clock;

inline constexpr long kMaxPayload = 64L * 1024 * 1024;
inline constexpr const char* kSqlUser = "bench";
inline constexpr const char* kSqlPassword = "bench-pw";
inline constexpr const char* kPrefix = "X1";

// The query that answers `rows` rows of the ten mixed columns.
std::string RowsQuery(int rows);
// The TDS data set: the row queries for 1, 1,000 and 100,000 rows (encoded
// and framed once, then replayed), and small answers for the soak.
nlohmann::json BenchDataSet();

// One line of /proc/<pid>/status as a number (kB for sizes), or -1.
long ProcStatus(int pid, const std::string& key);
// User and system CPU time of `pid` in seconds.
double ProcCpuSeconds(int pid);
// Seconds since boot at which `pid` started (clock-tick resolution).
double ProcStartSeconds(int pid);
// CLOCK_BOOTTIME now, in seconds.
double BootSeconds();

class Bed {
 public:
  Bed();
  ~Bed();

  // Writes the storage file with `count` running instances "bench-1"...
  // all served by the one TDS server; the agent must be stopped.
  void WriteInstances(int count);
  // Installs and starts the agent as a service, then waits until its log
  // shows it running and `online` endpoints announced themselves. Returns
  // the seconds from process start to the log line.
  double StartAgent(int online);
  void StopAgent();
  // Variables ("NAME=value ...") the agent's process is started with.
  void SetAgentEnvironment(std::string env) { agentEnv_ = std::move(env); }
  // Runs the service's process under `wrapper` (a command line such as
  // "heaptrack -o FILE"): the installed executable becomes a script that
  // starts the real one, beside it, through the wrapper.
  void SetAgentWrapper(const std::string& wrapper);
  int agentPid() const { return agentPid_; }
  // Of the last StartAgent: seconds from the process's start until the last
  // of the awaited "endpoint.online" announcements arrived.
  double onlineSeconds() const { return onlineSeconds_; }

  // The central server's side: a fresh connection with the client identity.
  natsConnection* Connect() const;
  std::string HashOf(const std::string& party) const;
  std::string OdbcConnectionString() const;
  const std::filesystem::path& agentDir() const { return certs_.dir(); }
  std::string natsUrl() const { return nats_->url(); }
  double KeyDerivationSeconds() const { return keyDerivationSeconds_; }

 private:
  int agentCommand(const std::string& command) const;
  int findAgentPid() const;

  testing::TestCertificates certs_;
  testing::TempDir registry_;
  testing::TempDir work_;
  std::unique_ptr<testing::NatsServer> nats_;
  std::unique_ptr<testing::TdsTestServer> sql_;
  natsConnection* watcher_ = nullptr;
  natsSubscription* onlineSub_ = nullptr;
  int agentPid_ = -1;
  double onlineSeconds_ = 0;
  std::string agentEnv_;
  std::filesystem::path serviceExe_;
  double keyDerivationSeconds_ = 0;
};

// Percentile `p` (0..100) of `values`, sorted in place.
double Percentile(std::vector<double>& values, double p);
double Median(std::vector<double> values);

}  // namespace varlo::bench
