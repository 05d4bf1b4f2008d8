#pragma once
// The central side's state, kept in DIR/state.json (readable by its owner
// only: it holds the route password and the product line's deployment
// secrets). Keys, certificates and generated files live beside it; this file
// is the one record of customers and the party ids each one owns.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varlo::central {

struct Customer {
  // The common name of the customer's client certificate; it carries a
  // random tag, so a customer removed and added again under the same name
  // gets a subject its old certificate does not have.
  std::string subject;
  std::vector<std::string> parties;
  // The storage passphrase and salt of this customer's deployment; empty
  // for a customer added before each had its own (the product line's then
  // serve, as its agents' stored passwords were enciphered with them).
  std::string storagePassphrase;
  std::string storageSaltHex;
};

struct State {
  std::vector<std::string> natsHosts;
  std::string updateHost;
  std::string routeUser;
  std::string routePassword;
  std::string centralSubject;
  std::string storagePassphrase;
  std::string storageSaltHex;
  std::string endpointHashTableHex;
  std::map<std::string, Customer> customers;

  // The customer owning `party`, if any.
  std::optional<std::string> OwnerOf(const std::string& party) const;
  std::vector<std::uint8_t> HashTable() const;
  // The storage passphrase and salt `customer`'s deployment carries.
  const std::string& StoragePassphraseOf(const Customer& customer) const;
  const std::string& StorageSaltHexOf(const Customer& customer) const;
};

std::filesystem::path StateFile(const std::filesystem::path& dir);
// Reads the state and checks it as the commands check what they are given
// (names, party ids unique across customers, hosts), so a hand-edited file
// cannot carry into the messaging configuration what a command would refuse.
[[nodiscard]] Result<State> LoadState(const std::filesystem::path& dir);
[[nodiscard]] Status SaveState(const std::filesystem::path& dir, const State& state);

}  // namespace varlo::central
