/*
 * Runs diagnostic checks and reports each as Row values holding a section, a name, an outcome,
 * what was found and a hint. The checks cover the deployment settings and the files they name, the
 * update server and the clock, the storage file and its folder, the log files and free disk space,
 * the service, and one instance's SQL server. Problems become Fail or Warn rows with a hint rather
 * than errors returned, so a caller always has rows to show. Network checks share a deadline, and
 * each step takes only what is left of it. A process-wide set keeps database checks of the same
 * instance from piling up.
 */
#include "agent/diagnostics/checks.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <random>
#include <system_error>

#include "agent/service/service_control.hpp"
#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/local_sql_connection.hpp"
#include "agent/update/update.hpp"
#include "agent/update/update_http.hpp"
#include "agent/version.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "platform/disk_space.hpp"
#include "platform/service_manager.hpp"

namespace varlo::diagnostics {

namespace {

using platform::ProbeClock;

// Clamped at zero, so a passed deadline gives 0 and never a negative time. Callers raise it to at
// least 1 ms before passing it on as a limit.
std::chrono::milliseconds left(ProbeClock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now()));
}

// Opens the file and tries to read one byte. An empty file counts as readable: the read fails
// there, but eof() is then set.
bool readable(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char c;
  return in.good() && (in.read(&c, 1) || in.eof());
}

std::string fileName(const std::filesystem::path& file) { return file.filename().string(); }

// Files a deployment names, with whether each must be there.
struct NamedFile {
  // The deployment setting's name, shown in the message when its file cannot be read.
  const char* key;
  std::filesystem::path path;
};

// Receives the version text and the server's "Date" header.
class VersionReceiver : public agent::HttpTextReceiver {
 public:
  VersionReceiver() : HttpTextReceiver(4096) {}
  // Matches "date:" case-insensitively at the start of the line. A line no longer than that is
  // ignored, so a header with no value never sets date. The value is kept with its blanks
  // (CheckUpdateServer trims it), and a later Date header replaces an earlier one.
  void OnHeader(std::string_view line) override {
    constexpr std::string_view name = "date:";
    if (line.size() <= name.size()) return;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return;
    }
    date = std::string(line.substr(name.size()));
  }
  std::string date;
};

// Each character is cast to unsigned char before isspace, since passing a negative char is
// undefined.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Integer division truncates: 119 gives "119 s", 150 gives "2 min", 7199 gives "119 min", 7200
// gives "2 h", 172800 gives "2 days".
std::string durationText(std::chrono::seconds s) {
  const long long n = s.count();
  if (n < 120) return std::to_string(n) + " s";
  if (n < 7200) return std::to_string(n / 60) + " min";
  if (n < 172800) return std::to_string(n / 3600) + " h";
  return std::to_string(n / 86400) + " days";
}

// Maps an instance's type code to the label shown in the row's name; any other code shows as
// "unknown type".
const char* typeLabel(const std::string& type) {
  if (type == "pohoda_sk") return "POHODA SK";
  if (type == "pohoda_cz") return "POHODA CZ";
  if (type == "pamica") return "PAMICA";
  if (type == "demo") return "DEMO";
  return "unknown type";
}

