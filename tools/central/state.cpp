#include "state.hpp"

#include <nlohmann/json.hpp>

#include "config/deployment.hpp"
#include "crypto/endpoint_hash.hpp"
#include "files.hpp"

namespace varlo::central {

namespace fs = std::filesystem;

std::optional<std::string> State::OwnerOf(const std::string& party) const {
  for (const auto& [name, customer] : customers) {
    for (const auto& p : customer.parties) {
      if (p == party) return name;
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> State::HashTable() const {
  auto table = config::DecodeHex(endpointHashTableHex);
  return table ? *table : std::vector<std::uint8_t>();
}

fs::path StateFile(const fs::path& dir) { return dir / "state.json"; }

Result<State> LoadState(const fs::path& dir) {
  const fs::path file = StateFile(dir);
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return Fail(dir.string() + " is not a central folder (no state.json; run varlo-central init first)");
  }
  auto text = ReadWholeFile(file);
  if (!text) return std::unexpected(text.error());
  try {
    const auto root = nlohmann::json::parse(*text);
    State s;
    s.natsHosts = root.at("nats_hosts").get<std::vector<std::string>>();
    s.updateHost = root.at("update_host").get<std::string>();
    s.routeUser = root.at("route_user").get<std::string>();
    s.routePassword = root.at("route_password").get<std::string>();
    s.centralSubject = root.at("central_subject").get<std::string>();
    s.storagePassphrase = root.at("storage_passphrase").get<std::string>();
    s.storageSaltHex = root.at("storage_salt_hex").get<std::string>();
    s.endpointHashTableHex = root.at("endpoint_hash_table_hex").get<std::string>();
    for (const auto& [name, c] : root.at("customers").items()) {
      s.customers[name] = Customer{c.at("subject").get<std::string>(), c.at("parties").get<std::vector<std::string>>()};
    }
    if (s.HashTable().size() != crypto::kEndpointHashTableBytes) {
      return Fail("read " + file.string() + ": endpoint_hash_table_hex must hold " +
                  std::to_string(crypto::kEndpointHashTableBytes) + " bytes as hex");
    }
    if (s.natsHosts.empty()) return Fail("read " + file.string() + ": nats_hosts is empty");
    return s;
  } catch (const nlohmann::json::exception& e) {
    return Fail("read " + file.string() + ": " + e.what());
  }
}

Status SaveState(const fs::path& dir, const State& s) {
  nlohmann::ordered_json root;
  root["nats_hosts"] = s.natsHosts;
  root["update_host"] = s.updateHost;
  root["route_user"] = s.routeUser;
  root["route_password"] = s.routePassword;
  root["central_subject"] = s.centralSubject;
  root["storage_passphrase"] = s.storagePassphrase;
  root["storage_salt_hex"] = s.storageSaltHex;
  root["endpoint_hash_table_hex"] = s.endpointHashTableHex;
  auto customers = nlohmann::ordered_json::object();
  for (const auto& [name, c] : s.customers) {
    customers[name] = {{"subject", c.subject}, {"parties", c.parties}};
  }
  root["customers"] = std::move(customers);
  return WriteFileWithMode(StateFile(dir), root.dump(2) + "\n", kSecretMode);
}

}  // namespace varlo::central
