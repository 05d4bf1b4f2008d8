// varlo-update-probe: a service program for the self-update end-to-end test,
// built twice with different version texts (the "running" and the "new"
// build). It starts like the agent (deployment settings beside the
// executable, storage and log in the working folder) and runs under the
// agent's own service handler, with a run loop cut down to the steps that
// concern updates: apply a staged build first, then run the update checker
// until the service is stopped. It logs "Update probe <version> running" so
// the test can tell which build ran.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "agent/agent_service.hpp"
#include "agent/update.hpp"
#include "agent/version.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "platform/process.hpp"
#include "platform/service_runtime.hpp"

namespace {

using namespace varlo;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(2);
}

agent::RunOutcome updateRunLoop(const std::string& serverHTTP, StopSignal& stopCh) {
  config::Log("Update probe", std::string(agent::BuildVersion()), "running");
  if (auto st = agent::ApplyPendingVersion(); !st) config::Log("Failed to apply pending version:", st.error());
  std::thread checker([&] { agent::runUpdateChecker(serverHTTP, stopCh); });
  stopCh.Wait();
  checker.join();
  return agent::RunOutcome::Stopped;
}

}  // namespace

int main() {
  auto exe = platform::ExecutablePath();
  if (!exe) fail(exe.error().message);
  auto deployment = config::LoadDeployment(exe->parent_path() / "deployment.json");
  if (!deployment) fail(deployment.error().message);
  auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
  if (!cipher) fail(cipher.error().message);
  if (auto st = config::InitStorage(std::filesystem::current_path(), std::move(*cipher)); !st) {
    fail(st.error().message);
  }
  const std::string serverHTTP = "https://" + deployment->updateHost;
  config::SetDeployment(std::move(*deployment));

  auto isService = platform::IsServiceProcess();
  if (!isService || !*isService) fail("not started by the service manager");
  auto stopCh = std::make_shared<StopSignal>();
  agent::agentService service(
      stopCh, [serverHTTP](StopSignal& stop) { return updateRunLoop(serverHTTP, stop); }, std::chrono::seconds(20));
  if (auto st = platform::RunServiceDispatcher("varlo-update-probe", service); !st) fail(st.error().message);
  return 0;
}