// 1 gives "1 instance", 0 or 2 gives "0 instances" or "2 instances".
std::string counted(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

// Below 1024 the exact count is shown. Otherwise the value is divided by 1024 until it is under
// 1024 or reaches TB: 1536 gives "1.5 KB", and five binary gigabytes give "5.0 GB". Sizes past TB
// stay in TB.
std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// Gives a single Fail row when no file was loaded or the file does not load. Otherwise it gives
// two rows: the settings in short, then the files those settings name.
std::vector<Row> CheckDeployment(const std::filesystem::path& deploymentFile) {
  const char* section = "Deployment";
  if (deploymentFile.empty()) {
    return {Row{section, "Deployment settings", Outcome::Fail, "no deployment file was loaded",
                "Put deployment.json beside the agent's executable.", 0}};
  }
  auto deployment = config::LoadDeployment(deploymentFile);
  if (!deployment) {
    return {Row{section, "Deployment settings", Outcome::Fail, deployment.error().message,
                "Correct deployment.json (every setting, and the files it names, must be there); the agent reads it "
                "at start.",
                0}};
  }
  std::vector<Row> rows;
  std::string hosts;
  // Joins the messaging hosts with ", ", for example "a, b"; a single host shows alone.
  for (const auto& host : deployment->natsHosts) hosts += (hosts.empty() ? "" : ", ") + host;
  rows.push_back(Row{section, "Deployment settings", Outcome::Ok,
                     deploymentFile.string() + ": complete; messaging " + hosts + ", updates " +
                         deployment->updateHost + "; time limit of the central server's SQL statements " +
                         agent::SqlTimeLimitText(std::chrono::seconds(deployment->sqlTimeLimitSeconds)),
                     "", 0});

  const std::vector<NamedFile> files{{"tls_client_identity_file", deployment->tlsClientIdentityFile},
                                     {"tls_ca_file", deployment->tlsCaFile},
                                     {"update_signing_public_key_file", deployment->updateSigningPublicKeyFile},
                                     {"update_ca_file", deployment->updateCaFile}};
  std::string fine, missing;
  for (const auto& file : files) {
    // A setting left empty names no file, so it appears neither as readable nor as missing.
    if (file.path.empty()) continue;
    if (readable(file.path)) {
      fine += (fine.empty() ? "" : ", ") + fileName(file.path);
    } else {
      missing += (missing.empty() ? "" : ", ") + std::string(file.key) + " (" + file.path.string() + ")";
    }
  }
  Row named{section, "Files named by the settings", Outcome::Ok, fine + " readable", "", 0};
  // An unreadable file makes the row a Fail and takes precedence over the Warn for an absent
  // signing key.
  if (!missing.empty()) {
    named.outcome = Outcome::Fail;
    named.found = "cannot be read: " + missing + (fine.empty() ? "" : "; readable: " + fine);
    named.hint = "Restore the files next to deployment.json, readable by the agent's account.";
  } else if (deployment->updateSigningPublicKeyFile.empty()) {
    named.outcome = Outcome::Warn;
    named.found += "; no \"update_signing_public_key_file\"";
    named.hint = "Without the update signing key no update is ever installed.";
  }
  rows.push_back(std::move(named));
  return rows;
}

// skew is server minus local, so a positive skew means this machine is behind. Within 2 s the
// clocks count as agreeing. From 3 s up the difference is written out, for example a server 90 s
// ahead gives "90 s behind". It becomes a Warn only past kClockSkewLimit.
Row ClockRow(std::chrono::system_clock::time_point server, std::chrono::system_clock::time_point local) {
  const auto skew = std::chrono::duration_cast<std::chrono::seconds>(server - local);
  const auto size = std::chrono::abs(skew);
  const std::string direction = skew.count() >= 0 ? "behind" : "ahead of";
  Row row{"Update server", "Clock", Outcome::Ok, "", "", 0};
  if (size <= std::chrono::seconds(2)) {
    row.found = "this machine's clock agrees with the update server's";
  } else {
    row.found = "this machine's clock is " + durationText(size) + " " + direction + " the update server's";
  }
  if (size > kClockSkewLimit) {
    row.outcome = Outcome::Warn;
    row.hint = "Set the clock right (Windows Time service): certificates are judged by it.";
  }
  return row;
}

// Fetches the version file and reads the server's clock from the same reply. The connect, stall
// and total timeouts all get the time left before the deadline, at least 1 ms, so the request
// cannot outlast the check.
Row CheckUpdateServer(const std::string& baseUrl, const std::filesystem::path& caFile,
                      ProbeClock::time_point deadline) {
  Row row{"Update server", baseUrl + agent::kVersionPath, Outcome::Ok, "", "", 0};
  agent::HttpOptions options;
  options.caFile = caFile;
  options.totalTimeout = std::max(std::chrono::milliseconds(1), left(deadline));
  options.connectTimeout = options.totalTimeout;
  options.stallTimeout = options.totalTimeout;
  VersionReceiver receiver;
  auto got = agent::httpGet(baseUrl + agent::kVersionPath, options, receiver);
  // A request that did not succeed is a Fail, and the version and clock are then not looked at.
  if (!got) {
    row.outcome = Outcome::Fail;
    row.found = got.error().error.message;
    row.hint = "Check \"update_host\" in deployment.json, that the update server answers over HTTPS from this "
               "machine, and \"update_ca_file\" when it uses a private CA.";
    return row;
  }
  const std::string version = trimmed(receiver.text());
  // The version recorded in storage, or "none" when none is recorded.
  const auto recorded = config::StorageSnapshot().Version;
  row.found = "offers version " + (version.empty() ? std::string("(empty)") : version) + "; this build " +
              std::string(agent::BuildVersion()) + ", recorded " + recorded.value_or("none");
  if (version.empty()) {
    row.outcome = Outcome::Warn;
    row.hint = "The update server's version file is empty.";
  }
  // Without a Date header the clock is not judged at all.
  if (!receiver.date.empty()) {
    const std::string date = trimmed(receiver.date);
    const time_t server = curl_getdate(date.c_str(), nullptr);
    // curl_getdate returns -1 for a date it cannot parse; the clock part is then left out rather
    // than reported wrong.
    if (server >= 0) {
      const Row clock = ClockRow(std::chrono::system_clock::from_time_t(server), std::chrono::system_clock::now());
      row.found += "; " + clock.found;
      // A clock problem lowers the row's outcome and adds its hint after any hint already there,
      // such as the one for an empty version file.
      if (clock.outcome != Outcome::Ok) {
        row.outcome = Worse(row.outcome, clock.outcome);
        row.hint += (row.hint.empty() ? "" : " ") + clock.hint;
      }
    }
  }
  return row;
}

// Reports on the storage file, the folder's writability and any unreadable files kept aside.
// Counts come from ReadStorage first, because the load failure checked next reflects that read.
std::vector<Row> CheckStorage(const std::filesystem::path& dataFile) {
  const char* section = "Storage";
  std::vector<Row> rows;
  std::size_t instances = 0, identifiers = 0;
  // Reads the file again when it changed since it was last loaded.
  config::ReadStorage([&](const config::StorageData& data) {
    instances = data.Instances.size();
    identifiers = data.Identifiers.size();
  });
  std::error_code ec;
  const bool exists = std::filesystem::exists(dataFile, ec);
  const std::string failure = config::StorageLoadFailure();
  // A load failure takes precedence over the file's presence, so a file that exists but cannot be
  // loaded is a Fail.
  if (!failure.empty()) {
    rows.push_back(Row{section, "Storage file", Outcome::Fail, dataFile.string() + " cannot be loaded: " + failure,
                       "The next change in the console keeps this file aside and starts a new one; restore it from "
                       "a backup, or enter the instances again.",
                       0});
  } else if (!exists) {
    rows.push_back(Row{section, "Storage file", Outcome::Ok,
                       dataFile.string() + " does not exist yet: it is written with the first instance", "", 0});
  } else {
    // A size that cannot be read is shown as 0 B.
    const auto size = std::filesystem::file_size(dataFile, ec);
    rows.push_back(Row{section, "Storage file", Outcome::Ok,
                       dataFile.string() + " loaded (" + SizeText(ec ? 0 : size) + "): " +
                           counted(instances, "instance") + ", " + counted(identifiers, "company identifier"),
                       "", 0});
  }

  // Writable: a file of our own beside it, made and removed again.
  const auto folder = dataFile.parent_path();
  std::random_device random;
  // A random suffix keeps the probe from clashing with a file already in the folder or with a
  // probe from a concurrent check.
  const auto probe = folder / (".diagnostics-write-test-" + std::to_string(random()));
  std::string writeError;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out || !(out << "x") || !out.flush()) writeError = "cannot create a file in " + folder.string();
  }
  // The probe is removed even when writing it failed. A removal error is reported only when the
  // write succeeded, so the write error, being the cause, is the one shown.
  std::filesystem::remove(probe, ec);
  if (writeError.empty() && ec) writeError = "cannot remove a file in " + folder.string() + ": " + ec.message();
  rows.push_back(writeError.empty()
                     ? Row{section, "Storage folder writable", Outcome::Ok,
                           folder.string() + ": a file can be created and removed", "", 0}
                     : Row{section, "Storage folder writable", Outcome::Fail, writeError,
                           "Give the agent's account (LocalSystem for the service) write access to its folder; "
                           "without it no change is saved.",
                           0});

  std::vector<std::string> aside;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Files named "<storage file name>.unreadable-..." are the ones kept aside; sorting keeps the
    // list in the same order from run to run.
    if (name.rfind(fileName(dataFile) + ".unreadable-", 0) == 0) aside.push_back(name);
  }
  std::sort(aside.begin(), aside.end());
  if (aside.empty()) {
    rows.push_back(Row{section, "Unreadable files kept aside", Outcome::Ok, "none", "", 0});
  } else {
    std::string names;
    for (const auto& name : aside) names += (names.empty() ? "" : ", ") + name;
    rows.push_back(Row{section, "Unreadable files kept aside", Outcome::Warn,
                       std::to_string(aside.size()) + " in " + folder.string() + ": " + names,
                       "A storage file that could not be read was kept aside and a new one started: compare it "
                       "with the instances shown, then remove it.",
                       0});
  }
  return rows;
}

