// What recording one RPC call in the instance's activity costs, as the
// dispatch does it for every call: the clock readings and ActivityLog::Record
// (ring slot, texts cut and copied, the method's histogram). The ring has
// gone round before timing starts, as in a running agent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "agent/activity.hpp"

namespace varlo::agent {
namespace {

const std::string kQuery =
    "SELECT f.ID, f.ICO, f.Firma, f.Mesto, f.Ulice FROM X1_sys.dbo.Firma f WHERE f.Rok = 2024 ORDER BY f.Firma";

std::string longQuery() {
  std::string q = "SELECT ";
  while (q.size() < 4000) q += "N'Príliš žluťoučký kôň úpel ďábelské ódy', ";
  return q;
}

CallFacts facts(const std::string& query, bool ok = true) {
  CallFacts f;
  f.at = std::chrono::system_clock::now();
  f.method = "sql.many";
  f.query = query;
  f.duration = std::chrono::microseconds(850);
  f.rows = 1000;
  f.replyBytes = 201930;
  f.ok = ok;
  if (!ok) f.error = "query failed: Invalid object name 'X1_sys.dbo.Nothing'. (SQLSTATE 42S02)";
  return f;
}

// One log shared by the benchmark's threads, filled round once.
ActivityLog& sharedLog() {
  static ActivityLog* log = [] {
    auto* l = new ActivityLog();
    for (std::size_t i = 0; i < ActivityLog::kCapacity; ++i) l->Record(facts(kQuery));
    return l;
  }();
  return *log;
}

void BM_RecordCall(benchmark::State& state) {
  ActivityLog& log = sharedLog();
  const CallFacts call = facts(kQuery);
  for (auto _ : state) log.Record(call);
}
BENCHMARK(BM_RecordCall);

void BM_RecordFailedCall(benchmark::State& state) {
  ActivityLog& log = sharedLog();
  const CallFacts call = facts(kQuery, false);
  for (auto _ : state) log.Record(call);
}
BENCHMARK(BM_RecordFailedCall);

// A 4,000-byte query of two-byte letters: cut at 200 characters.
void BM_RecordCallLongQuery(benchmark::State& state) {
  ActivityLog& log = sharedLog();
  const std::string query = longQuery();
  const CallFacts call = facts(query);
  for (auto _ : state) log.Record(call);
}
BENCHMARK(BM_RecordCallLongQuery);

// What the dispatch adds to a call in all: the wall-clock time of the start,
// two steady-clock readings for the duration, and the record.
void BM_RecordCallWithClocks(benchmark::State& state) {
  ActivityLog& log = sharedLog();
  CallFacts call = facts(kQuery);
  for (auto _ : state) {
    call.at = std::chrono::system_clock::now();
    const auto began = std::chrono::steady_clock::now();
    call.duration = std::chrono::steady_clock::now() - began;
    log.Record(call);
  }
}
BENCHMARK(BM_RecordCallWithClocks);

// Calls of several subscriptions of one instance recorded at once.
void BM_RecordCallContended(benchmark::State& state) {
  ActivityLog& log = sharedLog();
  const CallFacts call = facts(kQuery);
  for (auto _ : state) log.Record(call);
}
BENCHMARK(BM_RecordCallContended)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace varlo::agent
