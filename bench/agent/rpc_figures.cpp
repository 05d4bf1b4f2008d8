// The RPC round trip of "sql.many" against a minimal ODBC program and a bare
// nats.c request/reply of the same size, and the small calls against a bare
// nats.c responder.
#include <sql.h>
#include <sqlext.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "figures.hpp"

namespace varlo::bench {

// Sends one request and waits up to timeoutMs for its reply. Any status other than NATS_OK,
// timeout included, becomes an exception that names the subject. The reply bytes are copied into a
// std::string before the message is destroyed, so the result does not depend on the nats message.
std::string Request(natsConnection* nc, const std::string& subject, const std::string& payload, int timeoutMs) {
  natsMsg* reply = nullptr;
  const natsStatus s = natsConnection_Request(&reply, nc, subject.c_str(), payload.data(),
                                              static_cast<int>(payload.size()), timeoutMs);
  if (s != NATS_OK) throw std::runtime_error("request on " + subject + ": " + natsStatus_GetText(s));
  std::string data(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return data;
}

namespace {

// Returns elapsed time as fractional milliseconds, so sub-millisecond round trips keep their
// precision instead of being truncated to whole ticks.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A bare nats.c responder in a process of its own (as the agent is): every
// request on `subject` is answered with the same prepared bytes.
class BareResponder {
 public:
  // The reply is written to a file in this object's temp dir, and its path is passed as an
  // argument to the child. The child is this same executable, run with "respond", which serves the
  // bytes with Respond below. The constructor returns only after the child has printed "ready" on
  // its stdout.
  BareResponder(const Bed& bed, const std::string& subject, const std::string& reply) {
    testing::WriteFile(dir_ / "reply", reply);
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps these pipe ends from leaking into the child. The dup2 actions below give the
    // child its own copies on fds 0 and 1, and those copies are not close-on-exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> args{"/proc/self/exe", "respond", bed.natsUrl(), bed.agentDir().string(), subject,
                                  (dir_ / "reply").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // If posix_spawn fails, rc is nonzero and the read loop below is skipped. The line stays
    // empty, so the "did not start" exception covers a failed spawn too.
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // This write end is kept open for the responder's lifetime. Closing it gives the child EOF on
    // stdin, which is its signal to stop.
    stdin_ = toChild[1];
    // The parent reads one byte at a time up to the first newline. If the child exits without
    // printing, for example when Respond returns 1 on a failed connect, read returns 0 and the
    // check below throws.
    std::string line;
    char c;
    while (rc == 0 && ::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fromChild[0]);
    if (line != "ready") throw std::runtime_error("the bare responder did not start");
  }
  // Closing stdin lets Respond's read loop end. waitpid then reaps the child, so none is left
  // behind between tables.
  ~BareResponder() {
    ::close(stdin_);  // the responder ends when its input closes
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// The floor of the database side: connect once, then run the query and
// fetch every value as text, as a minimal ODBC program does.
class OdbcFloor {
 public:
  explicit OdbcFloor(const std::string& connectionString) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    // SQL_NTS marks the connection string as NUL-terminated. NOPROMPT makes a bad string fail here
    // instead of opening a dialog.
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)connectionString.c_str(), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) throw std::runtime_error("ODBC floor cannot connect");
  }
  ~OdbcFloor() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // Rows fetched; every value is read as text into one buffer.
  long Fetch(const std::string& query) {
    SQLHSTMT stmt = nullptr;
    // A new statement handle is allocated for each call and freed on both the failure and success
    // paths. The connection from the constructor is reused.
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)query.c_str(), SQL_NTS))) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      throw std::runtime_error("ODBC floor: query failed");
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    long rows = 0;
    // One 4096-byte buffer is shared by every column. The values are only pulled through it, never
    // kept.
    char buffer[4096];
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLLEN length = 0;
        // SQL_SUCCESS_WITH_INFO means the value did not fit, so the loop calls again for the next
        // chunk. A 10,000-byte text value takes three calls. The loop stops on SQL_SUCCESS,
        // SQL_NO_DATA or an error.
        while (SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &length) == SQL_SUCCESS_WITH_INFO) {
        }
      }
      ++rows;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return rows;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

// Encodes text as a JSON string with quotes and escapes, so the query can be placed inside the
// argument array.
std::string jsonText(const std::string& text) { return nlohmann::json(text).dump(); }

