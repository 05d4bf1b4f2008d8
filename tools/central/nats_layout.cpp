#include "nats_layout.hpp"

#include "crypto/endpoint_hash.hpp"
#include "names.hpp"

namespace varlo::central {

namespace {

constexpr const char* kEvents[] = {"endpoint.online", "endpoint.offline", "events.update"};

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string customerAccounts(const State& state) {
  std::string list;
  for (const auto& [name, customer] : state.customers) {
    if (!list.empty()) list += ", ";
    list += CustomerAccount(name);
  }
  return "[" + list + "]";
}

std::string centralAccount(const State& state) {
  std::string text = "  " + std::string(kCentralAccount) + " {\n";
  text += "    users: [ { user: " + inQuotes("CN=" + state.centralSubject) + " } ]\n";
  if (!state.customers.empty()) {
    // An export with an empty account list would be public: with no customer
    // there is nothing to export.
    const std::string to = customerAccounts(state);
    text += "    exports: [\n";
    text += "      { stream: \"endpoint.discover\", accounts: " + to + " }\n";
    text += "      { service: " + inQuotes(std::string(kDiscoverPrefix) + ".>") + ", accounts: " + to + " }\n";
    for (const char* event : kEvents) text += "      { service: " + inQuotes(event) + ", accounts: " + to + " }\n";
    text += "    ]\n";
    text += "    imports: [\n";
    for (const auto& [name, customer] : state.customers) {
      const std::string account = CustomerAccount(name);
      for (const auto& party : customer.parties) {
        text += "      { service: { account: " + account + ", subject: " + inQuotes("rpc." + party + ".*.*") + " } }\n";
        text += "      { service: { account: " + account + ", subject: " + inQuotes(PingSubject(state, party)) + " } }\n";
      }
    }
    text += "    ]\n";
  }
  return text + "  }\n";
}

std::string customerAccount(const std::string& name, const Customer& customer) {
  const std::string central(kCentralAccount);
  std::string text = "  " + CustomerAccount(name) + " {\n";
  text += "    users: [ { user: " + inQuotes("CN=" + customer.subject) + " } ]\n";
  text += "    exports: [\n";
  text += "      { service: \"rpc.>\", accounts: [" + central + "], response_threshold: " +
          inQuotes(kResponseThreshold) + " }\n";
  text += "    ]\n";
  text += "    imports: [\n";
  text += "      { stream: { account: " + central + ", subject: \"endpoint.discover\" } }\n";
  text += "      { service: { account: " + central + ", subject: " + inQuotes(std::string(kDiscoverPrefix) + ".>") +
          " } }\n";
  for (const char* event : kEvents) {
    text += "      { service: { account: " + central + ", subject: " + inQuotes(event) + " } }\n";
  }
  text += "    ]\n";
  return text + "  }\n";
}

}  // namespace

std::string PingSubject(const State& state, const std::string& party) {
  const auto table = state.HashTable();
  auto hash = crypto::GenerateEndpointHash(party, table);
  return "rpc." + (hash ? *hash : std::string("-")) + ".ping";
}

std::string NatsConfig(const State& state, std::size_t node) {
  const std::string n = std::to_string(node);
  const std::string& host = state.natsHosts.at(node - 1);
  std::string text;
  text += "# Messaging node " + n + " of the VARLO central side, written by varlo-central.\n";
  text += "# Start it from this folder: nats-server -c nats-" + n + ".conf\n";
  text += "# After a change, run varlo-central nats-config again and reload every node:\n";
  text += "# nats-server --signal reload=<pid> (or send it SIGHUP).\n";
  text += "server_name: node-" + n + "\n";
  text += "listen: " + inQuotes(host + ":" + std::to_string(kClientPort)) + "\n";
  text += "tls {\n";
  text += "  cert_file: \"node-" + n + "-cert.pem\"\n";
  text += "  key_file: \"node-" + n + "-key.pem\"\n";
  text += "  ca_file: \"ca.pem\"\n";
  text += "  verify_and_map: true\n";
  text += "  timeout: 5\n";
  text += "}\n";
  if (state.natsHosts.size() > 1) {
    text += "cluster {\n";
    text += "  name: varlo\n";
    text += "  listen: " + inQuotes(host + ":" + std::to_string(kRoutePort)) + "\n";
    text += "  authorization {\n";
    text += "    user: " + inQuotes(state.routeUser) + "\n";
    text += "    password: " + inQuotes(state.routePassword) + "\n";
    text += "    timeout: 5\n";
    text += "  }\n";
    text += "  routes: [\n";
    for (std::size_t i = 0; i < state.natsHosts.size(); ++i) {
      if (i + 1 == node) continue;
      text += "    " + inQuotes("nats-route://" + state.routeUser + ":" + state.routePassword + "@" + state.natsHosts[i] +
                            ":" + std::to_string(kRoutePort)) +
              "\n";
    }
    text += "  ]\n";
    text += "  tls {\n";
    text += "    cert_file: \"route-" + n + "-cert.pem\"\n";
    text += "    key_file: \"route-" + n + "-key.pem\"\n";
    text += "    ca_file: \"route-ca.pem\"\n";
    text += "    verify: true\n";
    text += "    timeout: 5\n";
    text += "  }\n";
    text += "}\n";
  }
  text += "accounts {\n";
  text += centralAccount(state);
  for (const auto& [name, customer] : state.customers) text += customerAccount(name, customer);
  text += "}\n";
  return text;
}

}  // namespace varlo::central
