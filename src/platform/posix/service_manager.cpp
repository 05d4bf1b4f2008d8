// The stand-in service manager, client side: every operation works on the
// registry folder, and talks to a service's supervisor where one runs.
#include "platform/service_manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/posix/spawn_detached.hpp"
#include "platform/posix/stand_in_protocol.hpp"
#include "platform/posix/stand_in_registry.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#ifndef VARLO_SERVICE_MANAGER_PROGRAM
#error "VARLO_SERVICE_MANAGER_PROGRAM must name the supervisor program this build makes"
#endif

namespace varlo::platform {

using namespace standin;
namespace fs = std::filesystem;

// Holds the registry root that every handle opened through this manager works in.
struct ServiceManager::Impl {
  fs::path root;
};

// `id` is the registration id seen when the handle was opened or created. registrationOf compares
// it, so a handle to a service that was deleted and then re-created under the same name fails with
// kNotInstalled instead of acting on the new service.
struct Service::Impl {
  fs::path root;
  std::string name;
  std::string id;
  ServicePaths paths;
};

namespace {

constexpr auto kRegistryLockPatience = std::chrono::seconds(30);
// Bounds both AskSupervisor exchanges and the wait in SpawnDetached for a new supervisor's first
// line.
constexpr auto kSupervisorTimeout = std::chrono::seconds(30);
// How long a supervisor that has recorded its service stopped may take to end.
constexpr auto kSupervisorEndPatience = std::chrono::seconds(5);

// The supervisor program: the file beside the running executable when there
// is one (an installed copy), else the one this build made.
Result<fs::path> supervisorProgram() {
  // A copy beside the executable wins over the build path, so an installed program does not depend
  // on the build tree still existing.
  constexpr const char* kFileName = "varlo-service-manager";
  if (auto exe = ExecutablePath()) {
    const auto beside = exe->parent_path() / kFileName;
    // X_OK accepts only a file the caller may execute. A file that is present but not executable
    // falls through to the next candidate.
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  const fs::path built = VARLO_SERVICE_MANAGER_PROGRAM;
  if (::access(built.c_str(), X_OK) == 0) return built;
  return Fail(std::string("service supervisor program not found: ") + kFileName);
}

// Serializes every operation that reads and then changes a registration. It waits up to 30 s for
// another holder, and a failure carries the "service registry" context.
Result<FileLock> lockRegistry(const fs::path& root) {
  auto lock = FileLock::Acquire(root / ".registry.lock", kRegistryLockPatience);
  if (!lock) return Wrap("service registry", lock.error());
  return lock;
}

// A supervisor holds its service's lock file while it runs, so getting that lock within `patience`
// is taken as the sign that it has ended.
bool waitForSupervisorEnd(const ServicePaths& paths, std::chrono::milliseconds patience) {
  auto lock = FileLock::Acquire(paths.lock(), patience);
  return lock.has_value();
}

// A service deleted while it ran is removed once its supervisor has ended.
// Called with the registry lock held.
void reapIfDeleted(const ServicePaths& paths) {
  std::error_code ec;
  if (!fs::exists(paths.deleteMarker(), ec)) return;
  if (SupervisorRunning(paths)) {
    auto state = ReadState(paths);
    // Only a supervisor that has recorded its service Stopped with no restart pending is waited
    // for. In any other case the folder stays until a later Open or Create looks again.
    const bool ending = state && state->status.state == ServiceState::Stopped && !state->restartPending;
    if (!ending || !waitForSupervisorEnd(paths, kSupervisorEndPatience)) return;
  }
  // Errors are ignored here. A folder that cannot be removed is tried again on the next look at
  // the registry.
  fs::remove_all(paths.dir, ec);
}

// The registration a handle was opened on, if it is still the registered one.
Result<Registration> registrationOf(const Service::Impl& s) {
  auto reg = ReadRegistration(s.paths);
  // A missing registration and one with a different id both read as kNotInstalled.
  if (!reg || reg->id != s.id) return Fail(kNotInstalled);
  return reg;
}

Status startSupervisor(const Service::Impl& s) {
  auto program = supervisorProgram();
  if (!program) return std::unexpected(program.error());
  // The supervisor gets the registry root and the service name as arguments and answers with one
  // line, either "ok" or "error <message>".
  auto reply = SpawnDetached(*program, {s.root.string(), s.name}, kSupervisorTimeout);
  if (!reply) return std::unexpected(reply.error());
  auto [word, rest] = SplitWord(*reply);
  if (word == "ok") return Ok();
  if (word == "error") return Fail(rest);
  return Fail("unexpected answer from the service supervisor: " + *reply);
}

Result<StatusReport> statusFromReply(const SupervisorReply& reply) {
  if (reply.notRunning) return Fail(kNotActive);
  auto [word, rest] = SplitWord(reply.line);
  if (word == "error") return Fail(rest);
  if (word == "ok") {
    // An "ok" whose status does not decode falls through to the unexpected-answer failure below.
    if (auto status = DecodeStatus(rest)) return *status;
  }
  return Fail("unexpected answer from the service supervisor: " + reply.line);
}

}  // namespace

Result<ServiceManager> ConnectServiceManager() {
  const fs::path root = RegistryRoot();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) return Fail(SystemErrorText(ec.value()));
  }
  // AT_EACCESS checks the effective ids, so the process itself must be able to list, create and
  // remove entries in the root.
  if (::faccessat(AT_FDCWD, root.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) return Fail(SystemErrorText(errno));
  return ServiceManager(std::make_unique<ServiceManager::Impl>(ServiceManager::Impl{root}));
}

ServiceManager::ServiceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Result<Service> ServiceManager::Open(const std::string& name) {
  if (!IsValidServiceName(name)) return Fail(kInvalidName);
  auto lock = lockRegistry(impl_->root);
  if (!lock) return std::unexpected(lock.error());
  const auto paths = PathsOf(impl_->root, name);
  // Reaping first makes a deleted service whose supervisor has ended read as not installed, rather
  // than opening a handle to a folder about to vanish.
  reapIfDeleted(paths);
  auto reg = ReadRegistration(paths);
  if (!reg) return Fail(kNotInstalled);
  return Service(std::make_unique<Service::Impl>(Service::Impl{impl_->root, name, reg->id, paths}));
}

Result<Service> ServiceManager::Create(const std::string& name, const ServiceConfig& config) {
  if (!IsValidServiceName(name)) return Fail(kInvalidName);
  auto lock = lockRegistry(impl_->root);
  if (!lock) return std::unexpected(lock.error());
  const auto paths = PathsOf(impl_->root, name);
  reapIfDeleted(paths);
  std::error_code ec;
  // A folder still there after reaping but carrying the delete marker belongs to a service that is
  // still ending, so it gets kMarkedForDelete rather than kAlreadyExists.
  if (fs::exists(paths.dir, ec)) return Fail(fs::exists(paths.deleteMarker(), ec) ? kMarkedForDelete : kAlreadyExists);

  Registration reg;
  reg.id = NewRegistrationId();
  reg.config = config;
  // Made absolute against the caller's working directory, so the stored path no longer depends on
  // it.
  reg.config.binaryPath = fs::absolute(config.binaryPath, ec);
  if (ec) return Fail(ec.message());

  // Written aside and renamed into place, so the service appears whole.
  const ServicePaths staging{impl_->root / (".creating-" + reg.id)};
  // The staging name carries the new registration id, so concurrent creates never share a staging
  // folder.
  if (!fs::create_directory(staging.dir, ec)) return Fail(SystemErrorText(ec.value()));
  if (auto st = WriteRegistration(staging, reg); !st) {
    fs::remove_all(staging.dir, ec);
    return std::unexpected(st.error());
  }
  // The registry lock is still held and the target was just seen absent, so the rename is the
  // single step that makes the service visible.
  fs::rename(staging.dir, paths.dir, ec);
  if (ec) {
    // The error is saved before remove_all reuses `ec`.
    const int err = ec.value();
    fs::remove_all(staging.dir, ec);
    return Fail(SystemErrorText(err));
  }
  return Service(std::make_unique<Service::Impl>(Service::Impl{impl_->root, name, reg.id, paths}));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
Service::~Service() = default;

// Read, change and write all happen under the registry lock, so a concurrent change to the same
// registration is not lost.
Status Service::SetFailureActions(const FailureActions& actions) {
  auto lock = lockRegistry(impl_->root);
  if (!lock) return std::unexpected(lock.error());
  auto reg = registrationOf(*impl_);
  if (!reg) return std::unexpected(reg.error());
  reg->failureActions = actions;
  return WriteRegistration(impl_->paths, *reg);
}

Status Service::Start() {
  auto lock = lockRegistry(impl_->root);
  if (!lock) return std::unexpected(lock.error());
  auto reg = registrationOf(*impl_);
  if (!reg) return std::unexpected(reg.error());
  std::error_code ec;
  // A service waiting for removal cannot be started again.
  if (fs::exists(impl_->paths.deleteMarker(), ec)) return Fail(kMarkedForDelete);

  if (SupervisorRunning(impl_->paths)) {
    // A supervisor waiting to restart its service starts it at once.
    auto reply = AskSupervisor(impl_->paths.socket(), "start", kSupervisorTimeout);
    if (!reply) return std::unexpected(reply.error());
    // notRunning covers a missing socket, a refused connection and a supervisor that closed
    // without replying.
    if (!reply->notRunning) {
      auto [word, rest] = SplitWord(reply->line);
      if (word == "ok") return Ok();
      return Fail(word == "error" ? rest : "unexpected answer from the service supervisor: " + reply->line);
    }
    // It is ending; a new one takes over once it has.
    if (!waitForSupervisorEnd(impl_->paths, kSupervisorEndPatience)) return Fail(kAlreadyRunning);
  }
  // Reached when no supervisor ran, or when an ending one released its lock within 5 s. Otherwise
  // the start above already failed with kAlreadyRunning.
  return startSupervisor(*impl_);
}

// No registry lock is taken. The handle's registration is checked, and then the control goes
// straight to the supervisor; with none listening the result is kNotActive.
Result<StatusReport> Service::Control(std::uint32_t control) {
  if (auto reg = registrationOf(*impl_); !reg) return std::unexpected(reg.error());
  auto reply = AskSupervisor(impl_->paths.socket(), "control " + std::to_string(control), kSupervisorTimeout);
  if (!reply) return std::unexpected(reply.error());
  return statusFromReply(*reply);
}

Result<StatusReport> Service::Query() {
  if (auto reg = registrationOf(*impl_); !reg) return std::unexpected(reg.error());
  auto state = ReadState(impl_->paths);
  if (!state) return std::unexpected(state.error());
  StatusReport status = state->status;
  // A state file that still shows the service active after its supervisor has gone is reported as
  // a default status carrying kProcessAborted.
  if (!SupervisorRunning(impl_->paths) && status.state != ServiceState::Stopped) {
    // The supervisor ended without recording the end of its service.
    status = StatusReport{};
    status.win32ExitCode = kProcessAborted;
  }
  return status;
}

Status Service::Delete() {
  auto lock = lockRegistry(impl_->root);
  if (!lock) return std::unexpected(lock.error());
  auto reg = registrationOf(*impl_);
  if (!reg) return std::unexpected(reg.error());
  const auto& paths = impl_->paths;
  std::error_code ec;
  if (fs::exists(paths.deleteMarker(), ec)) return Fail(kMarkedForDelete);
  // The marker is written before the supervisor is asked, so both the supervisor and any later
  // reapIfDeleted see the deletion.
  if (auto st = ReplaceFileContents(paths.deleteMarker(), ""); !st) return st;

  if (SupervisorRunning(paths)) {
    auto reply = AskSupervisor(paths.socket(), "delete", kSupervisorTimeout);
    if (!reply) return std::unexpected(reply.error());
    // A running process keeps the service until it ends; the supervisor then
    // ends without restarting it and the next look at the registry removes it.
    if (!reply->notRunning && reply->line == "busy") return Ok();
    // A supervisor that has not ended within 5 s still leaves the deletion pending. The marker
    // makes a later Open or Create finish it, so this counts as success.
    if (!waitForSupervisorEnd(paths, kSupervisorEndPatience)) return Ok();
  }
  // Reached only when no supervisor runs or the one that did has ended.
  fs::remove_all(paths.dir, ec);
  if (ec) return Fail(SystemErrorText(ec.value()));
  return Ok();
}

// Reads without the registry lock. The id check still rejects a handle whose service has been
// replaced.
Result<ServiceConfig> Service::QueryConfig() {
  auto reg = registrationOf(*impl_);
  if (!reg) return std::unexpected(reg.error());
  return reg->config;
}

Result<FailureActions> Service::QueryFailureActions() {
  auto reg = registrationOf(*impl_);
  if (!reg) return std::unexpected(reg.error());
  return reg->failureActions;
}

}  // namespace varlo::platform
