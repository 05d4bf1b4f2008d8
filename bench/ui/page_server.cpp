// ui_bench_page_server: a small page on the UI toolkit for the load runs. The
// application is set up the way the console sets up its own (a layout with a
// header and an empty content container, one page whose content is fetched
// by the router), and one action that answers a small fragment.
//
// Prints the bound port (ephemeral, loopback only) and serves until SIGINT or
// SIGTERM.
#include <atomic>
#include <cstdio>
#include <string>

#include "serve_until_signal.hpp"
#include "ui/action/registry.hpp"
#include "ui/assets/assets.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"
#include "ui/server/app.hpp"

namespace {

using namespace varlo::ui;

std::atomic<unsigned> toggles{0};

const Attr& stateTarget() {
  static const Attr target = [] {
    Attr attr;
    attr.ID = "bench-state";
    return attr;
  }();
  return target;
}

// The action under load: a small fragment that replaces the state line.
std::string toggle(Context&) {
  const bool on = (++toggles % 2) == 1;
  return Div("flex items-center gap-2 text-sm", {stateTarget()})(I("material-icons text-base")(on ? "toggle_on" : "toggle_off"),
                                                                   Span("font-mono")(on ? "on" : "off"));
}

const Handler& toggleHandler() {
  static const Handler handler{"bench/ui.Toggle", toggle};
  return handler;
}

std::string header() {
  return Div("border-b sticky top-0 z-30")(Div("max-w-7xl mx-auto w-full px-6")(
      Div("h-16 flex items-center justify-between")(
          A("flex items-center gap-3", {Attr{.Href = "/"}})(I("material-icons text-xl")("hub"),
                                                              Span("font-semibold text-base")("Bench")),
          Div("flex items-center gap-3")(ThemeSwitcher("text-sm")))));
}

std::string layout(Context&) {
  return Div("min-h-screen flex flex-col")(
      header(), Div("flex-1 max-w-7xl mx-auto w-full px-6 py-10")(Div("", {Attr{.ID = "__content__"}})()));
}

std::string home(Context& ctx) {
  return Div("flex flex-col gap-4")(
      Div("text-xl font-semibold")("Benchmark page"),
      Div("text-sm")("A few elements rendered by the toolkit, and one action."),
      Div("flex items-center gap-2 text-sm", {stateTarget()})(I("material-icons text-base")("toggle_off"),
                                                               Span("font-mono")("off")),
      Button().Click(ctx.Call(toggleHandler()).Replace(stateTarget())).Color("bg-blue-600 text-white rounded").Render("Toggle"));
}

}  // namespace

int main() {
  const sigset_t stopSignals = varlo::bench::blockStopSignals();
  AppOptions options;
  options.head = MakeHeadLinks();
  auto app = MakeApp("en", options);
  MountAssets(*app);
  app->layout = layout;
  app->Page("/", "Bench page", home);
  (void)Callable(app.get(), toggleHandler());
  auto port = app->ListenAsync("127.0.0.1:0");
  if (!port) {
    std::fprintf(stderr, "Error: %s\n", port.error().message.c_str());
    return 1;
  }
  varlo::bench::announcePortAndWait(*port, stopSignals);
  app->Stop();
  return 0;
}
