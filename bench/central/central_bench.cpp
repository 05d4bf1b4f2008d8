// The central side's messaging node as the customers grow: for each count
// of customers (2 party ids each), the layout varlo-central writes, a
// nats-server node started from it (on a free loopback port), and:
// - start to ready: from the node's start until it logs that it is ready,
//   wall and the node's own CPU time, and its memory then;
// - a customer added to the running node: varlo-central's customer add,
//   nats-config and reload (each node reloaded twice, then the customer
//   checked as heard and answering), wall time until it answers;
// - a request's round trip from the central server through a customer's
//   import to a responder in that customer's account, beside the floor: the
//   same request to a responder in the central account (no account crossed);
// - varlo-central's own time for one command (party add) at that size.
// The bulk of the customers is written into the state in one go (their
// certificates are never used); the customers the bench connects as are
// added with the real command.
//
//   central_bench [--customers 10,100,1000,3000] [--requests 2000]
#include <nats/nats.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "nats_layout.hpp"
#include "reload.hpp"
#include "state.hpp"
#include "subjects.hpp"

namespace {

namespace fs = std::filesystem;
namespace central = varlo::central;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "central_bench: %s\n", why.c_str());
  std::exit(1);
}

void check(const varlo::Status& st, const char* what) {
  if (!st) die(std::string(what) + ": " + st.error().message);
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process's CPU seconds (user + system) and resident memory in MiB.
std::pair<double, double> usage(pid_t pid) {
  std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  std::vector<std::string> fields;
  while (stat >> field) fields.push_back(field);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu = fields.size() > 15 ? (std::stod(fields[13]) + std::stod(fields[14])) / ticks : 0;
  double rss = 0;
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024;
  }
  return {cpu, rss};
}

