// Per-request costs of the page path, to set beside the load runs: rendering
// the console's dashboard with 20 instances (with and without reading the
// storage file, and the conversion of its HTML into the element tree a live
// call answers with), and Trim over a page of about 100 KB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console.hpp"
#include "console/instances.hpp"
#include "console_fixture.hpp"
#include "ui/element/elements.hpp"
#include "ui/live/element_tree.hpp"
#include "ui/server/app.hpp"

namespace varlo::bench {
namespace {

// One application (never listening) and a storage with 20 instances in a
// temporary folder, for the whole run.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<ui::App> app;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ui-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    if (auto st = SetUpConsoleState(dir, 20); !st) {
      std::fprintf(stderr, "Error: %s\n", st.error().message.c_str());
      std::abort();
    }
    app = ui::MakeApp("en", {});
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A page of roughly `size` bytes as a template would produce it: the
// dashboard's markup indented over lines, with comments and a script.
std::string untrimmedPage(const std::string& html, std::size_t size) {
  std::string piece;
  for (char c : html) {
    piece += c;
    if (c == '>') piece += "\n        ";
  }
  piece += "\n<!-- a section ends here -->\n<script>\n  // refresh the lamps\n  /* nothing else */\n  var x = 1;\n</script>\n";
  std::string page;
  while (page.size() < size) page += piece;
  page.resize(size);
  return page;
}

void BM_DashboardList(benchmark::State& state) {
  ui::App& app = *fixture().app;
  for (auto _ : state) {
    ui::Request request;
    ui::Response response;
    ui::Context ctx = ui::makeContext(app, request, response);
    benchmark::DoNotOptimize(console::List(ctx));
  }
}
BENCHMARK(BM_DashboardList);

void BM_DashboardRowsOnly(benchmark::State& state) {
  ui::App& app = *fixture().app;
  const auto instances = StoredInstances();
  for (auto _ : state) {
    ui::Request request;
    ui::Response response;
    ui::Context ctx = ui::makeContext(app, request, response);
    std::string rows;
    for (const auto& instance : instances) rows += console::InstanceRow(ctx, console::pageTarget(), instance);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_DashboardRowsOnly);

void BM_ReadInstances(benchmark::State& state) {
  (void)fixture();
  for (auto _ : state) benchmark::DoNotOptimize(console::getInstances());
}
BENCHMARK(BM_ReadInstances);

void BM_DashboardToElementJson(benchmark::State& state) {
  ui::App& app = *fixture().app;
  ui::Request request;
  ui::Response response;
  ui::Context ctx = ui::makeContext(app, request, response);
  const std::string html = console::List(ctx);
  state.counters["html_bytes"] = static_cast<double>(html.size());
  for (auto _ : state) {
    auto el = ui::htmlToJSElement(html);
    benchmark::DoNotOptimize(el ? ui::ToJson(*el) : ui::ToJson(ui::JSElement::Span("Error")));
  }
}
BENCHMARK(BM_DashboardToElementJson);

void BM_Trim100KB(benchmark::State& state) {
  ui::App& app = *fixture().app;
  ui::Request request;
  ui::Response response;
  ui::Context ctx = ui::makeContext(app, request, response);
  const std::string page = untrimmedPage(console::List(ctx), 100 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(ui::Trim(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_Trim100KB);

}  // namespace
}  // namespace varlo::bench
