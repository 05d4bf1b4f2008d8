#pragma once
// The options every endpoint's messaging connection is made with: the
// servers, TLS with the deployment's client identity and CA, the reconnection
// and ping settings, and the connection event handlers.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "certs/certs.hpp"

struct __natsOptions;

namespace varlo::agent {

using OptionsRef = std::shared_ptr<__natsOptions>;

// Building options loads the system's trusted certificates into a new TLS
// context (tens of milliseconds and several hundred KB each time), so they
// are built once for a given server list and TLS identity, and each
// connection made from them shares their context. Other options (a changed
// identity read from changed files, another server list) replace them; connections made earlier
// keep theirs.
// `serverName`: the name the servers' certificates must carry; empty for the
// host of each server's URL.
[[nodiscard]] Result<OptionsRef> SharedConnectionOptions(const std::vector<std::string>& natsServers,
                                                         std::shared_ptr<const certs::TlsConfig> tls,
                                                         const std::string& serverName);

}  // namespace varlo::agent
