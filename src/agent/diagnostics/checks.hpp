#pragma once
// The checks of the diagnostics report other than the client identity and
// the messaging servers. Each returns its rows and never fails; each that
// waits on a peer gives up at its deadline.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/diagnostics/report.hpp"
#include "config/records.hpp"
#include "platform/tcp_probe.hpp"

namespace varlo::diagnostics {

// Deployment settings: the file read again, complete, and the files it
// names readable.
std::vector<Row> CheckDeployment(const std::filesystem::path& deploymentFile);

// The update server: its version text over HTTPS and its clock (the "Date"
// header) against this machine's.
inline constexpr std::chrono::minutes kClockSkewLimit{5};
Row CheckUpdateServer(const std::string& baseUrl, const std::filesystem::path& caFile,
                      platform::ProbeClock::time_point deadline);
// The clock comparison alone: WARN when the two differ by more than the limit.
Row ClockRow(std::chrono::system_clock::time_point server, std::chrono::system_clock::time_point local);

// The storage file: loaded, its folder writable (a temporary file is made
// and removed beside it; the file itself is not touched) and files that once
// failed to load and were kept aside ("data.unreadable-*").
std::vector<Row> CheckStorage(const std::filesystem::path& dataFile);

// The log files' sizes and the free space of the agent's folder.
inline constexpr std::uint64_t kLowDiskBytes = 500ull * 1024 * 1024;
std::vector<Row> CheckLogsAndDisk(const std::filesystem::path& logsFile, const std::filesystem::path& previousLogsFile,
                                  const std::filesystem::path& folder, std::uint64_t lowDiskBytes = kLowDiskBytes);

// The service: registered, its start type, running.
Row CheckService(const std::string& serviceName);

// What this process knows of an instance's messaging presence.
struct InstanceRuntime {
  bool online = false;    // its endpoint is connected in this process
  std::string lastError;  // the last failure it had; empty when none is known
};

// One instance, enabled or not: its SQL server reachable, the login
// accepted, the system database present, the number of company databases,
// and its state in this process (`runtime`, absent when not known).
Row CheckInstance(const config::TInstance& instance, const std::optional<InstanceRuntime>& runtime,
                  platform::ProbeClock::time_point deadline);

// Sizes for people: "812 B", "4.2 KB", "1.5 MB", "3.0 GB".
std::string SizeText(std::uint64_t bytes);

}  // namespace varlo::diagnostics
