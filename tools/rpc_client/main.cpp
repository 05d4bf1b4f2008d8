// varlo-rpc: speaks to running agents as the central server does. It sends
// RPC requests to a party id, pings an endpoint hash, sends a discover and
// prints every reply, and can watch the agents' announcements.
//
// With --central DIR (the folder of varlo-central) it speaks the central
// layout: a request goes to "<customer>.rpc.<party id>.<method>", the
// customer read from the folder's public party map; events and discover
// replies arrive under a subject the messaging server wrote with the
// sending customer's name, which is printed ("from CUSTOMER"), and a message
// that speaks for a party id of another customer is marked "REJECTED".
// Without it, on a plain server of one account, the agent's own subjects are
// used as they are.
#include <nats/nats.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/deployment.hpp"
#include "crypto/endpoint_hash.hpp"
#include "event_check.hpp"
#include "fleet.hpp"
#include "names.hpp"
#include "party_map.hpp"
#include "subjects.hpp"

namespace {

namespace fs = std::filesystem;
namespace central = varlo::central;

// Printed by usage(): to stdout with exit status 0 for -h or --help, or to stderr after a one-line
// problem with exit status 2. The exit statuses it lists come from request(), fail() and usage().
const char* const kUsage =
    "usage: varlo-rpc [options] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  request PARTY_ID METHOD [ARGS_JSON]  call a method (ARGS_JSON is a JSON array, default [])\n"
    "  ping HASH                            ping an endpoint by its hash\n"
    "  ping-party PARTY_ID                  ping by party id (the hash from --central, or from\n"
    "                                       --deployment's hash table)\n"
    "  discover                             ask every endpoint; prints each reply until --wait ends\n"
    "  watch                                print endpoint.online, endpoint.offline and events.update\n"
    "                                       in their order of arrival until --wait ends\n"
    "  fleet                                (with --central) one discover, then a line per instance:\n"
    "                                       customer, party id, type, version, answered or not;\n"
    "                                       exits 1 when a party id of the map did not answer\n"
    "\n"
    "options:\n"
    "  --url URL           messaging server, or several separated by commas\n"
    "                      (default nats://localhost:4222)\n"
    "  --ca FILE           trusted CA certificate (PEM)\n"
    "  --cert FILE         client certificate (PEM)\n"
    "  --key FILE          client key (PEM)\n"
    "  --certs DIR         DIR/ca.pem with DIR/client-cert.pem and DIR/client-key.pem, or with\n"
    "                      DIR/client.pem (a customer's folder)\n"
    "  --central DIR       the folder of varlo-central: requests go through each party id's\n"
    "                      customer; events and discover replies show the customer that sent them\n"
    "                      and are marked REJECTED when they speak for another customer's party id\n"
    "  --customer NAME     the customer to address (requests and pings) without --central\n"
    "  --deployment FILE   deployment.json, for the endpoint hash table (ping-party without --central)\n"
    "  --timeout SECONDS   request time-out (default 10)\n"
    "  --wait SECONDS      how long discover and watch listen (default 5)\n"
    "\n"
    "exit status: 0 on an \"ok\" reply, 1 on an \"error\" reply or no reply, 2 on bad usage\n";

// Collects the parsed flags. words holds every argument not taken as an option or its value, and
// words[0] is the command. timeout and wait are seconds already checked by seconds().
struct Options {
  std::string url = "nats://localhost:4222";
  std::string ca, cert, key, deployment, central, customer;
  double timeout = 10, wait = 5;
  std::vector<std::string> words;
};

// With no problem (only -h or --help) the help goes to stdout and the exit is 0. With a problem it
// prints "varlo-rpc: problem", a blank line and the help to stderr, then exits 2.
[[noreturn]] void usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "varlo-rpc: %s\n\n", problem.c_str());
  std::fputs(kUsage, problem.empty() ? stdout : stderr);
  std::exit(problem.empty() ? 0 : 2);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "varlo-rpc: %s\n", what.c_str());
  std::exit(1);
}

// Prefers the library's last error text, which can say more than the status alone. It falls back
// to natsStatus_GetText(s) when that text is null or empty.
[[noreturn]] void fail(const std::string& what, natsStatus s) {
  const char* detail = nats_GetLastError(nullptr);
  fail(what + ": " + (detail && *detail ? detail : natsStatus_GetText(s)));
}

