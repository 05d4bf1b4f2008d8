#pragma once
// The service manager as the agent uses it: connect, create a service with its
// description and recovery actions, open, start, send controls, query, delete.
// Every object owns its handle and closes it when it goes out of scope.
//
// On Windows this is the service control manager. Elsewhere a stand-in with
// the same semantics keeps services registered in a folder (the environment
// variable SERVICE_MANAGER_DIR, a system folder by default) and runs each
// started service under a supervisor process of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::platform {

// The states a service passes through; the values are the Win32 ones.
enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// Controls a service accepts (bit set) and control codes; the Win32 values.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPauseContinue = 0x2;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
// Codes from 128 to 255 belong to the service itself and are always delivered.
inline constexpr std::uint32_t kFirstUserControl = 128;
inline constexpr std::uint32_t kLastUserControl = 255;

// Win32 exit code meaning "see the service-specific exit code".
inline constexpr std::uint32_t kServiceSpecificError = 1066;

// A status as a service reports it and as the manager answers a query.
struct StatusReport {
  ServiceState state = ServiceState::Stopped;
  std::uint32_t accepts = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t processId = 0;  // filled in by queries; 0 when not running

  bool operator==(const StatusReport&) const = default;
};

enum class StartType { Automatic, Manual, Disabled };

// What a service is created with. It always runs in a process of its own,
// as LocalSystem (the account of the caller for the stand-in), with normal
// error control and no group or dependencies; it is started with no
// arguments.
struct ServiceConfig {
  std::string displayName;
  std::string description;
  std::filesystem::path binaryPath;
  StartType startType = StartType::Automatic;
};

// Recovery: after the n-th failure in a row restart after restartDelays[n-1]
// (the last delay repeats); the count goes back to zero after resetPeriod
// without a failure. A failure is a service process that ends abnormally or
// with a non-zero exit code (on Windows: that ends without reporting itself
// stopped, or reports itself stopped with a non-zero exit code).
struct FailureActions {
  std::vector<std::chrono::milliseconds> restartDelays;
  std::chrono::seconds resetPeriod{0};

  bool operator==(const FailureActions&) const = default;
};

class Service {
 public:
  struct Impl;
  explicit Service(std::unique_ptr<Impl> impl);
  Service(Service&&) noexcept;
  Service& operator=(Service&&) noexcept;
  ~Service();

  [[nodiscard]] Status SetFailureActions(const FailureActions& actions);
  // Starts the service with no arguments; it may still be start-pending when
  // this returns.
  [[nodiscard]] Status Start();
  // Sends a control code; answers the service's status at that moment. Fails
  // when the service is not running or does not accept the control now.
  [[nodiscard]] Result<StatusReport> Control(std::uint32_t control);
  [[nodiscard]] Result<StatusReport> Query();
  // Marks the service for deletion; it is removed once it has stopped.
  [[nodiscard]] Status Delete();
  [[nodiscard]] Result<ServiceConfig> QueryConfig();
  [[nodiscard]] Result<FailureActions> QueryFailureActions();

 private:
  std::unique_ptr<Impl> impl_;
};

class ServiceManager {
 public:
  struct Impl;
  explicit ServiceManager(std::unique_ptr<Impl> impl);
  ServiceManager(ServiceManager&&) noexcept;
  ServiceManager& operator=(ServiceManager&&) noexcept;
  ~ServiceManager();

  // Fails when no service of that name is installed.
  [[nodiscard]] Result<Service> Open(const std::string& name);
  // Creates the service and sets its description; when the description
  // cannot be set the new service is deleted again and creation fails.
  [[nodiscard]] Result<Service> Create(const std::string& name, const ServiceConfig& config);

 private:
  std::unique_ptr<Impl> impl_;
};

// Connects to the local service manager with full access; fails for a caller
// without administrator rights.
[[nodiscard]] Result<ServiceManager> ConnectServiceManager();

}  // namespace varlo::platform
