/*
 * Reads, checks and writes the central state in DIR/state.json. LoadState requires every top-level
 * key and each customer's subject and parties. A missing key or a wrong type throws, and the error
 * is reported against the file. checkState then applies the commands' rules, so a loaded State has
 * a hash table of the right size, at least one valid nats host, and party ids that each belong to
 * one customer and have distinct endpoint hashes. SaveState writes the same keys back with
 * owner-only mode, and it omits a customer's storage secrets when they are empty.
 */
#include "state.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "config/deployment.hpp"
#include "crypto/endpoint_hash.hpp"
#include "files.hpp"
#include "names.hpp"

namespace varlo::central {

namespace fs = std::filesystem;

std::optional<std::string> State::OwnerOf(const std::string& party) const {
  for (const auto& [name, customer] : customers) {
    for (const auto& p : customer.parties) {
      // Customers are searched in name order, and checkState lets a party id appear under only one
      // customer, so there is at most one match.
      if (p == party) return name;
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> State::HashTable() const {
  auto table = config::DecodeHex(endpointHashTableHex);
  // Invalid hex gives an empty table, which checkState rejects by its size.
  return table ? *table : std::vector<std::uint8_t>();
}

const std::string& State::StoragePassphraseOf(const Customer& customer) const {
  // Each field falls back on its own. A customer with its own passphrase but an empty salt gets
  // its own passphrase and the product line's salt.
  return customer.storagePassphrase.empty() ? storagePassphrase : customer.storagePassphrase;
}

const std::string& State::StorageSaltHexOf(const Customer& customer) const {
  return customer.storageSaltHex.empty() ? storageSaltHex : customer.storageSaltHex;
}

fs::path StateFile(const fs::path& dir) { return dir / "state.json"; }

namespace {

Status checkState(const State& s) {
  // This is checked before the customers, because CheckPartyId below hashes party ids with this
  // table.
  if (s.HashTable().size() != crypto::kEndpointHashTableBytes) {
    return Fail("endpoint_hash_table_hex must hold " + std::to_string(crypto::kEndpointHashTableBytes) +
                " bytes as hex");
  }
  if (s.natsHosts.empty()) return Fail("nats_hosts is empty");
  for (const auto& host : s.natsHosts) {
    if (auto st = CheckHost(host); !st) return Wrap("nats_hosts", st.error());
  }
  if (!s.updateHost.empty()) {
    if (auto st = CheckHostPort(s.updateHost); !st) return Wrap("update_host", st.error());
  }
  if (s.centralSubject.empty()) return Fail("central_subject is empty");
  const auto table = s.HashTable();
  // `owners` maps a party id to its customer and `hashes` maps an endpoint hash to its party id.
  // emplace refuses an existing key, and the iterator it returns names the earlier holder for the
  // message.
  std::unordered_map<std::string, std::string> owners, hashes;
  for (const auto& [name, c] : s.customers) {
    if (auto st = CheckCustomerName(name); !st) return std::unexpected(st.error());
    if (c.subject.empty()) return Fail("customer \"" + name + "\" has no certificate subject");
    for (const auto& party : c.parties) {
      auto hash = CheckPartyId(party, table);
      if (!hash) return Wrap("customer \"" + name + "\"", hash.error());
      // This also fires when one customer lists the same party id twice, with that customer named
      // both times.
      if (const auto [it, fresh] = owners.emplace(party, name); !fresh) {
        return Fail("party id \"" + party + "\" is listed for customers \"" + it->second + "\" and \"" + name + "\"");
      }
      // Two different party ids that hash to the same endpoint are refused, because the hash alone
      // could not tell them apart.
      if (const auto [it, fresh] = hashes.emplace(*hash, party); !fresh) {
        return Fail("party ids \"" + it->second + "\" and \"" + party + "\" share an endpoint hash");
      }
    }
  }
  return Ok();
}

}  // namespace

Result<State> LoadState(const fs::path& dir) {
  const fs::path file = StateFile(dir);
  std::error_code ec;
  // The error_code overload makes a folder that cannot be examined report as not a central folder
  // instead of throwing.
  if (!fs::exists(file, ec)) {
    return Fail(dir.string() + " is not a central folder (no state.json; run varlo-central init first)");
  }
  auto text = ReadWholeFile(file);
  if (!text) return std::unexpected(text.error());
  State s;
  try {
    const auto root = nlohmann::json::parse(*text);
    s.natsHosts = root.at("nats_hosts").get<std::vector<std::string>>();
    s.updateHost = root.at("update_host").get<std::string>();
    s.routeUser = root.at("route_user").get<std::string>();
    s.routePassword = root.at("route_password").get<std::string>();
    s.centralSubject = root.at("central_subject").get<std::string>();
    s.storagePassphrase = root.at("storage_passphrase").get<std::string>();
    s.storageSaltHex = root.at("storage_salt_hex").get<std::string>();
    s.endpointHashTableHex = root.at("endpoint_hash_table_hex").get<std::string>();
    for (const auto& [name, c] : root.at("customers").items()) {
      // The storage fields start empty and are filled only when the file has them, which marks the
      // customer as using the product line's secrets.
      Customer customer{c.at("subject").get<std::string>(), c.at("parties").get<std::vector<std::string>>(), "", ""};
      customer.storagePassphrase = c.value("storage_passphrase", "");
      customer.storageSaltHex = c.value("storage_salt_hex", "");
      s.customers.emplace(name, std::move(customer));
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail("read " + file.string() + ": " + e.what());
  }
  if (auto st = checkState(s); !st) return Wrap("read " + file.string(), st.error());
  return s;
}

Status SaveState(const fs::path& dir, const State& s) {
  // nlohmann::json keeps object keys sorted in a map: building the file is
  // linear in the customers (an insertion-ordered object searches its keys
  // on every insertion).
  nlohmann::json root;
  root["nats_hosts"] = s.natsHosts;
  root["update_host"] = s.updateHost;
  root["route_user"] = s.routeUser;
  root["route_password"] = s.routePassword;
  root["central_subject"] = s.centralSubject;
  root["storage_passphrase"] = s.storagePassphrase;
  root["storage_salt_hex"] = s.storageSaltHex;
  root["endpoint_hash_table_hex"] = s.endpointHashTableHex;
  auto customers = nlohmann::json::object();
  for (const auto& [name, c] : s.customers) {
    auto entry = nlohmann::json{{"subject", c.subject}, {"parties", c.parties}};
    // Empty secrets are left out, so such a customer round-trips with no storage keys and
    // LoadState reads them back as empty.
    if (!c.storagePassphrase.empty()) entry["storage_passphrase"] = c.storagePassphrase;
    if (!c.storageSaltHex.empty()) entry["storage_salt_hex"] = c.storageSaltHex;
    customers.emplace(name, std::move(entry));
  }
  root["customers"] = std::move(customers);
  // Written with two-space indentation and a final newline, in kSecretMode because the file holds
  // the route password and storage secrets.
  return WriteFileWithMode(StateFile(dir), root.dump(2) + "\n", kSecretMode);
}

}  // namespace varlo::central