// strtod must use the whole text: "5s" stops at 's' and is rejected, as are "", "inf", "nan", 0
// and negatives. Capping at 86400 keeps the later value * 1000 millisecond conversions small; for
// example 2.5 becomes 2500 ms.
double seconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 || value > 86400) {
    usage(option + " takes a number of seconds above 0 and at most 86400, not \"" + text + "\"");
  }
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the flag and advances i so the loop does not also read it as a
    // word. A flag given last is a usage error with exit 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--url") {
      o.url = value();
    } else if (a == "--ca") {
      o.ca = value();
    } else if (a == "--cert") {
      o.cert = value();
    } else if (a == "--key") {
      o.key = value();
    } else if (a == "--certs") {
      // ca is always DIR/ca.pem. The combined DIR/client.pem is used for both cert and key only
      // when client-cert.pem is absent and client.pem exists. Otherwise the separate names are set
      // even if they are missing, and connect() then fails reading them. The error_code makes a
      // failing exists() count as false instead of throwing.
      const fs::path dir = value();
      o.ca = dir / "ca.pem";
      std::error_code ec;
      if (!fs::exists(dir / "client-cert.pem", ec) && fs::exists(dir / "client.pem", ec)) {
        o.cert = o.key = dir / "client.pem";
      } else {
        o.cert = dir / "client-cert.pem", o.key = dir / "client-key.pem";
      }
    } else if (a == "--central") {
      o.central = value();
    } else if (a == "--customer") {
      o.customer = value();
    } else if (a == "--deployment") {
      o.deployment = value();
    } else if (a == "--timeout") {
      o.timeout = seconds(a, value());
    } else if (a == "--wait") {
      o.wait = seconds(a, value());
    } else if (a == "-h" || a == "--help") {
      usage();
    } else if (a.starts_with("--")) {
      usage("unknown option " + a);
    } else {
      o.words.push_back(a);
    }
  }
  if (o.words.empty()) usage("no command");
  // connect() turns on TLS only when ca is set, so without this check a --cert given alone would
  // be silently ignored.
  if (!o.cert.empty() && o.ca.empty()) usage("--cert needs --ca (or use --certs DIR)");
  return o;
}

// Builds options from url and, only when ca is set, TLS with the CA and an optional client chain.
// The options are destroyed after the attempt whether or not it succeeds. Every failure exits 1
// through fail(), so the returned connection is always usable.
natsConnection* connect(const Options& o) {
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s == NATS_OK) s = natsOptions_SetURL(opts, o.url.c_str());
  if (s == NATS_OK && !o.ca.empty()) {
    s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(opts, o.ca.c_str());
    if (s == NATS_OK && !o.cert.empty()) s = natsOptions_LoadCertificatesChain(opts, o.cert.c_str(), o.key.c_str());
  }
  if (s != NATS_OK) fail("read the TLS files (--certs, --ca, --cert, --key)", s);
  natsConnection* nc = nullptr;
  s = natsConnection_Connect(&nc, opts);
  natsOptions_Destroy(opts);
  if (s != NATS_OK) {
    std::string hint;
    if (o.ca.empty()) hint = " (a server with TLS needs --certs DIR or --ca FILE)";
    fail("connect to " + o.url + hint, s);
  }
  return nc;
}

