// varlo-demo-instance: adds an instance to an agent's storage file the way
// the console's editor does when its form is saved (a fresh party id drawn
// by the console's own code, the passwords enciphered with the deployment's
// storage secrets) and enables it as the dashboard's Enable does; then
// prints the party id, which the site sends to the provider for
// `varlo-central party add`. scripts/demo sets its instance up with it.
//
//   varlo-demo-instance DIR --type TYPE --host HOST --port PORT --user USER
//       --prefix PREFIX --docs PATH --exe PATH --pohoda-user USER
//       [--version VERSION] [--identifier ICO=UID]
//
// DIR is the agent's folder (deployment.json, and the storage file "data"
// it writes). The passwords come from the environment, never the command
// line: VARLO_DEMO_SQL_PASSWORD and VARLO_DEMO_POHODA_PASSWORD.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "console/instances.hpp"
#include "crypto/cipher.hpp"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "varlo-demo-instance: %s\n", why.c_str());
  std::exit(1);
}

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varlo;
  if (argc < 2 || std::string(argv[1]).starts_with("-")) fail("usage: varlo-demo-instance DIR --type TYPE ...");
  const std::filesystem::path dir = argv[1];
  std::map<std::string, std::string> o;
  for (int i = 2; i < argc; i += 2) {
    const std::string option = argv[i];
    if (!option.starts_with("--") || i + 1 >= argc) fail("option " + option + " needs a value");
    o[option.substr(2)] = argv[i + 1];
  }
  for (const char* needed : {"type", "host", "port", "user", "prefix", "docs", "exe", "pohoda-user"}) {
    if (!o.contains(needed)) fail(std::string("--") + needed + " is required");
  }

  auto deployment = config::LoadDeployment(dir / "deployment.json");
  if (!deployment) fail(deployment.error().message);
  config::SetDeployment(*deployment);
  auto cipher = crypto::CreateCipher(deployment->storagePassphrase, deployment->storageSalt);
  if (!cipher) fail(cipher.error().message);
  if (auto st = config::InitStorage(dir, std::move(*cipher)); !st) fail(st.error().message);

  config::TInstance record;
  record.Type = o["type"];
  record.MssqlHost = o["host"];
  record.MssqlPort = std::stoll(o["port"]);
  record.MssqlUser = o["user"];
  record.MssqlPwd = fromEnvironment("VARLO_DEMO_SQL_PASSWORD");
  record.MssqlPrefix = o["prefix"];
  record.PohodaDocs = o["docs"];
  record.PohodaExe = o["exe"];
  record.PohodaUser = o["pohoda-user"];
  record.PohodaPwd = fromEnvironment("VARLO_DEMO_POHODA_PASSWORD");
  record.Action = "save";
  config::TInstance saved;
  if (auto st = console::saveInstance(record, &saved); !st) fail("save the instance: " + st.error().message);
  if (auto st = console::enableInstance(saved.PartyID); !st) fail("enable the instance: " + st.error().message);

  // What the demo's storage holds besides: the version the update server
  // offers (so the update checks find nothing newer) and a company's UID.
  if (o.contains("version") || o.contains("identifier")) {
    auto st = config::ChangeStorage([&](config::StorageData& storage) -> Status {
      if (o.contains("version")) storage.Version = o["version"];
      if (o.contains("identifier")) {
        const std::string& pair = o["identifier"];
        const auto eq = pair.find('=');
        if (eq == std::string::npos) return Fail("--identifier takes ICO=UID");
        storage.Identifiers.push_back(config::TIdentifier{saved.PartyID, pair.substr(0, eq), pair.substr(eq + 1)});
      }
      return Ok();
    });
    if (!st) fail(st.error().message);
  }
  std::printf("%s\n", saved.PartyID.c_str());
  return 0;
}
