#pragma once
// What a customer's machine needs beside the agent: deployment.json with the
// keys the agent reads, the customer's client identity (certificate and key
// in one PEM file, readable by its owner only), the CA that signed the
// messaging nodes' certificates and the public key of the update signing
// pair.
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "pki.hpp"
#include "state.hpp"

namespace varlo::central {

// `customer` brings its own storage passphrase and salt.
std::string CustomerDeploymentJson(const State& state, const Customer& customer);
[[nodiscard]] Status WriteCustomerFiles(const std::filesystem::path& folder, const State& state,
                                        const Customer& customer, const Identity& identity, const std::string& caPem,
                                        const std::string& signingPublicPem);

}  // namespace varlo::central
