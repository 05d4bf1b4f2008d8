// ui_bench_console_server: the console's application with a storage of 100
// instances, served on an ephemeral loopback port for the load runs. The
// application is assembled from the console's exported pieces exactly as its
// start-up does (head, assets, theme, layout, the one page), with the default
// asset addresses; the console's own start-up binds its fixed port.
//
// Usage: ui_bench_console_server <working-dir>
//   Sets the storage up in <working-dir> (which must exist) and writes
//   <working-dir>/calls.txt: enable and disable call messages for every
//   instance, "__RID__" where the rid goes.
// Prints the bound port and serves until SIGINT or SIGTERM.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/bindings.hpp"
#include "console/console.hpp"
#include "console/instances.hpp"
#include "console_fixture.hpp"
#include "serve_until_signal.hpp"
#include "ui/action/registry.hpp"
#include "ui/assets/assets.hpp"
#include "ui/element/elements.hpp"
#include "ui/server/app.hpp"

namespace {

using namespace varlo;

constexpr int kInstances = 100;

std::string callMessage(const ui::Handler& handler, const config::TInstance& instance) {
  // What the row's buttons post: the instance's key.
  const console::InstanceKey key{instance.PartyID, instance.Type};
  const ui::Ref refs[] = {ui::RefOf(key)};
  std::string out = R"({"type":"call","rid":"__RID__","act":"POST","path":)";
  out += '"' + ui::escapeJS(ui::ActionPath(handler.name)) + '"';
  out += R"(,"swap":"inline","tgt":")" + console::pageTarget().ID + R"(","vals":)";
  out += ui::BodyItemsJson(ui::CallValues(refs));
  out += '}';
  return out;
}

bool writeCalls(const std::filesystem::path& file) {
  std::ofstream out(file);
  for (const auto& instance : bench::StoredInstances()) {
    out << callMessage(console::actions::InstanceDisable(), instance) << '\n';
    out << callMessage(console::actions::InstanceEnable(), instance) << '\n';
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_bench_console_server <working-dir>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  if (auto st = bench::SetUpConsoleState(dir, kInstances); !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().message.c_str());
    return 1;
  }
  const sigset_t stopSignals = bench::blockStopSignals();

  const ui::AssetLinks links;
  ui::AppOptions options;
  options.head = ui::MakeHeadLinks(links);
  auto app = ui::MakeApp("en", std::move(options));
  ui::MountAssets(*app);
  app->HTMLHead.push_back(ui::PreconnectLink(links.fontStylesheetHost, false));
  app->HTMLHead.push_back(ui::PreconnectLink(links.fontFileHost, true));
  app->HTMLHead.push_back(ui::StylesheetLink(links.consoleFontsStylesheet));
  app->HTMLHead.push_back(console::ThemeStyle());
  app->layout = console::Layout;
  app->Page("/", "VARLO Agent", console::Home);
  (void)ui::Callable(app.get(), console::actions::InstanceEnable());
  (void)ui::Callable(app.get(), console::actions::InstanceDisable());
  if (!writeCalls(dir / "calls.txt")) {
    std::fprintf(stderr, "Error: cannot write %s\n", (dir / "calls.txt").c_str());
    return 1;
  }
  auto port = app->ListenAsync("127.0.0.1:0");
  if (!port) {
    std::fprintf(stderr, "Error: %s\n", port.error().message.c_str());
    return 1;
  }
  bench::announcePortAndWait(*port, stopSignals);
  app->Stop();
  return 0;
}
