// The agent's entry: deployment settings and storage first, then the
// environment settings, then the role decision.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/start.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

[[noreturn]] void startupFailure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varlo;

  auto exe = platform::ExecutablePath();
  if (!exe) startupFailure("failed to get executable path: " + exe.error().message);
  auto deployment = config::LoadDeployment(exe->parent_path() / "deployment.json");
  if (!deployment) startupFailure(deployment.error().message);

  std::error_code ec;
  const auto workingDir = std::filesystem::current_path(ec);
  if (ec) startupFailure("failed to get working directory: " + ec.message());
  auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
  if (!cipher) startupFailure("failed to create cipher: " + cipher.error().message);
  if (auto st = config::InitStorage(workingDir, std::move(*cipher)); !st) startupFailure(st.error().message);

  platform::SetEnvironment("server_nats", "nats://" + deployment->natsHost + ":4222");
  platform::SetEnvironment("server_http", "https://" + deployment->updateHost);
  platform::SetEnvironment("service_name", "varlo-agent-stage");
  config::SetDeployment(std::move(*deployment));

  agent::Start(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