void sqlManyFigures(Bed& bed, natsConnection* central) {
  OdbcFloor odbc(bed.OdbcConnectionString());
  std::puts("## 1. RPC round trip: \"sql.many\", 10 mixed columns\n");
  std::puts("Agent: a central-server driver on nats.c requests `rpc.bench-1.sql.many` from the agent (service");
  std::puts("mode, one instance); the TDS test server replays pre-encoded response bytes. Floors, measured in the");
  std::puts("same loop (agent, ODBC, nats.c in turn, so background load falls on all alike): a minimal ODBC program");
  std::puts("(FreeTDS, one connection, every value fetched as text with `SQLGetData`) against the same server, and");
  std::puts("a bare nats.c request/reply whose reply has the agent's reply size (the responder in a process of its\nown, as the agent is). Times are medians in ms.");
  std::puts("The bench's nats-server runs with `max_payload` 64 MiB so that the 100,000-row reply fits.\n");
  std::puts("| rows | reply bytes | agent ms | ODBC floor ms | nats floor ms | agent / (ODBC + nats) | agent rows/s | ODBC rows/s | agent CPU ms per call | runs |");
  std::puts("|---|---|---|---|---|---|---|---|---|---|");
  for (const int rows : {1, 1000, 100000}) {
    // Fewer runs for larger results keeps each row's total time bounded: 300 runs of 1 row, 40 of
    // 1,000, 6 of 100,000.
    const int runs = rows == 1 ? 300 : rows == 1000 ? 40 : 6;
    // The payload is a one-element JSON array holding the query text, which is the argument list
    // "sql.many" takes.
    const std::string payload = std::string("[").append(jsonText(RowsQuery(rows))).append("]");
    // Warm-up: the agent's pool connection, the server's framed answer.
    std::string reply = Request(central, "rpc.bench-1.sql.many", payload);
    // rfind with position 0 only matches at the start, so this is a prefix test for an ok status.
    if (reply.rfind("{\"status\":\"ok\"", 0) != 0) throw std::runtime_error("sql.many failed: " + reply.substr(0, 300));
    if (odbc.Fetch(RowsQuery(rows)) != rows) throw std::runtime_error("ODBC floor fetched a different row count");
    // The floor responder is handed the agent's exact reply, so the nats floor moves the same
    // number of bytes.
    BareResponder bare(bed, "bench.floor.many", reply);
    (void)Request(central, "bench.floor.many", payload);
    std::vector<double> agentMs, odbcMs, natsMs;
    double cpu = 0;
    for (int i = 0; i < runs; ++i) {
      // The agent's CPU seconds are read before and after its request only. ODBC and floor work in
      // the same iteration is not charged to the agent.
      const double cpu0 = ProcCpuSeconds(bed.agentPid());
      auto t0 = Clock::now();
      const auto r = Request(central, "rpc.bench-1.sql.many", payload);
      agentMs.push_back(msSince(t0));
      cpu += ProcCpuSeconds(bed.agentPid()) - cpu0;
      // A change in reply size would mean the agent's answer differs from the bytes the floor
      // replays, and the comparison would no longer hold.
      if (r.size() != reply.size()) throw std::runtime_error("sql.many reply changed size");
      t0 = Clock::now();
      (void)odbc.Fetch(RowsQuery(rows));
      odbcMs.push_back(msSince(t0));
      t0 = Clock::now();
      (void)Request(central, "bench.floor.many", payload);
      natsMs.push_back(msSince(t0));
    }
    // Example: rows = 1000 with a = 20 ms gives 1000 / 0.02 = 50,000 rows/s. With o = 12 and n =
    // 4, the ratio column is 20 / 16 = 1.25.
    const double a = Median(agentMs), o = Median(odbcMs), n = Median(natsMs);
    std::printf("| %d | %zu | %.3f | %.3f | %.3f | %.2f | %.0f | %.0f | %.2f | %d |\n", rows, reply.size(), a, o, n,
                a / (o + n), rows / (a / 1000), rows / (o / 1000), cpu * 1000 / runs, runs);
    std::fflush(stdout);
    std::fprintf(stderr, "sql.many %d rows: agent %.3f ms, odbc %.3f, nats %.3f\n", rows, a, o, n);
  }
  std::puts("\nAgent CPU per call: the agent process's user and system time over the runs (clock ticks of 10 ms,");
  std::puts("so only meaningful for the larger results).\n");
}

struct Latency {
  double p50 = 0, p99 = 0;
  long count = 0;
};