// Each log file shows its size, or "absent" when no size can be read. Free space that cannot be
// measured is a Warn, not a Fail.
std::vector<Row> CheckLogsAndDisk(const std::filesystem::path& logsFile, const std::filesystem::path& previousLogsFile,
                                  const std::filesystem::path& folder, std::uint64_t lowDiskBytes) {
  std::vector<Row> rows;
  std::string sizes;
  for (const auto& file : {logsFile, previousLogsFile}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    sizes += (sizes.empty() ? "" : ", ") + fileName(file) + " " + (ec ? std::string("absent") : SizeText(size));
  }
  rows.push_back(Row{"Disk", "Log files", Outcome::Ok, sizes, "", 0});

  auto space = platform::DiskSpaceOf(folder);
  if (!space) {
    rows.push_back(Row{"Disk", "Free space", Outcome::Warn, space.error().message, "", 0});
  } else if (space->available < lowDiskBytes) {
    rows.push_back(Row{"Disk", "Free space", Outcome::Warn,
                       SizeText(space->available) + " free of " + SizeText(space->total) + " in " + folder.string(),
                       "Free space on this volume: below " + SizeText(lowDiskBytes) +
                           " updates and the log may fail to be written.",
                       0});
  } else {
    rows.push_back(Row{"Disk", "Free space", Outcome::Ok,
                       SizeText(space->available) + " free of " + SizeText(space->total) + " in " + folder.string(),
                       "", 0});
  }
  return rows;
}

