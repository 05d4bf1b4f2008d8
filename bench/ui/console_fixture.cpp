// Test deployment values and a storage file with instances, set up through
// the storage API the console itself uses.
#include "console_fixture.hpp"

#include <cstdint>
#include <cstdlib>

#include <fmt/core.h>

#include "config/deployment.hpp"
#include "crypto/cipher.hpp"

namespace varlo::bench {

namespace {

config::TInstance makeInstance(int index) {
  config::TInstance instance;
  static const char* const kTypes[] = {"pohoda_sk", "pohoda_cz", "pamica"};
  instance.Type = kTypes[index % 3];
  instance.Status = index % 2 == 0 ? config::kStatusRunning : config::kStatusStopped;
  instance.PartyID = fmt::format("5f0c{:04x}-1b2c-4d3e-8f40-{:012x}", index, 0x5a1e0000 + index);
  instance.MssqlHost = fmt::format("sql{}.example.test", index);
  instance.MssqlPort = 1433;
  instance.MssqlUser = "sa";
  instance.MssqlPwd = "bench-password";
  instance.MssqlPrefix = fmt::format("StwPh_{}", 36000000 + index);
  instance.PohodaDocs = "C:\\ProgramData\\STORMWARE\\POHODA SK\\Doklady";
  instance.PohodaExe = "C:\\Program Files (x86)\\STORMWARE\\POHODA SK\\Pohoda.exe";
  instance.PohodaUser = "Admin";
  instance.PohodaPwd = "bench-pohoda";
  return instance;
}

}  // namespace

Status SetUpConsoleState(const std::filesystem::path& workingDir, int count) {
  // The service panel asks the stand-in service manager about the agent's
  // service: a name of its own and an empty registry in the working folder
  // answer "not installed".
  std::error_code ec;
  std::filesystem::create_directories(workingDir / "services", ec);
  if (ec) return Fail("create services folder: " + ec.message());
  setenv("SERVICE_MANAGER_DIR", (workingDir / "services").c_str(), 1);
  setenv("service_name", "varlo-agent-bench", 1);
  config::Deployment deployment;
  deployment.storagePassphrase = "bench-passphrase";
  for (std::size_t i = 0; i < config::kStorageSaltSize; ++i) deployment.storageSalt.push_back(static_cast<std::uint8_t>(i + 1));
  for (std::size_t i = 0; i < config::kEndpointHashTableSize; ++i) {
    deployment.endpointHashTable.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 256));
  }
  deployment.contactEmail = "support@example.test";
  deployment.contactPhone = "+421 2 000 000 00";
  auto cipher = crypto::CreateCipher(deployment.storagePassphrase, deployment.storageSalt);
  if (!cipher) return Wrap("create cipher", cipher.error());
  config::SetDeployment(std::move(deployment));
  if (auto st = config::InitStorage(workingDir, *cipher); !st) return Wrap("init storage", st.error());
  return config::ChangeStorage([count](config::StorageData& data) -> Status {
    data.Instances.clear();
    for (int i = 0; i < count; ++i) data.Instances.push_back(makeInstance(i));
    return Ok();
  });
}

std::vector<config::TInstance> StoredInstances() { return config::StorageSnapshot().Instances; }

}  // namespace varlo::bench