// `callers` threads each making `each` requests on the shared connection.
Latency measure(natsConnection* nc, const std::string& subject, const std::string& payload, int callers, int each) {
  // Each thread appends only to its own vector, so no lock is needed. The vectors are merged after
  // every thread has joined.
  std::vector<std::vector<double>> perCaller(static_cast<std::size_t>(callers));
  std::vector<std::thread> threads;
  // The first failed request sets this flag, which stops the other threads early. The whole
  // measurement then throws instead of reporting partial numbers.
  std::atomic<bool> failed{false};
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      auto& out = perCaller[static_cast<std::size_t>(c)];
      for (int i = 0; i < each && !failed; ++i) {
        const auto t0 = Clock::now();
        natsMsg* reply = nullptr;
        if (natsConnection_RequestString(&reply, nc, subject.c_str(), payload.c_str(), 10000) != NATS_OK) {
          failed = true;
          break;
        }
        // Samples are in microseconds. A failed call records no sample.
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        natsMsg_Destroy(reply);
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error("a small call got no reply: " + subject);
  std::vector<double> all;
  for (auto& v : perCaller) all.insert(all.end(), v.begin(), v.end());
  Latency l;
  l.count = static_cast<long>(all.size());
  l.p99 = Percentile(all, 99);
  l.p50 = Percentile(all, 50);
  return l;
}

void smallCallFigures(Bed& bed, natsConnection* central) {
  std::puts("## 2. Small calls: \"ping\" and \"endpoint.status\"\n");
  std::puts("Latency in µs from the central driver (nats.c `natsConnection_Request` on one shared connection),");
  std::puts("against a bare nats.c responder in a process of its own that answers with the same bytes. Halves in");
  std::puts("the order agent, floor, floor, agent; percentiles over all calls. \"endpoint.status\" makes the agent");
  std::puts("read its update data from the database (the TDS test server) and publish \"events.update\" before it");
  std::puts("answers, so its floor is only the messaging part.\n");
  std::puts("| call | callers | agent p50 | floor p50 | p50 ratio | agent p99 | floor p99 | p99 ratio | calls each side |");
  std::puts("|---|---|---|---|---|---|---|---|---|");
  // The ping subject carries HashOf of the instance name, while the other subjects use the name
  // itself.
  const std::string pingSubject = "rpc." + bed.HashOf("bench-1") + ".ping";
  const std::string statusSubject = "rpc.bench-1.endpoint.status";
  for (const auto& [name, subject] :
       {std::pair{std::string("ping"), pingSubject}, std::pair{std::string("endpoint.status"), statusSubject}}) {
    // One agent reply is captured first and used by the floor responder, so both sides return
    // identical bytes.
    const std::string reply = Request(central, subject, "[]");
    BareResponder bare(bed, "bench.floor.small", reply);
    for (const int callers : {1, 16}) {
      // With 16 callers the per-caller count is divided by 8. Example: ping sends 2000 / 8 = 250
      // per caller, so each half has 16 × 125 = 2000 calls, and a.count is 4000, the same as 1
      // caller × 2000.
      const int each = (name == "ping" ? 2000 : 600) / (callers == 1 ? 1 : 8);
      // Two halves each side, agent first and last.
      auto a1 = measure(central, subject, "[]", callers, each / 2);
      auto f1 = measure(central, "bench.floor.small", "[]", callers, each / 2);
      auto f2 = measure(central, "bench.floor.small", "[]", callers, each / 2);
      auto a2 = measure(central, subject, "[]", callers, each / 2);
      // p50 and p99 are the means of the two halves' percentiles, not percentiles over the pooled
      // samples. The count is the total number of calls.
      const Latency a{(a1.p50 + a2.p50) / 2, (a1.p99 + a2.p99) / 2, a1.count + a2.count};
      const Latency f{(f1.p50 + f2.p50) / 2, (f1.p99 + f2.p99) / 2, f1.count + f2.count};
      std::printf("| %s | %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f | %ld |\n", name.c_str(), callers, a.p50, f.p50,
                  a.p50 / f.p50, a.p99, f.p99, a.p99 / f.p99, a.count);
      std::fflush(stdout);
      std::fprintf(stderr, "%s x%d: agent p50 %.0f us, floor %.0f us\n", name.c_str(), callers, a.p50, f.p50);
    }
  }
  std::puts("\nPercentiles of the two halves are averaged.\n");
}

}  // namespace

int Respond(const std::string& url, const std::filesystem::path& certDir, const std::string& subject,
            const std::filesystem::path& replyFile) {
  // The reply is static so the capture-less callback below can reach it. A lambda that captures
  // could not be passed as the nats callback function pointer.
  static std::string reply = testing::ReadFile(replyFile);
  natsConnection* nc = nullptr;
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  natsOptions_SetURL(opts, url.c_str());
  natsOptions_SetSecure(opts, true);
  natsOptions_LoadCATrustedCertificates(opts, (certDir / "ca.pem").c_str());
  natsOptions_LoadCertificatesChain(opts, (certDir / "client-cert.pem").c_str(), (certDir / "client-key.pem").c_str());
  natsOptions_SetSendAsap(opts, true);
  // On a failed connect the process returns without printing "ready". The parent sees EOF and
  // throws.
  if (natsConnection_Connect(&nc, opts) != NATS_OK) return 1;
  natsOptions_Destroy(opts);
  natsSubscription* sub = nullptr;
  natsConnection_Subscribe(
      &sub, nc, subject.c_str(),
      [](natsConnection* conn, natsSubscription*, natsMsg* msg, void*) {
        natsConnection_Publish(conn, natsMsg_GetReply(msg), reply.data(), static_cast<int>(reply.size()));
        natsMsg_Destroy(msg);
      },
      nullptr);
  // Flush makes sure the server has the subscription before "ready" is printed, so the parent's
  // first request cannot arrive before there is a subscriber.
  natsConnection_Flush(nc);
  std::puts("ready");
  std::fflush(stdout);
  char buf[64];
  // Blocks until the parent closes this process's stdin. The data read is ignored.
  while (::read(0, buf, sizeof buf) > 0) {
  }
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(nc);
  return 0;
}

void RpcFigures(Bed& bed) {
  // Both sections run against one agent with one instance, reached over the same central
  // connection.
  bed.WriteInstances(1);
  (void)bed.StartAgent(1);
  natsConnection* central = bed.Connect();
  sqlManyFigures(bed, central);
  smallCallFigures(bed, central);
  natsConnection_Destroy(central);
  bed.StopAgent();
}

}  // namespace varlo::bench
