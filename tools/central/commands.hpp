#pragma once
// The commands of varlo-central. Each works on the central folder `dir`,
// prints what it did to `out` and returns an error worded for the operator.
#include <filesystem>
#include <ostream>
#include <string>

#include "base/result.hpp"

namespace varlo::central {

[[nodiscard]] Status Init(const std::filesystem::path& dir, const std::string& natsHosts,
                          const std::string& updateHost, std::ostream& out);
[[nodiscard]] Status AddCustomer(const std::filesystem::path& dir, const std::string& customer, std::ostream& out);
// A new certificate for the customer's account (a new subject; its party
// ids stay): the old certificate is refused once every node has reloaded.
[[nodiscard]] Status RenewCustomer(const std::filesystem::path& dir, const std::string& customer, std::ostream& out);
[[nodiscard]] Status RemoveCustomer(const std::filesystem::path& dir, const std::string& customer, std::ostream& out);
[[nodiscard]] Status AddParty(const std::filesystem::path& dir, const std::string& customer, const std::string& party,
                              std::ostream& out);
[[nodiscard]] Status RemoveParty(const std::filesystem::path& dir, const std::string& party, std::ostream& out);
// The update host every customer's deployment names (rewritten for each).
[[nodiscard]] Status SetUpdateHost(const std::filesystem::path& dir, const std::string& updateHost, std::ostream& out);
// One more messaging node: its certificates, and every customer's
// deployment names it.
[[nodiscard]] Status AddNode(const std::filesystem::path& dir, const std::string& host, std::ostream& out);
[[nodiscard]] Status WriteNatsConfig(const std::filesystem::path& dir, std::ostream& out);
[[nodiscard]] Status List(const std::filesystem::path& dir, std::ostream& out);

}  // namespace varlo::central
