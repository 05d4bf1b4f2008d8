/*
 * Reloads the messaging nodes that run on this machine and then proves that the listed customers
 * work on them. Reload finds the local nodes by their pid files, and reloadOnce sends each a
 * SIGHUP and waits for a new reload line in its log; every local node goes through this twice.
 * checkAll then connects to each node once as the central server and once as each listed customer,
 * and exchanges a discover message and a request between them. A failed check costs one more round
 * of reloads and one more check before its error is returned.
 */
#include "reload.hpp"

#include <nats/nats.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "nats_layout.hpp"
#include "names.hpp"
#include "state.hpp"
#include "subjects.hpp"

namespace varlo::central {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The exact line a node logs after a reload; counting it is how the end of a reload is detected.
constexpr std::string_view kReloaded = "Reloaded server configuration";
// A reload re-reads every account: seconds for thousands of customers on
// a busy machine, so the bound is generous.
constexpr auto kReloadBound = std::chrono::seconds(300);
// How long each check waits for a discover message or a reply, in milliseconds.
constexpr int kCheckMillis = 2000;
// With one extra round, Reload runs at most three rounds of reloads and two checks.
constexpr int kExtraRounds = 1;

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file gives an empty string, which counts as zero reloads or as no
  // running process.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t countReloads(const fs::path& log) {
  const std::string text = fileText(log);
  std::size_t n = 0;
  // A reload is detected when this count rises above its value from before the signal, so reloads
  // logged earlier do not count.
  for (auto at = text.find(kReloaded); at != std::string::npos; at = text.find(kReloaded, at + 1)) ++n;
  return n;
}

