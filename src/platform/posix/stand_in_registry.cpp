/*
 * Reads and writes each service's registry files as indented JSON, and provides the lock, name and
 * error-text helpers around them. ReadRegistration and ReadState parse config.json and state.json
 * through readJson, turning a missing key or wrong type into a failed Result that names the file
 * rather than letting the exception escape. WriteRegistration and WriteState build the same keys
 * and hand the text to ReplaceFileContents. FileLock wraps flock on an open descriptor, and
 * SupervisorRunning probes that same lock without keeping it.
 */
#include "platform/posix/stand_in_registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "platform/files.hpp"

namespace varlo::platform::standin {

namespace {

using nlohmann::json;

// Maps a start type to the text stored under start_type; a value outside the three enumerators
// falls through the switch to "auto".
const char* startTypeText(StartType type) {
  switch (type) {
    case StartType::Automatic:
      return "auto";
    case StartType::Manual:
      return "demand";
    case StartType::Disabled:
      return "disabled";
  }
  return "auto";
}

// Inverse of startTypeText, except that any unrecognized text reads as Automatic instead of
// failing.
StartType startTypeFrom(const std::string& text) {
  if (text == "demand") return StartType::Manual;
  if (text == "disabled") return StartType::Disabled;
  return StartType::Automatic;
}

// The state is stored as its number; statusFrom reads back exactly these keys, so renaming one
// here needs the same change there.
json statusJson(const StatusReport& s) {
  return json{{"state", static_cast<std::uint32_t>(s.state)},
              {"accepts", s.accepts},
              {"check_point", s.checkPoint},
              {"wait_hint", s.waitHint},
              {"win32_exit_code", s.win32ExitCode},
              {"service_specific_exit_code", s.serviceSpecificExitCode},
              {"pid", s.processId}};
}

// Throws on a missing key or a non-number; the callers catch it and return a failed Result.
StatusReport statusFrom(const json& j) {
  StatusReport s;
  s.state = static_cast<ServiceState>(j.at("state").get<std::uint32_t>());
  s.accepts = j.at("accepts").get<std::uint32_t>();
  s.checkPoint = j.at("check_point").get<std::uint32_t>();
  s.waitHint = j.at("wait_hint").get<std::uint32_t>();
  s.win32ExitCode = j.at("win32_exit_code").get<std::uint32_t>();
  s.serviceSpecificExitCode = j.at("service_specific_exit_code").get<std::uint32_t>();
  s.processId = j.at("pid").get<std::uint32_t>();
  return s;
}

// Reads the whole file before parsing; an open failure reports the errno text through
// SystemErrorText, while a parse error is prefixed with the file's name.
Result<json> readJson(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(SystemErrorText(errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  try {
    return json::parse(buffer.str());
  } catch (const std::exception& e) {
    return Fail(file.filename().string() + ": " + e.what());
  }
}

}  // namespace

std::filesystem::path RegistryRoot() {
  const char* dir = std::getenv(kRegistryEnv);
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  return std::filesystem::path(kDefaultRegistryRoot);
}

bool IsValidServiceName(const std::string& name) {
  // The leading-dot rule also excludes "." and "..", and with both slash kinds refused below, a
  // valid name always names one folder directly under the root.
  if (name.empty() || name.size() > 256 || name.front() == '.') return false;
  for (unsigned char c : name) {
    // Bytes are compared as unsigned, so bytes above 0x7f pass; only control bytes, DEL and the
    // two slashes are refused.
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

// The name is joined as given, without being checked.
ServicePaths PathsOf(const std::filesystem::path& root, const std::string& name) { return ServicePaths{root / name}; }

Result<Registration> ReadRegistration(const ServicePaths& paths) {
  auto j = readJson(paths.config());
  if (!j) return std::unexpected(j.error());
  try {
    Registration r;
    r.id = j->at("id").get<std::string>();
    r.config.displayName = j->at("display_name").get<std::string>();
    r.config.description = j->at("description").get<std::string>();
    r.config.binaryPath = j->at("binary_path").get<std::string>();
    r.config.startType = startTypeFrom(j->at("start_type").get<std::string>());
    const auto& fa = j->at("failure_actions");
    // One delay per recovery step, stored as integer milliseconds in order.
    for (const auto& d : fa.at("restart_delays_ms")) r.failureActions.restartDelays.emplace_back(d.get<std::int64_t>());
    r.failureActions.resetPeriod = std::chrono::seconds(fa.at("reset_period_seconds").get<std::int64_t>());
    return r;
  } catch (const std::exception& e) {
    // Any at or get failure in the block above comes back as one failed Result naming config.json.
    return Fail("config.json: " + std::string(e.what()));
  }
}

Status WriteRegistration(const ServicePaths& paths, const Registration& r) {
  json delays = json::array();
  for (auto d : r.failureActions.restartDelays) delays.push_back(d.count());
  // service_type and error_control are written as fixed values; ReadRegistration never reads them
  // back.
  json j{{"id", r.id},
         {"display_name", r.config.displayName},
         {"description", r.config.description},
         {"binary_path", r.config.binaryPath.string()},
         {"start_type", startTypeText(r.config.startType)},
         {"service_type", "own_process"},
         {"error_control", "normal"},
         {"failure_actions",
          {{"restart_delays_ms", delays}, {"reset_period_seconds", r.failureActions.resetPeriod.count()}}}};
  return ReplaceFileContents(paths.config(), j.dump(2) + "\n");
}

std::string NewRegistrationId() {
  std::random_device rd;
  std::ostringstream out;
  // Four draws from random_device written in hex with no padding or separator, so the id's length
  // can vary between creations.
  out << std::hex << rd() << rd() << rd() << rd();
  return out.str();
}

Result<SupervisorState> ReadState(const ServicePaths& paths) {
  std::error_code ec;
  // A missing state.json, or one whose existence cannot be checked, gives a default
  // SupervisorState; only a present but unreadable or malformed file fails.
  if (!std::filesystem::exists(paths.state(), ec)) return SupervisorState{};
  auto j = readJson(paths.state());
  if (!j) return std::unexpected(j.error());
  try {
    SupervisorState s;
    s.status = statusFrom(j->at("status"));
    s.restartPending = j->at("restart_pending").get<bool>();
    s.reports = j->at("reports").get<std::uint64_t>();
    for (const auto& r : j->at("recent_reports")) s.recentReports.push_back(statusFrom(r));
    s.failureCount = j->at("failure_count").get<std::uint32_t>();
    s.lastFailureUnix = j->at("last_failure_unix").get<std::int64_t>();
    s.supervisorPid = j->at("supervisor_pid").get<std::uint32_t>();
    s.lastExit = j->at("last_exit").get<std::string>();
    return s;
  } catch (const std::exception& e) {
    return Fail("state.json: " + std::string(e.what()));
  }
}

Status WriteState(const ServicePaths& paths, const SupervisorState& s) {
  json recent = json::array();
  for (const auto& r : s.recentReports) recent.push_back(statusJson(r));
  json j{{"status", statusJson(s.status)},
         {"restart_pending", s.restartPending},
         {"reports", s.reports},
         {"recent_reports", recent},
         {"failure_count", s.failureCount},
         {"last_failure_unix", s.lastFailureUnix},
         {"supervisor_pid", s.supervisorPid},
         {"last_exit", s.lastExit}};
  return ReplaceFileContents(paths.state(), j.dump(2) + "\n");
}

// Releases any lock this object holds before taking over other's descriptor; other is left at -1
// so its destructor closes nothing.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the only descriptor releases the lock
    fd_ = -1;
  }
}

Result<FileLock> FileLock::Acquire(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  // O_CREAT makes the lock file on first use; the descriptor stays open because the flock lock
  // lives on this open file and is dropped when it closes.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemErrorText(errno));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    // Non-blocking attempts every 10 ms until the deadline; with zero patience the deadline has
    // already passed after the first failed attempt, so exactly one try is made.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    const int err = errno;
    // EINTR is retried like contention; any other error fails at once.
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return Fail(SystemErrorText(err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Fail("lock is held");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SupervisorRunning(const ServicePaths& paths) {
  const int fd = ::open(paths.lock().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never supervised
  // Tries the lock itself: success means nobody held it, and the close below drops it again. Only
  // EWOULDBLOCK counts as held, so any other flock error reads as not running.
  const bool running = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return running;
}

std::string SystemErrorText(int error) {
  // EROFS is reported as access denied too, so a read-only registry gives the same message as
  // missing permission.
  if (error == EACCES || error == EPERM || error == EROFS) return kAccessDenied;
  return std::strerror(error);
}

}  // namespace varlo::platform::standin
