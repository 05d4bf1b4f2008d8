#pragma once
// Diagnostics of the agent as it runs: every check that tells why an
// installation does not work (settings, identity, messaging servers, update
// server, storage, disk, service, each instance), run at once, each within
// its own time, gathered into one report (see report.hpp for its rows and
// its text and JSON forms).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/diagnostics/checks.hpp"
#include "agent/diagnostics/messaging_probe.hpp"
#include "agent/diagnostics/report.hpp"

namespace varlo::diagnostics {

// What the process knows of an instance's messaging presence, asked once per
// instance on the caller's thread before the checks start.
using InstanceRuntimeOf = std::function<std::optional<InstanceRuntime>(const std::string& partyID)>;

struct Options {
  // Each check gets this long; one that has not finished by then is reported
  // as timed out (and left to end by itself, touching only its own state).
  std::chrono::milliseconds checkTimeout{5000};
  // The report is complete after this long at the latest.
  std::chrono::milliseconds totalTimeout{15000};

  std::filesystem::path deploymentFile;  // read again; empty: reported missing
  std::filesystem::path identityFile;    // the client identity (certificate and key)
  std::filesystem::path caFile;          // the trusted CA of the messaging servers
  std::vector<MessagingTarget> messaging;
  std::string updateBaseUrl;             // "https://host[:port]"; empty: not checked
  std::filesystem::path updateCaFile;    // empty: the system's roots
  std::filesystem::path dataFile;        // the storage file; empty: storage not checked
  std::filesystem::path logsFile;
  std::filesystem::path previousLogsFile;
  std::string serviceName;               // empty: the service is not checked
  bool checkInstances = true;            // the stored instances, each with a row
  std::uint64_t lowDiskBytes = kLowDiskBytes;
  InstanceRuntimeOf instanceRuntime;     // empty: instances' state in this process not shown
  // Texts that must never appear in the report besides those the storage and
  // deployment hold (instance passwords, the storage passphrase), which are
  // always kept out.
  std::vector<std::string> secrets;
};

// The options of the running agent: its deployment, environment settings and
// storage paths. The caller adds how instances stand (`instanceRuntime`).
Options OptionsFromProcess();

// Runs every check at once and returns the report, rows in a fixed order.
Report RunAll(const Options& options);

}  // namespace varlo::diagnostics
