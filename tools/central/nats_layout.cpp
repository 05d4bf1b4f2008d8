/*
 * Builds the text of one messaging node's configuration file from the state, by plain string
 * concatenation. NatsConfig writes the node's listener, its TLS block and, with two or more hosts,
 * a cluster block, then an accounts block made by three helpers: the central account, the request
 * account that gathers every customer's "rpc.>", and one account per customer. The helpers share
 * no state and each reads only what is passed to it, so the output depends on nothing but the
 * state and the node number.
 */
#include "nats_layout.hpp"

#include "names.hpp"
#include "subjects.hpp"

namespace varlo::central {

namespace {

// Wraps text in double quotes and escapes nothing, so it is given only text without a double quote
// or backslash, such as checked names, subjects and the fixed constants.
std::string inQuotes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// Apart from the central certificate's subject, this account's text is the same for any number of
// customers.
std::string centralAccount(const State& state) {
  const std::string central(kCentralAccount), requests(kRequestsAccount);
  std::string text = "  " + central + " {\n";
  // verify_and_map matches users by the client certificate's subject, so "CN=" plus the stored
  // subject is what lets the central server's certificate log in to this account.
  text += "    users: [ { user: " + inQuotes("CN=" + state.centralSubject) + " } ]\n";
  text += "    exports: [\n";
  // Every account of this file may import the discover: all of them are
  // customers (and the request account, which does not).
  text += "      { stream: " + inQuotes(kDiscoverSubject) + " }\n";
  for (const auto event : kEvents) {
    // account_token_position 2 makes the server require that the second token, the "*" in the
    // wildcard, equal the importing account's name, so each customer can import only the event
    // subjects named after itself.
    text += "      { service: " + inQuotes(EventWildcard(event)) + ", account_token_position: 2 }\n";
  }
  text += "      { service: " + inQuotes(std::string(kDiscoverPrefix) + ".*.>") + ", account_token_position: 2 }\n";
  text += "    ]\n";
  text += "    imports: [\n";
  // The central server reaches every customer through this one import: a request to
  // "<customer>.rpc.<party>.<method>" goes to RPC, whose per-customer import sends it on as
  // "rpc.<party>.<method>".
  text += "      { service: { account: " + requests + ", subject: \"*.rpc.>\" } }\n";
  text += "    ]\n";
  return text + "  }\n";
}

std::string requestsAccount(const State& state) {
  std::string text = "  " + std::string(kRequestsAccount) + " {\n";
  text += "    exports: [\n";
  // Only CENTRAL may import the requests; the response threshold bounds how long the way back for
  // a reply stays open.
  text += "      { service: \"*.rpc.>\", accounts: [" + std::string(kCentralAccount) +
          "], response_threshold: " + inQuotes(kResponseThreshold) + " }\n";
  text += "    ]\n";
  text += "    imports: [\n";
  // One import per customer, each renaming that customer's "rpc.>" to "<name>.rpc.>", so RPC's
  // import list grows linearly with the number of customers.
  for (const auto& [name, customer] : state.customers) {
    text += "      { service: { account: " + CustomerAccount(name) + ", subject: \"rpc.>\" }, to: " +
            inQuotes(name + ".rpc.>") + " }\n";
  }
  text += "    ]\n";
  return text + "  }\n";
}

std::string customerAccount(const std::string& name, const Customer& customer) {
  const std::string central(kCentralAccount), account = CustomerAccount(name);
  std::string text = "  " + account + " {\n";
  text += "    users: [ { user: " + inQuotes("CN=" + customer.subject) + " } ]\n";
  text += "    exports: [\n";
  text += "      { service: \"rpc.>\", accounts: [" + std::string(kRequestsAccount) + "], response_threshold: " +
          inQuotes(kResponseThreshold) + " }\n";
  text += "    ]\n";
  text += "    imports: [\n";
  text += "      { stream: { account: " + central + ", subject: " + inQuotes(kDiscoverSubject) + " } }\n";
  // Each event is imported from the central subject that carries this account's own name and is
  // reachable locally under the bare event name, so an agent publishing "endpoint.online" reaches
  // the central server under its customer's account name and cannot name another.
  for (const auto event : kEvents) {
    text += "      { service: { account: " + central + ", subject: " + inQuotes(EventSubject(account, event)) +
            " }, to: " + inQuotes(event) + " }\n";
  }
  // The discover subjects work the same way: the central subject with this account's name in the
  // second position is reachable locally under the prefix alone, and the tokens after it are kept.
  text += "      { service: { account: " + central + ", subject: " +
          inQuotes(std::string(kDiscoverPrefix) + "." + account + ".>") + " }, to: " +
          inQuotes(std::string(kDiscoverPrefix) + ".>") + " }\n";
  text += "    ]\n";
  return text + "  }\n";
}

}  // namespace

std::string NodePidFile(std::size_t node) { return "nats-" + std::to_string(node) + ".pid"; }
std::string NodeLogFile(std::size_t node) { return "nats-" + std::to_string(node) + ".log"; }

// node counts from 1; at(node - 1) throws std::out_of_range for node 0 or for a node past the last
// host.
std::string NatsConfig(const State& state, std::size_t node) {
  const std::string n = std::to_string(node);
  const std::string& host = state.natsHosts.at(node - 1);
  std::string text;
  text += "# Messaging node " + n + " of the VARLO central side, written by varlo-central.\n";
  text += "# Start it from this folder: nats-server -c nats-" + n + ".conf\n";
  text += "# After adding or removing a customer, run varlo-central nats-config and then\n";
  text += "# varlo-central reload (it reloads each node twice: a customer account added\n";
  text += "# by a reload is wired to the central account only by the next one).\n";
  text += "# Party ids are not part of this file: adding one needs no reload.\n";
  text += "server_name: node-" + n + "\n";
  text += "listen: " + inQuotes(host + ":" + std::to_string(kClientPort)) + "\n";
  text += "pid_file: " + inQuotes(NodePidFile(node)) + "\n";
  text += "log_file: " + inQuotes(NodeLogFile(node)) + "\n";
  text += "tls {\n";
  text += "  cert_file: \"node-" + n + "-cert.pem\"\n";
  text += "  key_file: \"node-" + n + "-key.pem\"\n";
  text += "  ca_file: \"ca.pem\"\n";
  text += "  verify_and_map: true\n";
  text += "  timeout: 5\n";
  text += "}\n";
  // A single node gets no cluster block, so the route user, the password and the route
  // certificates matter only with two or more hosts.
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
    // Routes go to every other node, each URL carrying the route credentials: with three hosts,
    // node 2 lists hosts 1 and 3.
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
  // The accounts are the same in every node's file; only the header, the addresses, the
  // certificate files and the routes differ from node to node.
  text += "accounts {\n";
  text += centralAccount(state);
  text += requestsAccount(state);
  for (const auto& [name, customer] : state.customers) text += customerAccount(name, customer);
  text += "}\n";
  return text;
}

}  // namespace varlo::central