struct Node {
  pid_t pid = -1;
  ~Node() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Writes the node's file with the client port moved to `port`.
void writeConfig(const fs::path& dir, int port) {
  std::ostringstream out;
  check(central::WriteNatsConfig(dir, out), "nats-config");
  const fs::path conf = dir / "nats" / "nats-1.conf";
  std::string text = readFile(conf);
  const std::string from = "127.0.0.1:" + std::to_string(central::kClientPort) + "\"";
  const auto at = text.find(from);
  if (at == std::string::npos) die("no listen line in " + conf.string());
  text.replace(at, from.size(), "127.0.0.1:" + std::to_string(port) + "\"");
  std::ofstream(conf, std::ios::trunc) << text;
}

natsConnection* connectAs(const std::string& url, const fs::path& ca, const fs::path& cert, const fs::path& key) {
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  natsOptions_SetURL(opts, url.c_str());
  natsOptions_SetSecure(opts, true);
  natsOptions_SkipServerVerification(opts, true);  // the certificate names port 4222's host, as written
  natsOptions_LoadCATrustedCertificates(opts, ca.c_str());
  natsOptions_LoadCertificatesChain(opts, cert.c_str(), key.c_str());
  natsConnection* nc = nullptr;
  const natsStatus s = natsConnection_Connect(&nc, opts);
  natsOptions_Destroy(opts);
  if (s != NATS_OK) die("connect to " + url + " as " + cert.string() + ": " + natsStatus_GetText(s));
  return nc;
}

void echo(natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
  natsConnection_PublishString(nc, natsMsg_GetReply(msg), "pong");
  natsMsg_Destroy(msg);
}

// Median and 99th percentile of `n` round trips to `subject`, in µs.
std::pair<double, double> roundTrips(natsConnection* nc, const std::string& subject, int n) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    natsMsg* reply = nullptr;
    const auto start = Clock::now();
    if (natsConnection_RequestString(&reply, nc, subject.c_str(), "ping", 5000) != NATS_OK) die("no reply on " + subject);
    us.push_back(msSince(start) * 1000);
    natsMsg_Destroy(reply);
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void measure(std::size_t customers, int requests) {
  const fs::path dir = fs::temp_directory_path() / ("central-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::ostringstream out;
  check(central::Init(dir, "127.0.0.1", "updates.example.com", out), "init");
  // The measured customer, with a real certificate, then the bulk.
  check(central::AddCustomer(dir, "measured", out), "customer add");
  check(central::AddParty(dir, "measured", "measured-1", out), "party add");
  auto state = central::LoadState(dir);
  if (!state) die(state.error().message);
  for (std::size_t i = 1; i < customers; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    state->customers[name] = central::Customer{"varlo customer " + name + " bulk", {name + "-a", name + "-b"}, "", ""};
  }
  check(central::SaveState(dir, *state), "save state");
  const int port = freePort();
  writeConfig(dir, port);
  const std::string url = "nats://127.0.0.1:" + std::to_string(port);

  Node node;
  const fs::path log = dir / "nats" / central::NodeLogFile(1);
  const auto start = Clock::now();
  node.pid = fork();
  if (node.pid == 0) {
    if (chdir((dir / "nats").c_str()) != 0) _exit(126);
    execlp("nats-server", "nats-server", "-c", "nats-1.conf", static_cast<char*>(nullptr));
    _exit(127);
  }
  while (readFile(log).find("Server is ready") == std::string::npos) {
    if (waitpid(node.pid, nullptr, WNOHANG) == node.pid) {
      node.pid = -1;
      die("the node exited: " + readFile(log).substr(0, 2000));
    }
    if (msSince(start) > 600000) die("the node was not ready within 10 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double readyMs = msSince(start);
  const auto [readyCpu, readyRss] = usage(node.pid);

  // A request through the measured customer's import, and the floor.
  const fs::path c = dir / "central", m = dir / "customers" / "measured";
  natsConnection* centralNc = connectAs(url, c / "ca.pem", c / "client-cert.pem", c / "client-key.pem");
  natsConnection* localNc = connectAs(url, c / "ca.pem", c / "client-cert.pem", c / "client-key.pem");
  natsConnection* customerNc = connectAs(url, m / "ca.pem", m / "client.pem", m / "client.pem");
  natsSubscription *imported = nullptr, *local = nullptr;
  natsConnection_Subscribe(&imported, customerNc, "rpc.measured-1.ping", echo, nullptr);
  natsConnection_Subscribe(&local, localNc, "local.ping", echo, nullptr);
  natsConnection_Flush(customerNc);
  natsConnection_Flush(localNc);
  (void)roundTrips(centralNc, "measured.rpc.measured-1.ping", 50);
  (void)roundTrips(centralNc, "local.ping", 50);
  const auto [throughP50, throughP99] = roundTrips(centralNc, "measured.rpc.measured-1.ping", requests);
  const auto [floorP50, floorP99] = roundTrips(centralNc, "local.ping", requests);

  // A customer added to the running node until it is heard and answers.
  const auto addStart = Clock::now();
  check(central::AddCustomer(dir, "added", out), "customer add");
  const double addCommandMs = msSince(addStart);
  writeConfig(dir, port);
  // Reloaded without reload's own check, which dials the hosts' port 4222:
  // the added customer is checked here, on this node's port, as reload
  // checks it (heard under its name, and answering through its prefix).
  std::ostringstream reloadOut;
  const double cpuBefore = usage(node.pid).first;
  const auto reloadStart = Clock::now();
  check(central::Reload(dir, {}, reloadOut), "reload");
  const double reloadMs = msSince(reloadStart);
  const double reloadCpu = usage(node.pid).first - cpuBefore;
  const fs::path a = dir / "customers" / "added";
  natsConnection* addedNc = connectAs(url, a / "ca.pem", a / "client.pem", a / "client.pem");
  natsSubscription *addedSub = nullptr, *heard = nullptr;
  natsConnection_Subscribe(&addedSub, addedNc, "rpc.added-1.ping", echo, nullptr);
  natsConnection_SubscribeSync(&heard, centralNc, central::DiscoverReplyWildcard("bench").c_str());
  natsConnection_Flush(addedNc);
  natsConnection_Flush(centralNc);
  natsConnection_PublishString(addedNc, "_DISCOVER.bench", "heard?");
  natsConnection_Flush(addedNc);
  natsMsg* reply = nullptr;
  if (natsSubscription_NextMsg(&reply, heard, 5000) != NATS_OK) die("the added customer is not heard after the reload");
  if (std::string(natsMsg_GetSubject(reply)) != "_DISCOVER.CUSTOMER_added.bench") die("heard under another name");
  natsMsg_Destroy(reply);
  natsSubscription_Destroy(heard);
  if (natsConnection_RequestString(&reply, centralNc, "added.rpc.added-1.ping", "", 5000) != NATS_OK) {
    die("the added customer does not answer after the reload");
  }
  natsMsg_Destroy(reply);
  const double addedMs = msSince(addStart);
  const auto [afterCpu, afterRss] = usage(node.pid);

  const auto partyStart = Clock::now();
  check(central::AddParty(dir, "added", "added-2", out), "party add");
  const double partyMs = msSince(partyStart);

  std::printf("| %zu | %.0f | %.2f | %.0f | %.0f | %.0f | %.2f | %.0f | %.0f / %.0f | %.0f / %.0f | %.0f |\n", customers,
              readyMs, readyCpu, readyRss, addCommandMs, reloadMs, reloadCpu, addedMs, throughP50, throughP99, floorP50,
              floorP99, partyMs);
  std::fprintf(stderr, "  %zu customers: memory after the two reloads %.0f MiB, node CPU %.2f s in all\n", customers,
               afterRss, afterCpu);
  std::fflush(stdout);
  natsSubscription_Destroy(addedSub);
  natsSubscription_Destroy(imported);
  natsSubscription_Destroy(local);
  natsConnection_Destroy(addedNc);
  natsConnection_Destroy(customerNc);
  natsConnection_Destroy(localNc);
  natsConnection_Destroy(centralNc);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts = {10, 100, 1000, 3000};
  int requests = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--customers") {
      counts.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) counts.push_back(std::stoul(n));
    } else if (option == "--requests") {
      requests = std::stoi(argv[i + 1]);
    } else {
      die("unknown option " + option);
    }
  }
  std::printf("| customers | start to ready, ms | node CPU at ready, s | memory at ready, MiB | customer add, ms "
              "| reload x2, ms | node CPU for the reloads, s | added until it answers, ms | through the import p50 / p99, µs "
              "| floor (no account crossed) p50 / p99, µs | party add, ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto n : counts) measure(n, requests);
  return 0;
}