// The steps run in order, and any step that gets no answer ends the row: connect to the service
// manager, open the service, read its start type, then its state. A Manual start is a Warn and
// Disabled a Fail. A start type that cannot be read is only noted.
Row CheckService(const std::string& serviceName) {
  Row row{"Service", serviceName, Outcome::Ok, "", "", 0};
  auto manager = platform::ConnectServiceManager();
  if (!manager) {
    row.outcome = Outcome::Fail;
    row.found = "cannot ask the service manager: " + manager.error().message;
    row.hint = "Open the console as an administrator.";
    return row;
  }
  auto service = manager->Open(serviceName);
  if (!service) {
    row.outcome = Outcome::Fail;
    row.found = "not registered";
    row.hint = "Install the service from the Service Health panel, or run \"agent install\" as an administrator.";
    return row;
  }
  row.found = "registered";
  if (auto config = service->QueryConfig(); config) {
    switch (config->startType) {
      case platform::StartType::Automatic:
        row.found += ", starts automatically";
        break;
      case platform::StartType::Manual:
        row.found += ", starts by hand";
        row.outcome = Outcome::Warn;
        row.hint = "Set the service to start automatically, or reinstall it, so that it runs after a restart of "
                   "the machine.";
        break;
      case platform::StartType::Disabled:
        row.found += ", disabled";
        row.outcome = Outcome::Fail;
        row.hint = "The service is disabled: set it to start automatically, or reinstall it.";
        break;
    }
  } else {
    row.found += ", start type unknown (" + config.error().message + ")";
  }
  auto status = service->Query();
  if (!status) {
    row.outcome = Outcome::Fail;
    row.found += ", state unknown: " + status.error().message;
    return row;
  }
  const std::string state = agent::ServiceStateWord(status->state);
  row.found += ", " + state;
  if (status->processId != 0) row.found += " (process " + std::to_string(status->processId) + ")";
  // A service that is not running is a Fail. A hint already set for its start type is kept, since
  // it names the cause.
  if (status->state != platform::ServiceState::Running) {
    row.outcome = Outcome::Fail;
    if (row.hint.empty()) row.hint = "Start the service from the Service Health panel.";
  }
  return row;
}

