// varlo-rpc: speaks to running agents as the central server does. It sends
// RPC requests to a party id, pings an endpoint hash, sends a discover and
// prints every reply, and can watch the agents' announcements. In the central
// layout written by varlo-central it shows the sending account the messaging
// server stamped on every event and discover reply, and with --central marks
// an event whose party id does not belong to that account.
#include <nats/nats.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/deployment.hpp"
#include "crypto/endpoint_hash.hpp"
#include "event_check.hpp"
#include "nats_layout.hpp"
#include "state.hpp"

namespace {

const char* const kUsage =
    "usage: varlo-rpc [options] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  request PARTY_ID METHOD [ARGS_JSON]  call a method (ARGS_JSON defaults to [])\n"
    "  ping HASH                            ping an endpoint by its hash\n"
    "  ping-party PARTY_ID                  ping by party id (needs --deployment for the hash table)\n"
    "  discover                             ask every endpoint; prints each reply until --wait ends\n"
    "                                       (replies come back under the subject prefix _DISCOVER.)\n"
    "  watch                                print endpoint.online, endpoint.offline and events.update\n"
    "                                       until --wait ends, each with the sending account the\n"
    "                                       messaging server stamped (\"from ACCOUNT\")\n"
    "\n"
    "options:\n"
    "  --url URL           messaging server, or several separated by commas\n"
    "                      (default nats://localhost:4222)\n"
    "  --ca FILE           trusted CA certificate (PEM)\n"
    "  --cert FILE         client certificate (PEM)\n"
    "  --key FILE          client key (PEM)\n"
    "  --certs DIR         shorthand for DIR/ca.pem, DIR/client-cert.pem, DIR/client-key.pem\n"
    "  --deployment FILE   deployment.json, for the endpoint hash table\n"
    "  --central DIR       the folder of varlo-central: marks \"REJECTED\" an event or reply\n"
    "                      without a stamped account or naming a party id of another account\n"
    "  --timeout SECONDS   request time-out (default 10)\n"
    "  --wait SECONDS      how long discover and watch listen (default 5)\n";

struct Options {
  std::string url = "nats://localhost:4222";
  std::string ca, cert, key, deployment, central;
  double timeout = 10, wait = 5;
  std::vector<std::string> words;
};

[[noreturn]] void usage(const char* problem = nullptr) {
  if (problem) std::fprintf(stderr, "varlo-rpc: %s\n\n", problem);
  std::fputs(kUsage, stderr);
  std::exit(2);
}

[[noreturn]] void fail(const std::string& what, natsStatus s) {
  const char* detail = nats_GetLastError(nullptr);
  std::fprintf(stderr, "varlo-rpc: %s: %s\n", what.c_str(), detail && *detail ? detail : natsStatus_GetText(s));
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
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
      const std::string dir = value();
      o.ca = dir + "/ca.pem", o.cert = dir + "/client-cert.pem", o.key = dir + "/client-key.pem";
    } else if (a == "--central") {
      o.central = value();
    } else if (a == "--deployment") {
      o.deployment = value();
    } else if (a == "--timeout") {
      o.timeout = std::atof(value().c_str());
    } else if (a == "--wait") {
      o.wait = std::atof(value().c_str());
    } else if (a == "-h" || a == "--help") {
      usage();
    } else if (a.starts_with("--")) {
      usage(("unknown option " + a).c_str());
    } else {
      o.words.push_back(a);
    }
  }
  if (o.words.empty()) usage("no command");
  return o;
}

natsConnection* connect(const Options& o) {
  natsOptions* opts = nullptr;
  natsStatus s = natsOptions_Create(&opts);
  if (s == NATS_OK) s = natsOptions_SetURL(opts, o.url.c_str());
  if (s == NATS_OK && !o.ca.empty()) {
    s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(opts, o.ca.c_str());
    if (s == NATS_OK && !o.cert.empty()) s = natsOptions_LoadCertificatesChain(opts, o.cert.c_str(), o.key.c_str());
  }
  if (s != NATS_OK) fail("options", s);
  natsConnection* nc = nullptr;
  s = natsConnection_Connect(&nc, opts);
  natsOptions_Destroy(opts);
  if (s != NATS_OK) fail("connect to " + o.url, s);
  return nc;
}

