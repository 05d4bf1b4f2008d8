#pragma once
// The stand-in service manager's registry: one folder per service under the
// registry root, holding the registration ("config.json"), the status kept by
// the service's supervisor ("state.json"), the supervisor's lock and control
// socket, the service's output and, once deleted while running, a marker.
//
// Client operations that change the registry hold the registry lock (a lock
// file in the root). A supervisor holds its service's lock for its whole
// life, so a free lock means that no supervisor runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/service_manager.hpp"

namespace varlo::platform::standin {

// Messages worded like the Windows service control manager's.
inline constexpr const char* kAccessDenied = "Access is denied";
inline constexpr const char* kNotInstalled = "The specified service does not exist as an installed service";
inline constexpr const char* kAlreadyExists = "The specified service already exists";
inline constexpr const char* kNotActive = "The service has not been started";
inline constexpr const char* kAlreadyRunning = "An instance of the service is already running";
inline constexpr const char* kMarkedForDelete = "The specified service has been marked for deletion";
inline constexpr const char* kCannotAcceptControl = "The service cannot accept control messages at this time";
inline constexpr const char* kNoController = "The service process could not connect to the service controller";
inline constexpr const char* kInvalidName = "The name is invalid";
inline constexpr const char* kInvalidParameter = "The parameter is incorrect";
inline constexpr const char* kRequestTimeout =
    "The service did not respond to the start or control request in a timely fashion";

// Exit code recorded for a service process that ended abnormally.
inline constexpr std::uint32_t kProcessAborted = 1067;

inline constexpr const char* kRegistryEnv = "SERVICE_MANAGER_DIR";
inline constexpr const char* kDefaultRegistryRoot = "/var/lib/varlo-service-manager";
// Set for a service process: the number of its channel to the supervisor.
inline constexpr const char* kChannelEnv = "SERVICE_MANAGER_CHANNEL";

// SERVICE_MANAGER_DIR when set and not empty, the system folder otherwise.
std::filesystem::path RegistryRoot();

// A service name usable as a folder name: 1 to 256 characters, no slash or
// backslash, no control character, not "." or "..", not starting with ".".
bool IsValidServiceName(const std::string& name);

struct ServicePaths {
  std::filesystem::path dir;
  std::filesystem::path config() const { return dir / "config.json"; }
  std::filesystem::path state() const { return dir / "state.json"; }
  std::filesystem::path lock() const { return dir / "supervisor.lock"; }
  std::filesystem::path socket() const { return dir / "control.sock"; }
  std::filesystem::path output() const { return dir / "output.log"; }
  // The output file's previous part, kept when it rolls over.
  std::filesystem::path previousOutput() const { return dir / "output.log.1"; }
  std::filesystem::path deleteMarker() const { return dir / "delete-pending"; }
};
ServicePaths PathsOf(const std::filesystem::path& root, const std::string& name);

struct Registration {
  std::string id;  // unique per creation; a handle names the registration it opened
  ServiceConfig config;
  FailureActions failureActions;
};
[[nodiscard]] Result<Registration> ReadRegistration(const ServicePaths& paths);
[[nodiscard]] Status WriteRegistration(const ServicePaths& paths, const Registration& registration);
std::string NewRegistrationId();

// What the supervisor keeps about its service.
struct SupervisorState {
  StatusReport status;               // the last status, processId set while it runs
  bool restartPending = false;       // a recovery restart is scheduled
  std::uint64_t reports = 0;         // status reports received from the service
  std::vector<StatusReport> recentReports;  // the latest reports, oldest first
  std::uint32_t failureCount = 0;
  std::int64_t lastFailureUnix = 0;
  std::uint32_t supervisorPid = 0;
  std::string lastExit;              // how the last process ended, e.g. "exit status 1"
};
inline constexpr std::size_t kRecentReports = 16;
// A missing file reads as a stopped service.
[[nodiscard]] Result<SupervisorState> ReadState(const ServicePaths& paths);
[[nodiscard]] Status WriteState(const ServicePaths& paths, const SupervisorState& state);

// An exclusive advisory lock on a file, released when the object goes away.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits at most `patience` for the lock (zero: one attempt).
  [[nodiscard]] static Result<FileLock> Acquire(const std::filesystem::path& file,
                                                std::chrono::milliseconds patience);
  bool held() const { return fd_ >= 0; }
  void Release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True while a supervisor holds the service's lock.
bool SupervisorRunning(const ServicePaths& paths);

// Text of an errno value, access errors worded like the service manager's.
std::string SystemErrorText(int error);

}  // namespace varlo::platform::standin