namespace {

// The instances whose database part of the check runs now. A check whose
// statement outlived its deadline (a server that does not even answer the
// cancel) still holds its thread and its session; the next check of the
// same instance does not add another.
struct DatabaseChecks {
  // Guards running, which the check of every instance shares.
  std::mutex mu;
  std::set<std::string> running;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
DatabaseChecks& databaseChecks() {
  static DatabaseChecks checks;
  return checks;
}

// Claims an instance's place for as long as it lives. When the instance is already in the set,
// taken_ stays false, and the destructor then leaves the other check's entry alone.
class DatabaseCheckSlot {
 public:
  explicit DatabaseCheckSlot(const std::string& partyID) : partyID_(partyID) {
    auto& checks = databaseChecks();
    std::lock_guard lock(checks.mu);
    taken_ = checks.running.insert(partyID_).second;
  }
  ~DatabaseCheckSlot() {
    if (!taken_) return;
    auto& checks = databaseChecks();
    std::lock_guard lock(checks.mu);
    checks.running.erase(partyID_);
  }
  bool taken() const { return taken_; }

 private:
  std::string partyID_;
  bool taken_ = false;
};

}  // namespace

// Builds one row in three parts: the SQL server's TCP port, the login with the system database and
// company list, and the instance's state in this process. Each part adds to found, joined by "; ".
// Each call to fail makes the row a Fail and replaces the hint, so the last failure's hint is the
// one shown.
Row CheckInstance(const config::TInstance& instance, const std::optional<InstanceRuntime>& runtime,
                  ProbeClock::time_point deadline) {
  const bool enabled = instance.Status == "running";
  Row row{"Instance", instance.PartyID + " (" + typeLabel(instance.Type) + ", " + (enabled ? "enabled" : "disabled") +
                          ")",
          Outcome::Ok, "", "", 0};
  const std::string server = instance.MssqlHost + ":" + std::to_string(instance.MssqlPort);
  std::vector<std::string> found;
  const auto fail = [&](std::string what, std::string hint) {
    row.outcome = Outcome::Fail;
    found.push_back(std::move(what));
    row.hint = std::move(hint);
  };

  // Reachable: a TCP connection to the SQL server's port.
  bool reachable = false;
  const auto start = ProbeClock::now();
  auto addresses = platform::ResolveHost(instance.MssqlHost, deadline);
  if (!addresses) {
    fail("SQL server " + server + " not found: " + addresses.error().message,
         "Check the instance's server host in its settings.");
  } else {
    platform::ConnectError last;
    // The addresses are tried in turn until one connects. Only the last failure is kept for the
    // message, and the time shown is counted from before the name was resolved.
    for (const auto& address : *addresses) {
      auto connection = platform::TcpConnection::Connect(address, static_cast<int>(instance.MssqlPort), deadline);
      if (connection) {
        reachable = true;
        break;
      }
      last = connection.error();
    }
    if (reachable) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ProbeClock::now() - start).count();
      found.push_back("SQL server " + server + " reachable (" + std::to_string(ms) + " ms)");
    } else {
      const char* why = last.kind == platform::ConnectFailure::Refused    ? "connection refused"
                        : last.kind == platform::ConnectFailure::TimedOut ? "no answer in time"
                        : last.kind == platform::ConnectFailure::Unreachable ? "host unreachable"
                                                                             : "cannot connect";
      std::string lower;
      for (const char c : last.message) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The error's own message is added only when it says more than the phrase: "connection
      // refused" is not repeated as "Connection refused".
      const std::string detail = lower == why ? "" : " (" + last.message + ")";
      fail("SQL server " + server + " not reachable: " + why + detail,
           "Start SQL Server (and its TCP/IP protocol) on that machine, check the port in the instance's settings "
           "and that a firewall lets TCP " + std::to_string(instance.MssqlPort) + " through.");
    }
  }

  // Login, system database and companies.
  DatabaseCheckSlot slot(instance.PartyID);
  // The slot is claimed even when the server is unreachable, but only a reachable server needs it.
  // If another check still holds it, this one does not open a second session.
  if (reachable && !slot.taken()) {
    fail("an earlier check of this instance is still waiting on its database",
         "The database does not answer, not even to a cancel: check the SQL Server (its activity monitor shows "
         "what blocks it).");
  } else if (reachable) {
    // Whole seconds left, at least 1; a deadline 800 ms away gives 0 and so 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left(deadline)).count();
    // Its statements are cancelled at the check's deadline (and at a stop),
    // so that the check ends and leaves no session behind at the server.
    auto sql = agent::CreateLocalSqlConnection(
        instance, std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(left(deadline))),
        static_cast<int>(std::max<long long>(1, seconds)));
    if (!sql) {
      const std::string& message = sql.error().message;
      // The kind of login failure is told apart by the server's message text; any other message
      // gets the general hint.
      if (contains(message, "Login failed")) {
        fail("login as " + instance.MssqlUser + " refused: " + message,
             "Correct the user and password in the instance's settings (\"Test\" in the editor checks them).");
      } else if (contains(message, "Cannot open database")) {
        fail("login accepted, but the system database " + instance.MssqlPrefix + "_sys cannot be opened: " + message,
             "Check the database prefix in the instance's settings and that the login may use that database.");
      } else {
        fail("cannot log in: " + message, "Check the instance's settings with \"Test\" in the editor.");
      }
    } else {
      // What is left of the check's time after the login.
      (*sql)->get().SetTimeLimit(
          std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(left(deadline))));
      found.push_back("login as " + instance.MssqlUser + " accepted");
      found.push_back("system database " + (**sql)->dbSys() + " present");
      auto companies = agent::CompaniesList(***sql, instance.Type);
      if (companies) {
        // One entry per company and accounting year, each a database of its own.
        found.push_back(counted(companies->size(), "company database"));
      } else {
        // A failed company list only warns, since the login and system database already answered.
        row.outcome = Worse(row.outcome, Outcome::Warn);
        found.push_back("the company list failed: " + companies.error().message);
        if (row.hint.empty()) row.hint = "The system database does not hold the accounting software's tables.";
      }
    }
  }

  // Its presence in this process.
  if (runtime) {
    if (runtime->online) {
      found.push_back("online in this process");
    } else {
      found.push_back("offline in this process");
      // Only an enabled instance that is offline is a Warn; a disabled one is expected to be
      // offline. An earlier hint, such as a Fail's, is kept.
      if (enabled) {
        row.outcome = Worse(row.outcome, Outcome::Warn);
        if (row.hint.empty()) {
          row.hint = "The instance is enabled but not online: restart the service, and see the log for why it did "
                     "not connect.";
        }
      }
    }
    if (!runtime->lastError.empty()) found.push_back("last error: " + runtime->lastError);
  }
  for (const auto& part : found) row.found += (row.found.empty() ? "" : "; ") + part;
  return row;
}

}  // namespace varlo::diagnostics
