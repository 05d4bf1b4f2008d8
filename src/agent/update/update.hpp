#pragma once
// Self-update: every few minutes the agent asks the update server for its
// version text; when that differs from the version recorded in storage it
// downloads the new executable, verifies its signature, has it prove that it
// starts (a self-test run, below), stages it beside the running one under the
// suffix ".new" with its version in "<exe>.new.version", and ends with exit
// code 1. The service manager starts it again; that start tests the staged
// file once more, swaps it in (keeping the old one under ".old"), records the
// version and ends once more, so the following start runs the new build.
//
// Self-test: a build started with kSelfTestVariable set to "1" loads its
// deployment and the storage file as it would at start, prints its version
// text and exits 0; anything else refuses the build. A download is not even
// started while the storage file cannot be written, since the new version
// could not be recorded.
//
// The update server is reached over HTTPS only, its certificate checked
// against the system's roots (or the deployment's own CA file), and only the
// status 200 counts as success. Requests give up on a server that does not
// connect in time or stops sending, and are cancelled when the agent stops.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "base/stop_signal.hpp"
#include "config/deployment.hpp"
#include "platform/code_signature.hpp"

namespace varlo::agent {

// Settings of the update module; taken from the deployment unless a caller
// (a test, for example) sets its own.
struct UpdateOptions {
  std::chrono::milliseconds checkInterval = std::chrono::minutes(5);
  // TCP connect plus TLS handshake.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
  // A request during which no byte moves for this long is abandoned.
  std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
  // Trusted CA certificates (PEM) instead of the system's roots; empty for
  // the system's roots.
  std::filesystem::path caFile;
  platform::SignaturePolicy signature;
  // Folder of the download file; empty for the system's temporary folder.
  std::filesystem::path tempDir;
  // The executable that updates derive their paths from; empty for the
  // running executable.
  std::filesystem::path executablePath;
  // A new build's self-test that has not ended by then refuses the build.
  std::chrono::milliseconds selfTestTimeout = std::chrono::seconds(30);
};

UpdateOptions UpdateOptionsFromDeployment(const config::Deployment& deployment);
void SetUpdateOptions(UpdateOptions options);
// The options set last, or else those of the current deployment.
UpdateOptions CurrentUpdateOptions();

inline constexpr const char* kVersionPath = "/varlo-agent.version";
inline constexpr const char* kDownloadPath = "/varlo-digital.exe";
inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kDownloadFileName = "agent_update.exe";
inline constexpr const char* kSelfTestVariable = "VARLO_AGENT_SELF_TEST";
// Beside the staged file: the version it was published as.
inline constexpr const char* kPendingVersionSuffix = ".new.version";

struct UpdateCheck {
  bool available = false;
  std::string version;  // the server's version text, trimmed
};

// Asks `serverHTTP` for its version text and compares it, exactly, with the
// recorded version (absent counts as empty). `cancel`, when given, abandons
// the request once raised.
[[nodiscard]] Result<UpdateCheck> CheckForUpdates(const std::string& serverHTTP,
                                                  const StopSignal* cancel = nullptr);

// Downloads the executable from `serverHTTP`, verifies its signature, runs
// its self-test, and stages it as the pending file with `newVersion` beside
// it. Fails at once, without a request, when the storage cannot be written. Only one download runs at
// a time; a call while another runs fails at once and says so.
[[nodiscard]] Status DownloadUpdate(const std::string& serverHTTP, const std::string& newVersion,
                                    const StopSignal* cancel = nullptr);

// DownloadUpdate, then ends the process with exit code 1 so that the service
// manager restarts it into the staged build. Returns only on failure.
[[nodiscard]] Status PerformUpdate(const std::string& serverHTTP, const std::string& newVersion,
                                   const StopSignal* cancel = nullptr);

// Tests a staged executable, swaps it in, records its version and ends the
// process with exit code 1; returns success at once when nothing is staged.
// A staged build that fails its self-test is removed; a swap or a record
// that fails puts the running build back.
[[nodiscard]] Status ApplyPendingVersion();

// Renames `src` to `dst`, or copies and removes `src` when a rename is not
// possible (for example across file systems).
[[nodiscard]] Status moveFile(const std::filesystem::path& src, const std::filesystem::path& dst);

// The executable's path followed by ".new" / ".old"; empty when the
// executable's path cannot be determined.
std::filesystem::path getPendingBinaryPath();
std::filesystem::path getBackupBinaryPath();

// The update task: one check at once, then one every check interval, one
// after the other, until `stopCh` is raised (which also abandons a request in
// progress).
void runUpdateChecker(const std::string& serverHTTP, const StopSignal& stopCh);

}  // namespace varlo::agent
