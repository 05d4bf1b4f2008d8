/*
 * Keeps the map from customers to party ids in two indexes that add fills together: customers_,
 * ordered by customer and then by party, for writing, and parties_, keyed by party id, for
 * lookups. A map is built either from the state, with each hash computed from the state's hash
 * table, or from the JSON file, whose stored hashes are taken as they are while its "account"
 * field is ignored. LoadPartyMap falls back to the state when the file is absent, and
 * WritePartyMap always writes a map rebuilt from the state.
 */
#include "party_map.hpp"

#include <nlohmann/json.hpp>

#include "crypto/endpoint_hash.hpp"
#include "files.hpp"
#include "names.hpp"

namespace varlo::central {

namespace fs = std::filesystem;

// Adding a party id again overwrites its parties_ entry; FromJson calls Find first, so one id
// never ends up under two customers.
void PartyMap::add(const std::string& customer, const std::string& party, const std::string& hash) {
  customers_[customer][party] = hash;
  parties_[party] = MappedParty{customer, hash};
}

PartyMap PartyMap::FromState(const State& state) {
  PartyMap map;
  const auto table = state.HashTable();
  for (const auto& [name, customer] : state.customers) {
    // Touching the key keeps a customer that owns no party, so it still appears in the JSON with
    // an empty "parties" object.
    map.customers_[name];
    for (const auto& party : customer.parties) {
      auto hash = crypto::GenerateEndpointHash(party, table);
      // A hash that cannot be generated is stored as an empty string, so the map is still built.
      map.add(name, party, hash ? *hash : std::string());
    }
  }
  return map;
}

Result<PartyMap> PartyMap::FromJson(std::string_view text) {
  // Parsing throws no exceptions; malformed text yields a discarded value, which is not an object
  // and fails the check below.
  const auto root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object() || !root.contains("customers") || !root["customers"].is_object()) {
    return Fail("not a party map (no \"customers\" object)");
  }
  PartyMap map;
  for (const auto& [name, entry] : root["customers"].items()) {
    if (auto st = CheckCustomerName(name); !st) return std::unexpected(st.error());
    if (!entry.is_object() || !entry.contains("parties") || !entry["parties"].is_object()) {
      return Fail("customer \"" + name + "\" has no \"parties\" object");
    }
    map.customers_[name];
    for (const auto& [party, hash] : entry["parties"].items()) {
      if (!hash.is_string()) return Fail("party id \"" + party + "\" has no endpoint hash");
      if (const auto* other = map.Find(party)) {
        return Fail("party id \"" + party + "\" is listed for customers \"" + other->customer + "\" and \"" + name +
                    "\"");
      }
      map.add(name, party, hash.get<std::string>());
    }
  }
  return map;
}

std::string PartyMap::ToJson() const {
  // Built as text: the map is written after every command, for thousands
  // of customers, in one linear pass (the keys are checked names and party
  // ids, but escaped all the same).
  const auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
  std::string out = "{\n  \"customers\": {";
  bool firstCustomer = true;
  for (const auto& [name, parties] : customers_) {
    out += firstCustomer ? "\n" : ",\n";
    firstCustomer = false;
    out += "    " + quoted(name) + ": {\"account\": " + quoted(CustomerAccount(name)) + ", \"parties\": {";
    bool firstParty = true;
    for (const auto& [party, hash] : parties) {
      out += firstParty ? "" : ", ";
      firstParty = false;
      out += quoted(party) + ": " + quoted(hash);
    }
    out += "}}";
  }
  // With no customer the object is closed right after its opening brace, giving {"customers": {}}
  // over three lines.
  out += firstCustomer ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

const MappedParty* PartyMap::Find(const std::string& party) const {
  const auto it = parties_.find(party);
  return it == parties_.end() ? nullptr : &it->second;
}

fs::path PartyMapFile(const fs::path& dir) { return dir / "party-map.json"; }

Status WritePartyMap(const fs::path& dir, const State& state) {
  return WriteFileWithMode(PartyMapFile(dir), PartyMap::FromState(state).ToJson(), kPublicMode);
}

Result<PartyMap> LoadPartyMap(const fs::path& dir) {
  const fs::path file = PartyMapFile(dir);
  std::error_code ec;
  // exists reports false on an error too, so a folder whose file cannot be checked is also read
  // from its state.
  if (!fs::exists(file, ec)) {
    auto state = LoadState(dir);
    if (!state) return std::unexpected(state.error());
    return PartyMap::FromState(*state);
  }
  auto text = ReadWholeFile(file);
  if (!text) return std::unexpected(text.error());
  auto map = PartyMap::FromJson(*text);
  // JSON errors get the file's path in front of them; read errors are returned as they are.
  if (!map) return Wrap("read " + file.string(), map.error());
  return map;
}

}  // namespace varlo::central