// Prints a message; with `stamped`, the sending account the server stamped
// into the exact "Nats-Request-Info" header and, given the central state,
// why the message must not be trusted.
void printMessage(natsMsg* msg, bool withSubject, bool stamped = false,
                  const varlo::central::State* state = nullptr) {
  if (withSubject) std::printf("%s ", natsMsg_GetSubject(msg));
  if (stamped) {
    const char* info = nullptr;
    if (natsMsgHeader_Get(msg, varlo::central::kRequestInfoHeader, &info) != NATS_OK) info = nullptr;
    const std::string_view data(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    const auto check = varlo::central::CheckEvent(natsMsg_GetSubject(msg), data, info, state);
    if (!check.account.empty()) std::printf("from %s ", check.account.c_str());
    if (!check.problem.empty()) std::printf("REJECTED (%s) ", check.problem.c_str());
  }
  std::fwrite(natsMsg_GetData(msg), 1, static_cast<std::size_t>(natsMsg_GetDataLength(msg)), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int request(natsConnection* nc, const Options& o, const std::string& subject, const std::string& payload) {
  natsMsg* reply = nullptr;
  const natsStatus s = natsConnection_RequestString(&reply, nc, subject.c_str(), payload.c_str(),
                                                   static_cast<int64_t>(o.timeout * 1000));
  if (s != NATS_OK) fail("request " + subject, s);
  printMessage(reply, false);
  natsMsg_Destroy(reply);
  return 0;
}

// Prints every message on `subjects` (with its subject when several) until
// the wait ends; with `requestSubject` set, first sends that request with the
// subscription's inbox as reply subject.
int listen(natsConnection* nc, const Options& o, const varlo::central::State* state,
           const std::vector<std::string>& subjects, const std::string& requestSubject = "") {
  std::vector<natsSubscription*> subs;
  for (const auto& subject : subjects) {
    natsSubscription* sub = nullptr;
    const natsStatus s = natsConnection_SubscribeSync(&sub, nc, subject.c_str());
    if (s != NATS_OK) fail("subscribe " + subject, s);
    subs.push_back(sub);
  }
  if (!requestSubject.empty()) {
    const natsStatus s = natsConnection_PublishRequestString(nc, requestSubject.c_str(), subjects[0].c_str(), "[]");
    if (s != NATS_OK) fail("publish " + requestSubject, s);
  }
  natsConnection_Flush(nc);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.wait * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    bool any = false;
    for (auto* sub : subs) {
      natsMsg* msg = nullptr;
      if (natsSubscription_NextMsg(&msg, sub, 50) == NATS_OK) {
        printMessage(msg, subjects.size() > 1, true, state);
        natsMsg_Destroy(msg);
        any = true;
      }
    }
    if (!any) std::this_thread::yield();
  }
  for (auto* sub : subs) natsSubscription_Destroy(sub);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const auto& w = o.words;
  const std::string& command = w[0];

  std::string pingHash;
  if (command == "ping-party") {
    if (w.size() != 2) usage("ping-party takes a party id");
    if (o.deployment.empty()) usage("ping-party needs --deployment");
    auto deployment = varlo::config::LoadDeployment(o.deployment);
    if (!deployment) {
      std::fprintf(stderr, "varlo-rpc: %s\n", deployment.error().message.c_str());
      return 1;
    }
    auto hash = varlo::crypto::GenerateEndpointHash(w[1], deployment->endpointHashTable);
    if (!hash) {
      std::fprintf(stderr, "varlo-rpc: %s\n", hash.error().message.c_str());
      return 1;
    }
    pingHash = *hash;
  }

  std::optional<varlo::central::State> central;
  if (!o.central.empty()) {
    auto state = varlo::central::LoadState(o.central);
    if (!state) {
      std::fprintf(stderr, "varlo-rpc: %s\n", state.error().message.c_str());
      return 1;
    }
    central = std::move(*state);
  }
  const varlo::central::State* state = central ? &*central : nullptr;

  nats_Open(-1);
  natsConnection* nc = connect(o);
  int rc = 0;
  if (command == "request") {
    if (w.size() < 3 || w.size() > 4) usage("request takes PARTY_ID METHOD [ARGS_JSON]");
    rc = request(nc, o, "rpc." + w[1] + "." + w[2], w.size() == 4 ? w[3] : "[]");
  } else if (command == "ping") {
    if (w.size() != 2) usage("ping takes a hash");
    rc = request(nc, o, "rpc." + w[1] + ".ping", "");
  } else if (command == "ping-party") {
    rc = request(nc, o, "rpc." + pingHash + ".ping", "");
  } else if (command == "discover") {
    // A fresh inbox's unique part under the discover prefix: the customer
    // accounts can answer there, never into the central server's _INBOX.
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    const std::string unique(inbox + std::string_view(inbox).find('.'));
    natsInbox_Destroy(inbox);
    rc = listen(nc, o, state, {std::string(varlo::central::kDiscoverPrefix) + unique}, "endpoint.discover");
  } else if (command == "watch") {
    rc = listen(nc, o, state, {"endpoint.online", "endpoint.offline", "events.update"});
  } else {
    usage(("unknown command " + command).c_str());
  }
  natsConnection_Destroy(nc);
  nats_Close();
  return rc;
}
