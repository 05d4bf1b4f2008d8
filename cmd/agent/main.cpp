// The agent's entry: deployment settings and storage first, then the
// environment settings, then the role decision.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "agent/audit/audit.hpp"
#include "agent/audit/audit_command.hpp"
#include "agent/policy/policy_command.hpp"
#include "agent/run.hpp"
#include "agent/service/service.hpp"
#include "agent/sql/sql_connection.hpp"
#include "agent/start.hpp"
#include "agent/update/update.hpp"
#include "agent/version.hpp"
#include "certs/certs.hpp"
#include "config/deployment.hpp"
#include "config/elevation.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"
#include "crypto/cipher.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

[[noreturn]] void startupFailure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(2);
}

std::filesystem::path workingDirOf() {
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varlo;
  platform::LimitAllocatorHeaps();

  auto exe = platform::ExecutablePath();
  if (!exe) startupFailure("failed to get executable path: " + exe.error().message);
  auto deployment = config::LoadDeployment(exe->parent_path() / "deployment.json");
  if (!deployment) startupFailure(deployment.error().message);

  std::error_code ec;
  // The service manager starts services in a system folder; the service
  // keeps its "data" and "logs" in its own folder instead, where the
  // commands run from the install folder find them too.
  if (agent::IsWindowsService()) {
    std::filesystem::current_path(exe->parent_path(), ec);
    if (ec) startupFailure("failed to enter the executable's folder: " + ec.message());
  }
  const auto workingDir = std::filesystem::current_path(ec);
  if (ec) startupFailure("failed to get working directory: " + ec.message());
  auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
  if (!cipher) startupFailure("failed to create cipher: " + cipher.error().message);
  if (auto st = config::InitStorage(workingDir, std::move(*cipher)); !st) startupFailure(st.error().message);

  // Self-test of a new build, run by the build it is to replace: it got this
  // far, so its deployment and storage load; it names itself and ends.
  if (const char* selfTest = std::getenv(agent::kSelfTestVariable); selfTest && std::string(selfTest) == "1") {
    if (const auto why = config::StorageLoadFailure(); !why.empty()) {
      startupFailure("failed to load storage: " + why);
    }
    std::printf("%s\n", std::string(agent::BuildVersion()).c_str());
    return 0;
  }

  platform::SetEnvironment("server_nats", config::NatsServerList(*deployment));
  platform::SetEnvironment("server_http", "https://" + deployment->updateHost);
  platform::SetEnvironment("service_name", "varlo-agent-stage");
  agent::SetConfiguredSqlDriver(deployment->sqlDriver);
  agent::SetSqlTimeLimit(std::chrono::seconds(deployment->sqlTimeLimitSeconds));
  config::SetDeployment(std::move(*deployment));
  certs::PinDefaultTrustToDeploymentCa();
  // The run loop serves the local console for as long as it runs.
  agent::SetConsole({console::StartUIAndAPIServer, console::StopUIAndAPIServer});

  // "agent audit verify|export", run in the agent's folder by an administrator.
  agent::AddCommand("audit", [](const std::vector<std::string>& args) {
    return agent::audit::RunAuditCommand(args, config::IsAdmin(), agent::audit::TrailFolder(workingDirOf()), std::cout,
                                         std::cerr);
  });
  // "agent policy show|set ...": checks the caller's rights itself and
  // never elevates; only an administrator's own prompt may change the policy.
  agent::AddCommand("policy", [](const std::vector<std::string>& args) { return agent::policy::RunPolicyCommand(args); });
  agent::Start(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
