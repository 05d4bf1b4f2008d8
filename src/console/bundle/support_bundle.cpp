// The bundle put together, and its route.
#include "console/bundle/support_bundle.hpp"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "config/log.hpp"
#include "platform/system_info.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {

namespace {

constexpr const char* kRoute = "/support-bundle";

// The sources are guarded by a shared mutex: bundle builds copy them under a shared lock, and
// SetBundleSources replaces them under an exclusive one.
struct SourcesState {
  std::shared_mutex mu;
  BundleSources sources;
};

// Allocated once and never freed, so the state stays usable even during static destruction at
// exit.
SourcesState& sourcesState() {
  static auto* state = new SourcesState();
  return *state;
}

// Returns a copy, so the lock is held only for the copy and not for the whole build.
BundleSources currentSources() {
  auto& state = sourcesState();
  std::shared_lock lock(state.mu);
  return state.sources;
}

// One bundle at a time: each holds the log's 20 MB and its copy in memory.
std::mutex& buildMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

// localtime_r fills the caller's struct instead of shared static storage, so concurrent calls do
// not clash.
std::tm localTime(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::string stamp(std::chrono::system_clock::time_point at, const char* format) {
  const std::tm local = localTime(at);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

// A text cut to `limit` bytes, saying so at its end.
std::string bounded(std::string text, std::size_t limit) {
  // For example, a 25-byte text with a limit of 10 keeps its first 10 bytes plus the cut note. The
  // result therefore runs past the limit by the note's length.
  if (text.size() <= limit) return text;
  text.resize(limit);
  text += "\n[cut: longer than " + std::to_string(limit) + " bytes]\n";
  return text;
}

// Without a report callback, fixed placeholder texts are used. An oversized JSON report is
// replaced whole, because cutting it would leave invalid JSON.
DiagnosticsReport takeReport(const BundleSources& sources) {
  if (!sources.report) {
    return {"No diagnostics report was made: this agent's console does not provide one.\n",
            "{\"available\": false}\n"};
  }
  DiagnosticsReport report = sources.report();
  report.text = bounded(std::move(report.text), kBundleReportBytes);
  if (report.json.size() > kBundleReportBytes) {
    report.json = "{\"available\": false, \"why\": \"longer than " + std::to_string(kBundleReportBytes) + " bytes\"}\n";
  }
  return report;
}

// Yields an empty name when the variable is unset.
std::string serviceName() {
  // Read as the service operations read it, without ending the process
  // when it is missing.
  const char* name = std::getenv("service_name");
  return name == nullptr ? std::string() : std::string(name);
}

std::string readme(std::chrono::system_clock::time_point now, const std::string& host,
                   const std::vector<ZipMember>& members) {
  std::string out = "VARLO Agent support bundle\n\n";
  out += "Made: " + stamp(now, "%Y-%m-%d %H:%M:%S %z") + "\n";
  out += "Host: " + host + "\n\n";
  out += "Members:\n";
  const std::pair<const char*, const char*> described[] = {
      {"diagnostics.txt", "the diagnostics report"},
      {"diagnostics.json", "the diagnostics report as JSON"},
      {"logs/logs", "the log (its newest part when the log is long)"},
      {"logs/logs.1", "the previous log file, when it fits"},
      {"storage.json", "the configured instances and company identifiers; passwords only as (set) or (empty)"},
      {"deployment.json", "the deployment settings that hold no secret"},
      {"certificates.txt", "summaries of the messaging and update certificates (no private key)"},
      {"versions.txt", "versions of the agent, the operating system and the libraries"},
      {"service.txt", "the service's registration and state"},
  };
  for (const auto& [name, what] : described) {
    for (const ZipMember& member : members) {
      if (member.name == name) out += "  " + std::string(name) + ": " + what + "\n";
    }
  }
  out += "\nLeft out on purpose: the instances' passwords, the storage passphrase and salt, the endpoint hash\n"
         "table and every private key. Any of them found in a copied text is written as (redacted).\n";
  return out;
}

// The body is cleared first, so any partly written content does not end up before the message.
void plainAnswer(ui::Response& response, int status, std::string_view text) {
  response.status = status;
  response.body.clear();
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
  response.Write(text);
  response.Write("\n");
}

// try_to_lock makes a second request arriving during a build get a 503 with "Retry-After: 5" right
// away, instead of queuing behind the build.
void serveBundle(ui::Request&, ui::Response& response) {
  // Custom routes run outside the server's fault guard: nothing may escape.
  try {
    std::unique_lock busy(buildMu(), std::try_to_lock);
    if (!busy.owns_lock()) {
      plainAnswer(response, 503, "A support bundle is being made; try again in a moment.");
      response.SetHeader("Retry-After", "5");
      return;
    }
    const auto now = std::chrono::system_clock::now();
    auto bundle = MakeSupportBundle(currentSources(), now);
    if (!bundle) {
      config::Log("Support bundle could not be made:", bundle.error());
      plainAnswer(response, 500, "The support bundle could not be made: " + bundle.error().message);
      return;
    }
    const std::string name = BundleFileName(platform::HostName(), now);
    config::Log("Support bundle made:", name, "of", bundle->size(), "bytes");
    response.status = 200;
    response.SetHeader("Content-Type", "application/zip");
    response.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.SetHeader("Cache-Control", "no-store");
    response.body = std::move(*bundle);
  } catch (const std::exception& e) {
    plainAnswer(response, 500, std::string("The support bundle could not be made: ") + e.what());
  } catch (...) {
    plainAnswer(response, 500, "The support bundle could not be made.");
  }
}

}  // namespace

// Replaces the sources for every later bundle; a build already in progress keeps the copy it took.
void SetBundleSources(BundleSources sources) {
  auto& state = sourcesState();
  std::unique_lock lock(state.mu);
  state.sources = std::move(sources);
}

// Appended under the app's route mutex so it does not race with other mounts.
void MountSupportBundle(ui::App& app) {
  std::unique_lock lock(app.customRoutesMu);
  app.customRoutes.push_back({"GET", kRoute, serveBundle});
}

// Every character other than an ASCII letter, digit, "." or "-" becomes "-". For example, "db_01
// local" becomes "db-01-local", giving "varlo-support-db-01-local-YYYYMMDD-HHMMSS.zip". An empty
// host becomes "unknown".
std::string BundleFileName(std::string_view host, std::chrono::system_clock::time_point now) {
  std::string safe;
  for (const char c : host) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    safe += kept ? c : '-';
  }
  if (safe.empty()) safe = "unknown";
  return "varlo-support-" + safe + "-" + stamp(now, "%Y%m%d-%H%M%S") + ".zip";
}

// Storage is copied out inside ReadStorage, so the members are built without holding its access.
// The secret list is taken from that same copy before any member is made.
std::vector<ZipMember> SupportBundleMembers(const BundleSources& sources, std::chrono::system_clock::time_point now) {
  const config::Deployment& deployment = config::CurrentDeployment();
  config::StorageData storage;
  config::ReadStorage([&](const config::StorageData& data) { storage = data; });
  const std::vector<std::string> secrets = KnownSecrets(storage, deployment, config::StorageCipher());

  std::vector<ZipMember> members;
  DiagnosticsReport report = takeReport(sources);
  members.push_back({"diagnostics.txt", std::move(report.text)});
  members.push_back({"diagnostics.json", std::move(report.json)});
  config::LogFiles logs = config::LogFilesTail(kBundleLogBytes);
  members.push_back({"logs/logs", std::move(logs.current)});
  if (!logs.previous.empty()) members.push_back({"logs/logs.1", std::move(logs.previous)});
  members.push_back({"storage.json", RedactedStorageJson(storage, config::StorageLoadFailure())});
  members.push_back({"deployment.json", SafeDeploymentJson(deployment)});
  members.push_back({"certificates.txt", CertificatesText(deployment, now)});
  members.push_back({"versions.txt", VersionsText(storage, deployment)});
  members.push_back({"service.txt", ServiceText(serviceName())});
  // The copied texts may hold what the agent never writes on purpose.
  const SecretScrubber scrubber(secrets);
  // Scrubbing runs only after every member exists, so each copied text is checked against the full
  // secret list.
  for (ZipMember& member : members) ScrubBundleMember(member, scrubber);
  // The README is added after scrubbing, so it is not scrubbed itself. Going first, it is the
  // archive's first entry, and its list reflects the final member set.
  members.insert(members.begin(), {"README.txt", readme(now, platform::HostName(), members)});
  return members;
}

// The archive's entries are dated `now`, and ZipArchive is handed kBundleArchiveBytes as the
// archive's size cap; its error is passed back unchanged.
Result<std::string> MakeSupportBundle(const BundleSources& sources, std::chrono::system_clock::time_point now) {
  const std::vector<ZipMember> members = SupportBundleMembers(sources, now);
  return ZipArchive(members, std::chrono::system_clock::to_time_t(now), kBundleArchiveBytes);
}

}  // namespace varlo::console
