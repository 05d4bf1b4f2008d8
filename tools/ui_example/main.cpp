// varlo-ui-example [port]: a small page served by the UI toolkit on
// loopback, with a counter whose buttons call actions and a form whose
// submit shows a notification and the value it bound.
#include <atomic>
#include <charconv>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "ui/action/reflect.hpp"
#include "ui/assets/assets.hpp"
#include "ui/control/button.hpp"
#include "ui/control/form.hpp"
#include "ui/control/input.hpp"
#include "ui/element/elements.hpp"
#include "ui/server/app.hpp"

namespace {

using namespace varlo::ui;

// Shared by every page render and both actions. It is atomic because the server runs handlers on
// its own threads.
std::atomic<int> counter{0};

struct Greeting {
  std::string Name;
};
// Binds the form field "Name" to Greeting::Name; ctx.Body in greet fills the struct through it.
constexpr auto BindFields(std::type_identity<Greeting>) { return Fields(Field("Name", &Greeting::Name)); }

// Only the id is set. The same Attr is the element's id and the Replace target, so an action's
// returned HTML replaces the element with that id.
Attr fixedTarget(std::string id) {
  Attr attr;
  attr.ID = std::move(id);
  return attr;
}

const Attr& counterTarget() {
  static const Attr target = fixedTarget("counter");
  return target;
}
const Attr& greetingTarget() {
  static const Attr target = fixedTarget("greeting");
  return target;
}

// Declared ahead because increment and decrement return counterView, while counterView names them
// as its handlers.
std::string counterView(Context& ctx);

std::string increment(Context& ctx) {
  ++counter;
  return counterView(ctx);
}
std::string decrement(Context& ctx) {
  --counter;
  return counterView(ctx);
}

std::string counterView(Context& ctx) {
  // Each render registers both handlers. The returned Div keeps the counterTarget id, so the
  // replaced element can be targeted again on the next click.
  const std::string up = ctx.Call(Handler{"ui_example.Increment", increment}).Replace(counterTarget());
  const std::string down = ctx.Call(Handler{"ui_example.Decrement", decrement}).Replace(counterTarget());
  return Div("flex items-center gap-3", {counterTarget()})(
      Button().Click(down).Color("bg-gray-300 rounded").Render("-1"),
      Span("text-2xl font-bold")(std::to_string(counter.load())),
      Button().Click(up).Color("bg-blue-600 text-white rounded").Render("+1"));
}

std::string greet(Context& ctx) {
  Greeting greeting;
  (void)ctx.Body(greeting);
  ctx.Success("Hello, " + greeting.Name + "!");
  return Div("p-3 bg-white rounded", {greetingTarget()})("You sent: " + HtmlEscape(greeting.Name));
}

std::string home(Context& ctx) {
  FormInstance form = FormNew(ctx.Submit(Handler{"ui_example.Greet", greet}).Replace(greetingTarget()));
  return Div("max-w-xl mx-auto p-6 flex flex-col gap-6")(
      Div("text-xl font-semibold")("Counter"), counterView(ctx), Div("text-xl font-semibold")("Greeting"),
      form.Render(), form.Text("Name").Placeholder("Your name").Render("Name"),
      form.Button().Submit().Color("bg-blue-600 text-white rounded").Render("Send"),
      Div("p-3", {greetingTarget()})(""));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8642;
  if (argc > 1) {
    const std::string_view text = argv[1];
    // The port must parse as an int within 0 to 65535, or the program prints its usage and exits
    // 2.
    if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc() || port < 0 || port > 65535) {
      std::fprintf(stderr, "usage: varlo-ui-example [port]\n");
      return 2;
    }
  }
  AppOptions options;
  options.head = MakeHeadLinks();
  auto app = MakeApp("en", options);
  MountAssets(*app);
  app->Page("/", "Toolkit example", home);
  // Interrupts are taken by this thread alone (blocked before the server's
  // threads start, so they inherit the mask), then the server stops.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  auto served = app->ListenAsync(":" + std::to_string(port));
  if (!served) {
    std::fprintf(stderr, "Error: %s\n", served.error().message.c_str());
    return 1;
  }
  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives, then stops the server and exits 0.
  sigwait(&stopSignals, &received);
  app->Stop();
  return 0;
}
