// Throughput of the RPC codec: encoding a large SQL reply and decoding
// typical argument lists.
//
// BM_EncodeSqlReply includes growing a fresh 24 MB string, whose first-touch
// page faults can cost more than the writing itself on a virtual machine;
// BM_EncodeSqlReplyReusedBuffer shows the writer's own speed.
#include <benchmark/benchmark.h>

#include <string>

#include "codec/marshal.hpp"
#include "codec/rpc_response.hpp"
#include "codec/unmarshal.hpp"

namespace varlo::codec {
namespace {

constexpr int kRows = 100000;

// Rows as the SQL layer makes them: ten columns of mixed kinds.
Value sqlRows(int count) {
  static const char* const kFirms[] = {"Příliš žluťoučký kůň, s.r.o.", "Čučoriedka a.s.", "Ďábelské ódy v.o.s.",
                                       "Stavebniny Košice & syn", "Účtovníctvo <Žilina>"};
  static const char* const kTowns[] = {"České Budějovice", "Banská Štiavnica", "Ústí nad Labem", "Žďár nad Sázavou"};
  List rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Object row;
    row.emplace("ID", Value(std::int64_t{i} + 1));
    row.emplace("ICO", Value(std::to_string(30000000 + i * 7)));
    row.emplace("Firma", Value(kFirms[i % 5]));
    row.emplace("Mesto", Value(kTowns[i % 4]));
    row.emplace("Suma", Value(std::to_string(i * 13 % 100000) + "." + std::to_string(10 + i % 90)));
    row.emplace("Kurz", Value(std::to_string(25 + i % 3) + ".1250"));
    row.emplace("Datum", Value(Time{1704067200 + std::int64_t{i % 366} * 86400, 0, 0}));
    row.emplace("Zmenene", Value(Time{1709283600 + std::int64_t{i} * 37, static_cast<std::uint32_t>(i % 1000) * 1000000, 3600}));
    if (i % 3 == 0) {
      row.emplace("Pozn", Value(nullptr));
    } else {
      row.emplace("Pozn", Value("poznámka č. " + std::to_string(i)));
    }
    row.emplace("Rok", Value(std::int64_t{2020 + i % 5}));
    rows.emplace_back(std::move(row));
  }
  return Value(std::move(rows));
}

void BM_EncodeSqlReply(benchmark::State& state) {
  const RpcResponse reply = RpcResponse::Success(sqlRows(kRows));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto json = MarshalJSON(reply);
    if (!json) state.SkipWithError(json.error().message.c_str());
    bytes = json->size();
    benchmark::DoNotOptimize(json->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(std::int64_t{kRows} * state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeSqlReply)->Unit(benchmark::kMillisecond);

// The same reply appended to a buffer that keeps its capacity between
// rounds (MarshalJSONTo), so the growth and first-touch page faults of a
// fresh 24 MB string are left out: the writer's own speed.
void BM_EncodeSqlReplyReusedBuffer(benchmark::State& state) {
  const RpcResponse reply = RpcResponse::Success(sqlRows(kRows));
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!MarshalJSONTo(out, reply)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(out.size()) * state.iterations());
  state.SetItemsProcessed(std::int64_t{kRows} * state.iterations());
}
BENCHMARK(BM_EncodeSqlReplyReusedBuffer)->Unit(benchmark::kMillisecond);

// A reply of a more usual size (1,000 rows, about 240 kB) into a fresh string.
void BM_EncodeSmallSqlReply(benchmark::State& state) {
  const RpcResponse reply = RpcResponse::Success(sqlRows(1000));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto json = MarshalJSON(reply);
    if (!json) state.SkipWithError(json.error().message.c_str());
    bytes = json->size();
    benchmark::DoNotOptimize(json->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.SetItemsProcessed(1000 * state.iterations());
}
BENCHMARK(BM_EncodeSmallSqlReply)->Unit(benchmark::kMicrosecond);

void BM_DecodeArguments(benchmark::State& state) {
  static const std::string kLists[] = {
      R"(["SELECT #sys_\"Firma\".*, COALESCE(#sys_\"sZeme\".Kod, 'SK') as \"KodStat\" FROM #sys_\"Firma\" WHERE \"ICO\" = '36123456' ORDER BY \"Rok\" DESC"])",
      R"(["X1_2023"])",
      R"(["UPDATE ##_2024.dbo.Doklad SET Stav = 2 WHERE ID = 5", {"__date__":"2024-03-01T10:00:00+01:00"}, "2024-03-01T10:00:00.500Z", 42, null, true])",
      R"([{"ico":"36123456","from":"2024-01-01T00:00:00Z","to":"2024-12-31T23:59:59Z","ids":[1,2,3,4,5],"note":"Košice"}])",
  };
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& json : kLists) {
      List args;
      if (!UnmarshalJSON(json, args)) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(args.data());
      bytes += json.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(std::size(kLists)) * state.iterations());
}
BENCHMARK(BM_DecodeArguments);

}  // namespace
}  // namespace varlo::codec
