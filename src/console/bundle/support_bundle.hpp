#pragma once
// The support bundle: one zip archive with what a support engineer needs to
// look into a machine's agent (the diagnostics report, the log, the
// configuration with every secret left out, the certificates' summaries,
// the versions and the service's registration), served by the console at
// "/support-bundle" as a download.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "console/bundle/secret_scrubber.hpp"
#include "console/bundle/zip_archive.hpp"

namespace varlo::ui {
class App;
}

namespace varlo::console {

// The diagnostics report in its two forms.
struct DiagnosticsReport {
  std::string text;
  std::string json;
};

// What the bundle takes from other parts of the agent.
struct BundleSources {
  // The diagnostics report; when unset the bundle says that none was made.
  std::function<DiagnosticsReport()> report;
};

// Bounds of what goes into a bundle.
inline constexpr std::size_t kBundleLogBytes = 20 * 1024 * 1024;     // both log files together
inline constexpr std::size_t kBundleReportBytes = 4 * 1024 * 1024;   // each form of the report
inline constexpr std::size_t kBundleFileBytes = 1024 * 1024;         // a certificate file read
inline constexpr std::size_t kBundleArchiveBytes = 48 * 1024 * 1024; // the archive

// The sources the console's route uses (process-wide; none until set).
void SetBundleSources(BundleSources sources);

// Serves the bundle at GET "/support-bundle", behind the same checks as
// every console page.
void MountSupportBundle(ui::App& app);

// The whole bundle made now from the process's state and `sources`.
[[nodiscard]] Result<std::string> MakeSupportBundle(const BundleSources& sources,
                                                    std::chrono::system_clock::time_point now);
// Its members, in order.
std::vector<ZipMember> SupportBundleMembers(const BundleSources& sources, std::chrono::system_clock::time_point now);

// "varlo-support-<host>-<YYYYMMDD-HHMMSS>.zip" for the local time `now`;
// every byte of the host outside [A-Za-z0-9.-] becomes "-".
std::string BundleFileName(std::string_view host, std::chrono::system_clock::time_point now);

// Redaction. A secret's value is never written: "(set)" or "(empty)", and a
// password that could not be deciphered when the storage file was read says
// so (its field holds the stored text).
std::string SecretState(const std::string& value, const std::optional<std::string>& storedUndeciphered);
// The storage record as JSON, every password replaced by its state.
std::string RedactedStorageJson(const config::StorageData& data, std::string_view loadFailure);
// The deployment settings as JSON, only those known to hold no secret (an
// allow-list: a setting added later stays out until it is listed here), and
// the names of the deployment file's keys that were left out.
std::string SafeDeploymentJson(const config::Deployment& deployment);

// One member of the bundle: the records the bundle writes itself without
// their secrets are left as they are, other JSON documents are scrubbed by
// their structure and everything else as text.
void ScrubBundleMember(ZipMember& member, const SecretScrubber& scrubber);
// The secrets of the process's configuration in every form a text could
// hold them: the passwords, plain and enciphered with `cipher` as the
// storage file holds them, the storage passphrase, and the salt and the hash
// table in hex (lower and upper case).
std::vector<std::string> KnownSecrets(const config::StorageData& data, const config::Deployment& deployment,
                                      const crypto::Cipher& cipher);

// Certificates: subject, issuer, validity, serial number and SHA-256
// fingerprint of every certificate in a PEM text, and whether the text also
// holds a private key (never the key itself); for an identity, whether the
// key belongs to the first certificate.
std::string CertificateSummary(std::string_view pem, bool identity, std::chrono::system_clock::time_point now);
// The deployment's client identity, trusted CA and update CA, each titled.
std::string CertificatesText(const config::Deployment& deployment, std::chrono::system_clock::time_point now);

// Versions of the agent, the operating system and the libraries, and the
// ODBC driver manager and driver.
std::string VersionsText(const config::StorageData& data, const config::Deployment& deployment);
// The service's registration: registered, start type, state.
std::string ServiceText(const std::string& serviceName);

}  // namespace varlo::console
