#pragma once
// The public map of the central side, DIR/party-map.json: every customer
// with its messaging account and the party ids it owns, each with its
// endpoint hash. It holds no secret, so the central server's code (and
// varlo-rpc) reads it instead of the state: a party id is reached through
// its customer's prefix, and an event is trusted only when the customer its
// subject names owns the party id it speaks for. varlo-central rewrites it
// after every change; a running central server reads it again when it
// changes, with no reload of the messaging nodes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "state.hpp"

namespace varlo::central {

struct MappedParty {
  std::string customer;
  std::string hash;
};

class PartyMap {
 public:
  // Built from the state (the hashes from its endpoint hash table).
  static PartyMap FromState(const State& state);
  [[nodiscard]] static Result<PartyMap> FromJson(std::string_view text);

  std::string ToJson() const;
  const MappedParty* Find(const std::string& party) const;
  bool HasCustomer(const std::string& customer) const { return customers_.contains(customer); }
  // customer -> its party ids, in order.
  const std::map<std::string, std::map<std::string, std::string>>& Customers() const { return customers_; }

 private:
  void add(const std::string& customer, const std::string& party, const std::string& hash);

  std::map<std::string, std::map<std::string, std::string>> customers_;
  std::unordered_map<std::string, MappedParty> parties_;
};

std::filesystem::path PartyMapFile(const std::filesystem::path& dir);
[[nodiscard]] Status WritePartyMap(const std::filesystem::path& dir, const State& state);
// Reads DIR/party-map.json; a folder without one (written before the map
// existed) is read from its state.
[[nodiscard]] Result<PartyMap> LoadPartyMap(const std::filesystem::path& dir);

}  // namespace varlo::central