// Prints a message; with `attributed`, the customer its subject names and,
// given the party map, why it must not be trusted.
void printMessage(natsMsg* msg, bool withSubject, bool attributed, const central::PartyMap* map) {
  // The payload is taken by its length and written with fwrite, so its bytes are printed as they
  // are. The flush after each message makes output appear at once when piped.
  const std::string_view data(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  if (withSubject) std::printf("%s ", natsMsg_GetSubject(msg));
  if (attributed) {
    // CheckEvent reports the customer named by the subject and a problem text; either may be
    // empty, and each is printed only when set.
    const auto check = central::CheckEvent(natsMsg_GetSubject(msg), data, map);
    if (!check.customer.empty()) std::printf("from %s ", check.customer.c_str());
    if (!check.problem.empty()) std::printf("REJECTED (%s) ", check.problem.c_str());
  }
  std::fwrite(data.data(), 1, data.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Converts the timeout to milliseconds, e.g. 10 s to 10000. A time-out, no responders or any other
// error exits 1 through fail(). The reply is printed raw before it is parsed.
int request(natsConnection* nc, const Options& o, const std::string& subject, const std::string& payload) {
  natsMsg* reply = nullptr;
  const natsStatus s = natsConnection_RequestString(&reply, nc, subject.c_str(), payload.c_str(),
                                                   static_cast<int64_t>(o.timeout * 1000));
  if (s == NATS_TIMEOUT) {
    fail("no reply on " + subject + " within " + std::to_string(o.timeout) +
         " s (no agent serves it, or it did not answer in time)");
  }
  if (s == NATS_NO_RESPONDERS) fail("no agent serves " + subject);
  if (s != NATS_OK) fail("request " + subject, s);
  printMessage(reply, false, false, nullptr);
  const std::string_view data(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  const auto body = nlohmann::json::parse(data, nullptr, false);
  // Only a JSON object whose "status" is "error" gives exit status 1. Non-JSON (parse without
  // exceptions yields a discarded value), arrays, and objects without "status" count as ok.
  const bool ok = !body.is_object() || body.value("status", "ok") != "error";
  natsMsg_Destroy(reply);
  return ok ? 0 : 1;
}

// Prints every message on `subject` in its order of arrival until the wait
// ends, keeping only those `keep` accepts; with `requestSubject` set, first
// sends that request with `replySubject` as its reply subject.
int listen(natsConnection* nc, const Options& o, const central::PartyMap* map, bool attributed,
           const std::string& subject, bool (*keep)(const char*), const std::string& requestSubject = "",
           const std::string& replySubject = "") {
  natsSubscription* sub = nullptr;
  // The subscription is made before the request is published, so a fast reply cannot arrive before
  // anyone listens. The flush sends both to the server before the wait starts.
  natsStatus s = natsConnection_SubscribeSync(&sub, nc, subject.c_str());
  if (s != NATS_OK) fail("subscribe " + subject, s);
  if (!requestSubject.empty()) {
    s = natsConnection_PublishRequestString(nc, requestSubject.c_str(), replySubject.c_str(), "[]");
    if (s != NATS_OK) fail("publish " + requestSubject, s);
  }
  natsConnection_Flush(nc);
  // For example, wait 5 gives a deadline 5000 ms away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.wait * 1000));
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    natsMsg* msg = nullptr;
    // Waits at most the time left, but at least 1 ms so a sub-millisecond remainder is never
    // passed as 0. A time-out or error just rechecks the deadline. The function always returns 0,
    // whatever arrived.
    if (natsSubscription_NextMsg(&msg, sub, std::max<int64_t>(1, left)) != NATS_OK) continue;
    if (keep(natsMsg_GetSubject(msg))) printMessage(msg, true, attributed, map);
    natsMsg_Destroy(msg);
  }
  natsSubscription_Destroy(sub);
  return 0;
}

// Used by discover, whose subscription already limits what arrives.
bool anyMessage(const char*) { return true; }

// Matches a subject equal to an event name, or one that starts with kEventPrefix and ends in "."
// followed by that event name. watch needs this filter because, without --central, it subscribes
// to ">" and receives everything.
bool isEvent(const char* subject) {
  const std::string_view s(subject);
  for (const auto event : central::kEvents) {
    if (s == event || (s.size() > event.size() && s.ends_with(event) && s[s.size() - event.size() - 1] == '.' &&
                       s.starts_with(central::kEventPrefix))) {
      return true;
    }
  }
  return false;
}

// Keeps the part after the last dot of a fresh inbox name, so the reply subject is unique per run
// without using the _INBOX prefix. If the name has no dot, rfind gives npos and npos + 1 wraps to
// 0, so the whole name is kept.
std::string uniqueToken() {
  natsInbox* inbox = nullptr;
  if (natsInbox_Create(&inbox) != NATS_OK || inbox == nullptr) fail("make a unique reply subject: out of memory");
  const std::string_view text(inbox);
  std::string unique(text.substr(text.rfind('.') + 1));
  natsInbox_Destroy(inbox);
  return unique;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const auto& w = o.words;
  // parse() has already rejected an empty word list, so w[0] exists.
  const std::string& command = w[0];

  // Loaded only with --central. A load failure exits 1 before any connection.
  std::optional<central::PartyMap> map;
  if (!o.central.empty()) {
    auto loaded = central::LoadPartyMap(o.central);
    if (!loaded) fail(loaded.error().message);
    map = std::move(*loaded);
  }
  // The name is validated only when no party map is loaded.
  if (!o.customer.empty() && !map) {
    // Checked as the central folder checks it: it becomes a subject token.
    auto st = central::CheckCustomerName(o.customer);
    if (!st) usage("--customer: " + st.error().message);
  }
  // The prefix a request for `party` (a party id or an endpoint hash) goes
  // through: its customer's, in the central layout.
  const auto address = [&](const std::string& party, const std::string& method) -> std::string {
    // Resolution order: an explicit --customer wins. Without a map the plain layout is used, e.g.
    // "rpc.abc.ping". With a map, party is looked up first as a party id and then as a hash across
    // every customer. If none of these applies, fail() exits 1.
    if (!o.customer.empty()) return central::RequestSubject(o.customer, party, method);
    if (!map) return "rpc." + party + "." + method;
    if (const auto* found = map->Find(party)) return central::RequestSubject(found->customer, party, method);
    for (const auto& [customer, parties] : map->Customers()) {
      for (const auto& [id, hash] : parties) {
        if (hash == party) return central::RequestSubject(customer, party, method);
      }
    }
    fail("party id or hash \"" + party + "\" is not in the party map of " + o.central +
         " (add it with varlo-central party add " + o.central + " CUSTOMER " + party + ")");
  };

  std::string subject, payload;
  if (command == "request") {
    // Accepts two or three words after the command. ARGS_JSON defaults to "[]" and must parse as
    // an array; this is checked before connecting, so a bad argument exits 2 without touching the
    // server.
    if (w.size() < 3 || w.size() > 4) usage("request takes PARTY_ID METHOD [ARGS_JSON]");
    payload = w.size() == 4 ? w[3] : "[]";
    if (!nlohmann::json::parse(payload, nullptr, false).is_array()) {
      usage("ARGS_JSON must be a JSON array, such as '[\"SELECT 1\"]', not " + payload);
    }
    subject = address(w[1], w[2]);
  } else if (command == "ping") {
    if (w.size() != 2) usage("ping takes a hash");
    subject = address(w[1], "ping");
  } else if (command == "ping-party") {
    if (w.size() != 2) usage("ping-party takes a party id");
    // With a map, the stored hash and customer are used directly. Without one, the hash is
    // generated from the party id and the deployment's hash table, then goes through address(), so
    // it uses --customer or the plain layout.
    if (map) {
      const auto* found = map->Find(w[1]);
      if (found == nullptr) fail("party id \"" + w[1] + "\" is not in the party map of " + o.central);
      subject = central::PingSubjectFor(found->customer, found->hash);
    } else {
      if (o.deployment.empty()) usage("ping-party needs --central DIR or --deployment FILE");
      auto deployment = varlo::config::LoadDeployment(o.deployment);
      if (!deployment) fail(deployment.error().message);
      auto hash = varlo::crypto::GenerateEndpointHash(w[1], deployment->endpointHashTable);
      if (!hash) fail(hash.error().message);
      subject = address(*hash, "ping");
    }
  } else if (command == "fleet") {
    // fleet only checks its arguments here; its work runs after the connection is made.
    if (w.size() != 1) usage("fleet takes no arguments");
    if (!map) usage("fleet needs --central DIR");
  } else if (command == "discover" || command == "watch") {
    if (w.size() != 1) usage(command + " takes no arguments");
  } else {
    usage("unknown command " + command);
  }

  // Initializes the library before connect(); nats_Close at the end undoes it.
  nats_Open(-1);
  natsConnection* nc = connect(o);
  int rc = 0;
  // A null pointer tells CheckEvent there is no party map to check against.
  const central::PartyMap* checks = map ? &*map : nullptr;
  if (command == "discover") {
    // Replies go under the discover prefix, which customer accounts can
    // answer into (never the central server's _INBOX); in the central layout
    // each arrives with its customer's name after the prefix.
    const std::string unique = uniqueToken();
    // Without --central the subscription is this reply subject itself. With it, the subscription
    // is the wildcard built from the same unique token, since each reply comes back with its
    // customer's name after the prefix. The request body is "[]".
    const std::string reply = std::string(central::kDiscoverPrefix) + "." + unique;
    rc = listen(nc, o, checks, map.has_value(), map ? central::DiscoverReplyWildcard(unique) : reply, anyMessage,
                std::string(central::kDiscoverSubject), reply);
  } else if (command == "fleet") {
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(o.wait * 1000));
    // Any nonzero result from Fleet becomes exit status 1.
    rc = varlo::rpc::Fleet(nc, *map, o.central, wait, std::cout) == 0 ? 0 : 1;
  } else if (command == "watch") {
    // With a map, the subscription is the event prefix followed by exactly three single-token
    // wildcards. Without one it is everything, and isEvent keeps only events.
    rc = listen(nc, o, checks, map.has_value(), map ? std::string(central::kEventPrefix) + ".*.*.*" : ">", isEvent);
  } else {
    rc = request(nc, o, subject, payload);
  }
  // The connection is destroyed before nats_Close, and only then is the exit status returned.
  natsConnection_Destroy(nc);
  nats_Close();
  return rc;
}