// Whether `pid` is a running nats-server: a pid file left behind by a node
// that stopped may name another program by now, which a SIGHUP would end.
bool isNatsServer(pid_t pid) {
  // /proc/<pid>/comm holds the program name followed by a newline, which is trimmed; a process
  // that no longer exists gives an empty name and fails the comparison.
  std::string comm = fileText("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  return comm == "nats-server";
}

// Sends the node one reload and waits until its log says it is done.
Status reloadOnce(std::size_t node, pid_t pid, const fs::path& log) {
  if (!isNatsServer(pid)) {
    return Fail("node " + std::to_string(node) + ": process " + std::to_string(pid) +
                " named by its pid file is not a running nats-server (start the node, or remove the stale pid file)");
  }
  // Counted before the signal, so any reload logged after it is seen as new.
  const std::size_t before = countReloads(log);
  if (::kill(pid, SIGHUP) != 0) {
    return Fail("node " + std::to_string(node) + ": cannot signal process " + std::to_string(pid) +
                " (is the node running, and is this its owner?)");
  }
  const auto deadline = Clock::now() + kReloadBound;
  // Polls the log every 50 ms until the count rises or 300 s pass; a node that refuses its
  // configuration logs no such line, so the wait ends in the time-out.
  while (countReloads(log) <= before) {
    if (Clock::now() > deadline) {
      return Fail("node " + std::to_string(node) + " did not log \"" + std::string(kReloaded) + "\" in " +
                  log.string() + " within 300 s (a configuration it refuses is logged there)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Ok();
}

struct NatsDeleter {
  void operator()(natsConnection* nc) const { natsConnection_Destroy(nc); }
  void operator()(natsSubscription* sub) const { natsSubscription_Destroy(sub); }
  void operator()(natsMsg* msg) const { natsMsg_Destroy(msg); }
  void operator()(natsInbox* inbox) const { natsInbox_Destroy(inbox); }
};
template <typename T>
using Owned = std::unique_ptr<T, NatsDeleter>;

Result<Owned<natsConnection>> connectAs(const std::string& url, const fs::path& ca, const fs::path& cert,
                                        const fs::path& key) {
  natsOptions* raw = nullptr;
  if (natsOptions_Create(&raw) != NATS_OK) return Fail("connect to " + url + ": out of memory");
  // The options are released on every return; MaxReconnect 0 makes a lost connection fail instead
  // of retrying, and 5000 ms bounds the connect.
  std::unique_ptr<natsOptions, void (*)(natsOptions*)> opts(raw, natsOptions_Destroy);
  natsStatus s = natsOptions_SetURL(raw, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetSecure(raw, true);
  if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(raw, ca.c_str());
  if (s == NATS_OK) s = natsOptions_LoadCertificatesChain(raw, cert.c_str(), key.c_str());
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, 0);
  if (s == NATS_OK) s = natsOptions_SetTimeout(raw, 5000);
  natsConnection* nc = nullptr;
  if (s == NATS_OK) s = natsConnection_Connect(&nc, raw);
  if (s != NATS_OK) {
    // Prefers the library's last error text, which names the TLS or network cause, over the
    // generic status text.
    const char* detail = nats_GetLastError(nullptr);
    return Fail("connect to " + url + " with " + cert.string() + ": " +
                (detail && *detail ? detail : natsStatus_GetText(s)));
  }
  return Owned<natsConnection>(nc);
}

// Answers every request on the customer's side with "ok".
void answer(natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
  // A message handed to a callback is owned by it, so it is destroyed here.
  if (const char* reply = natsMsg_GetReply(msg)) natsConnection_PublishString(nc, reply, "ok");
  natsMsg_Destroy(msg);
}

// Whether `customer` is heard (its discover reply arrives under its name)
// and answers (a request through its prefix reaches it), on `url`.
Status checkCustomer(const fs::path& dir, const std::string& url, const std::string& customer) {
  const fs::path central = dir / "central", folder = dir / "customers" / customer;
  auto c = connectAs(url, central / "ca.pem", central / "client-cert.pem", central / "client-key.pem");
  if (!c) return std::unexpected(c.error());
  auto k = connectAs(url, folder / "ca.pem", folder / "client.pem", folder / "client.pem");
  if (!k) return std::unexpected(k.error());

  // The last token of a fresh inbox serves as a unique token, so checks running at the same time,
  // or left over from earlier ones, do not receive each other's messages.
  natsInbox* rawInbox = nullptr;
  if (natsInbox_Create(&rawInbox) != NATS_OK) return Fail("make a unique subject: out of memory");
  const Owned<natsInbox> inbox(rawInbox);
  const std::string_view text(rawInbox);
  const std::string unique(text.substr(text.rfind('.') + 1));

  natsSubscription* raw = nullptr;
  if (natsConnection_SubscribeSync(&raw, c->get(), DiscoverReplyWildcard(unique).c_str()) != NATS_OK) {
    return Fail("subscribe as the central server on " + url);
  }
  const Owned<natsSubscription> heard(raw);
  // The probe stands in as a party id that the customer serves; party ids need no reload, so any
  // name works.
  const std::string probe = "reload-check-" + unique;
  if (natsConnection_Subscribe(&raw, k->get(), ("rpc." + probe + ".ping").c_str(), answer, nullptr) != NATS_OK) {
    return Fail("subscribe as customer \"" + customer + "\" on " + url);
  }
  const Owned<natsSubscription> served(raw);
  // Flushing both connections makes the server register both subscriptions before anything is
  // published.
  natsConnection_Flush(c->get());
  natsConnection_Flush(k->get());

  // The customer publishes under the discover prefix; its account's import should deliver the
  // message to the central server under a subject naming the customer, which SenderOf reads back.
  natsConnection_PublishString(k->get(), (std::string(kDiscoverPrefix) + "." + unique).c_str(), "reload check");
  natsConnection_Flush(k->get());
  natsMsg* msg = nullptr;
  if (natsSubscription_NextMsg(&msg, heard.get(), kCheckMillis) != NATS_OK) {
    return Fail("customer \"" + customer + "\" is not heard on " + url);
  }
  const Owned<natsMsg> got(msg);
  const auto sender = SenderOf(natsMsg_GetSubject(msg));
  // A message arriving under another customer's name means the accounts are wired wrongly, and it
  // fails the check just as silence does.
  if (!sender || sender->customer != customer) {
    return Fail("customer \"" + customer + "\"'s message arrived on " + url + " as " + natsMsg_GetSubject(msg));
  }
  natsMsg* reply = nullptr;
  // The request goes from the central account through RPC to the customer's "rpc." subject, where
  // answer replies "ok".
  if (natsConnection_RequestString(&reply, c->get(), PingSubjectFor(customer, probe).c_str(), "", kCheckMillis) !=
      NATS_OK) {
    return Fail("customer \"" + customer + "\" does not answer through its prefix on " + url);
  }
  natsMsg_Destroy(reply);
  return Ok();
}

Status checkAll(const fs::path& dir, const State& state, const std::vector<std::size_t>& nodes,
                const std::vector<std::string>& customers) {
  for (const std::size_t node : nodes) {
    const std::string url = "nats://" + state.natsHosts[node - 1] + ":" + std::to_string(kClientPort);
    for (const auto& customer : customers) {
      // Customers that are no longer in the state are skipped: their identity is expected to be
      // refused, not to answer.
      if (!state.customers.contains(customer)) continue;
      if (auto st = checkCustomer(dir, url, customer); !st) return st;
    }
  }
  return Ok();
}

}  // namespace

// Customer names are checked before any node is signalled, so a bad name leaves every node
// untouched.
Status Reload(const fs::path& dir, const std::vector<std::string>& customers, std::ostream& out) {
  auto state = LoadState(dir);
  if (!state) return std::unexpected(state.error());
  for (const auto& customer : customers) {
    if (auto st = CheckCustomerName(customer); !st) return st;
  }
  const fs::path nats = dir / "nats";
  std::vector<std::size_t> local;
  std::vector<pid_t> pids;
  for (std::size_t node = 1; node <= state->natsHosts.size(); ++node) {
    std::ifstream pidFile(nats / NodePidFile(node));
    long pid = 0;
    // A missing, unreadable or non-positive pid means the node does not run here: it is reported
    // and skipped, not treated as an error.
    if (!(pidFile >> pid) || pid <= 0) {
      out << "node " << node << " (" << state->natsHosts[node - 1] << "): no " << NodePidFile(node) << " in "
          << nats.string() << ", so it does not run here: run varlo-central reload on its machine\n";
      continue;
    }
    local.push_back(node);
    pids.push_back(static_cast<pid_t>(pid));
  }
  if (local.empty()) return Fail("no messaging node of this central folder runs on this machine");

  const auto reloadAll = [&]() -> Status {
    for (std::size_t i = 0; i < local.size(); ++i) {
      if (auto st = reloadOnce(local[i], pids[i], nats / NodeLogFile(local[i])); !st) return st;
    }
    return Ok();
  };
  Status result = Ok();
  // Two rounds, because a customer account added by one reload is wired to the central account
  // only by the next; the loop stops at the first failing reload.
  for (int round = 0; round < 2 && result; ++round) result = reloadAll();
  if (result) {
    // extra counts retries: a failed check leads to one more round of reloads, and the second
    // check's result is final either way.
    for (int extra = 0;; ++extra) {
      result = checkAll(dir, *state, local, customers);
      if (result || extra == kExtraRounds) break;
      out << "check failed (" << result.error().message << "): reloading once more\n";
      result = reloadAll();
      if (!result) break;
    }
  }
  if (!result) return result;
  for (const std::size_t node : local) out << "node " << node << " reloaded\n";
  for (const auto& customer : customers) {
    if (state->customers.contains(customer)) {
      out << "customer \"" << customer << "\" is heard and answers on every node reloaded here\n";
    } else {
      out << "customer \"" << customer << "\" is not in the central folder: its identity is now refused\n";
    }
  }
  return Ok();
}

}  // namespace varlo::central
