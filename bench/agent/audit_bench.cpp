// What the audit trail costs the central server's calls: "ping" and a
// 1,000-row "sql.many" through a real endpoint (nats-server with TLS, the
// TDS test server, the agent's dispatch in this process), with the trail
// open and closed in turn in one run. Halves in the order on, off, off, on
// per round, so that background load falls on both alike. Prints a
// markdown section; never run by ctest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/audit/audit.hpp"
#include "agent/audit/trail_files.hpp"
#include "agent/endpoint/endpoint.hpp"
#include "agent/rpc/rpc_handlers.hpp"
#include "agent/sql/sql_connection.hpp"
#include "bridge_fixture.hpp"

namespace varlo::agent {
namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy and takes index min(size-1, floor(q·size)): with 4,000 samples, q 0.5 gives index
// 2,000 and q 0.99 gives index 3,960.
double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  return v[at];
}

// One row (7 and a 100-character text) with "repeat" 1,000 becomes the 1,000-row answer that the
// "sql.many" call below asks for by the same query text.
nlohmann::json thousandRows() {
  auto entry = testing::ResultFor("SELECT rows1000", {{{"name", "n"}, {"type", "int"}}, {{"name", "t"}, {"type", "nvarchar"}, {"length", 100}}},
                                  {{7, std::string(100, 'x')}});
  entry["repeat"] = 1000;
  return entry;
}

int run(int rounds) {
  testing::BridgeFixture bridge(nlohmann::json::array({thousandRows()}), 64 * 1024 * 1024);
  auto instance = testing::InstanceFor(*bridge.sql);
  auto sql = CreateSqlConnection(instance);
  if (!sql) {
    std::fprintf(stderr, "sql: %s\n", sql.error().message.c_str());
    return 1;
  }
  auto connection = std::make_shared<SqlConnection>(std::move(*sql));
  // The endpoint uses the same shared SQL connection that the RPC handlers below get, so both
  // halves of every round use one pool.
  auto endpoint = CreateEndpoint({bridge.server->url()}, instance.Type, instance.PartyID, connection);
  if (!endpoint) {
    std::fprintf(stderr, "endpoint: %s\n", endpoint.error().message.c_str());
    return 1;
  }
  StopSignal stop;
  setupRPCHandlers(**endpoint, connection, instance);
  // The common handlers keep tasks that watch `stop`; at the end the signal is raised and the
  // endpoint is closed before those tasks are joined.
  setupCommonRPCHandlers(*endpoint, instance, stop);
  testing::NatsClient central(bridge.server->url(), bridge.certs.dir());
  // "ping" is addressed by the hash of the party, while "sql.many" is addressed by the party ID
  // itself.
  const std::string pingSubject = "rpc." + bridge.hashOf(instance.PartyID) + ".ping";
  const std::string manySubject = "rpc." + instance.PartyID + ".sql.many";
  const std::string manyArgs = R"(["SELECT rows1000"])";
  audit::TrailOptions options;
  options.folder = audit::TrailFolder(bridge.work.path());

  struct Side {
    std::vector<double> ping, many;
  } on, off;
  // Each half makes 400 pings (timed in µs) and 20 calls of "sql.many" (timed in ms).
  const int pings = 400;
  const int manys = 20;
  auto half = [&](Side& side) {
    for (int i = 0; i < pings; ++i) {
      const auto t = Clock::now();
      if (!central.Request(pingSubject, "")) throw std::runtime_error("ping failed");
      side.ping.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    for (int i = 0; i < manys; ++i) {
      const auto t = Clock::now();
      const auto reply = central.Request(manySubject, manyArgs);
      // rfind with position 0 tests only whether the reply starts with the ok status, so an error
      // reply counts as a failure.
      if (!reply || reply->rfind("{\"status\":\"ok\"", 0) != 0) throw std::runtime_error("sql.many failed");
      side.many.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
  };
  // Warm: the pool's connection, the caches.
  Side warm;
  // This half only warms up, and its samples are discarded.
  half(warm);
  for (int r = 0; r < rounds; ++r) {
    // Each round adds two halves to each side; with the default 5 rounds each side gets 4,000
    // pings and 200 calls of "sql.many".
    for (const bool trailOn : {true, false, false, true}) {
      if (trailOn) {
        if (auto st = audit::OpenProcessTrail(options); !st) throw std::runtime_error(st.error().message);
        // Opening reads the trail back and writes its first records: a
        // start's cost, not a call's; a few untimed calls let it settle.
        for (int i = 0; i < 20; ++i) (void)central.Request(pingSubject, "");
        // Flushing here writes the settling pings' records before timing starts, so the timed half
        // does not pay for them.
        audit::ProcessTrail()->Flush();
        half(on);
        // The trail is closed after every "on" half, so the "off" halves that follow run without
        // it.
        audit::CloseProcessTrail();
      } else {
        half(off);
      }
    }
  }
  std::uintmax_t trailBytes = 0;
  // The day files are summed only after all rounds, so the total covers every opening of the
  // trail.
  for (const auto& f : audit::ListDayFiles(options.folder)) trailBytes += f.bytes;

  std::puts("## Audit trail on and off: \"ping\" and 1,000-row \"sql.many\"\n");
  std::puts("A central-server client on nats.c calls a real endpoint of this process (nats-server with TLS, the");
  std::puts("TDS test server); the audit trail is open for half of the calls and closed for the other half, in");
  std::puts("the order on, off, off, on per round. Every call with the trail on is a record, group-committed by");
  std::puts("the trail's writer thread (written and synced off the reply path). After each opening of the");
  std::puts("trail (which reads it back and writes its first records) 20 untimed pings let it settle.\n");
  std::puts("| call | trail on p50 | trail off p50 | p50 ratio | trail on p99 | trail off p99 | p99 ratio | calls each side |");
  std::puts("|---|---|---|---|---|---|---|---|");
  auto row = [](const char* name, const char* unit, const std::vector<double>& a, const std::vector<double>& b) {
    // Each ratio is trail-on over trail-off; a value above 1 is what the trail adds.
    const double a50 = percentile(a, 0.5), b50 = percentile(b, 0.5), a99 = percentile(a, 0.99), b99 = percentile(b, 0.99);
    std::printf("| %s | %.1f %s | %.1f %s | %.3f | %.1f %s | %.1f %s | %.3f | %zu |\n", name, a50, unit, b50, unit,
                a50 / b50, a99, unit, b99, unit, a99 / b99, a.size());
  };
  row("ping", "µs", on.ping, off.ping);
  row("sql.many 1,000 rows", "ms", on.many, off.many);
  // Only the "on" side's calls are counted, because records are made only while the trail is open.
  std::printf("\nThe trail took %ju bytes for %zu calls.\n", trailBytes, on.ping.size() + on.many.size());
  stop.Raise();
  (*endpoint)->Close();
  joinCommonRPCTasks();
  return 0;
}

}  // namespace
}  // namespace varlo::agent

int main(int argc, char** argv) {
  int rounds = 5;
  // The loop steps by one, so "--rounds" can be found at any position; a value below 1 becomes 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    return varlo::agent::run(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "audit bench: %s\n", e.what());
    return 1;
  }
}
