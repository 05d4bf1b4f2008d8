// A toolkit page for the browser tests. It serves, on 127.0.0.1 (the port
// given as the first argument, else an ephemeral one), a page whose buttons
// drive the client runtime through real actions: a fast one, a slow one
// (delay taken from the posted values), one held until another releases it,
// a silent one that answers late, one that echoes awkward values, a
// form that echoes what it received, a patch of an element the page does not
// have, notifications by variant, and a placeholder that a patch pushed to
// the session replaces. It prints "listening <port>" once
// bound and serves until its standard input closes or it is killed.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "ui/action/context.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/registry.hpp"
#include "ui/assets/assets.hpp"
#include "ui/element/elements.hpp"
#include "ui/live/live_channel.hpp"
#include "ui/server/app.hpp"

namespace {

using varlo::ui::Context;
using varlo::ui::HtmlEscape;
using varlo::ui::JSPatchOp;

// The value of a posted item, or `fallback` when absent.
std::string posted(const Context& ctx, std::string_view name, std::string fallback = {}) {
  if (ctx.request == nullptr) return fallback;
  const auto items = nlohmann::json::parse(ctx.request->body, nullptr, false);
  if (!items.is_array()) return fallback;
  std::string found = fallback;
  for (const auto& item : items) {
    if (item.is_object() && item.value("name", "") == name && item.contains("value") && item["value"].is_string()) {
      found = item["value"].get<std::string>();
    }
  }
  return found;
}

JSPatchOp op(std::string kind) {
  JSPatchOp o;
  o.Op = std::move(kind);
  return o;
}

JSPatchOp notify(std::string msg, std::string variant) {
  JSPatchOp o = op("notify");
  o.Msg = std::move(msg);
  o.Variant = std::move(variant);
  return o;
}

// Holds calls until the test releases them (or 20 s pass, so nothing hangs).
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mu_);
    const auto seen = releases_;
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return releases_ != seen; });
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      ++releases_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned long releases_ = 0;
};

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void action(varlo::ui::App& app, std::string path, varlo::ui::ActionFn fn) {
  varlo::ui::Register(&app, "POST", path, std::make_shared<varlo::ui::ActionHandle>("toolkit_page" + path, std::move(fn)));
}

// Values that the compaction of call texts and pages, the markup's escapes
// and the inline-handler reader could each alter; a button carries them to
// /t/values, which binds them and echoes the record.
struct Awkward {
  std::string Blanks = "Jan    Novak";
  std::string Open = "D:/Data/*old";
  std::string Close = "C:/*/Pohoda.exe";
  std::string Mixed = "X]) \"q\" 'a' <b>&amp; \\ \u010cu\u010doriedka //  ";
};

constexpr auto BindFields(std::type_identity<Awkward>) {
  return varlo::ui::Fields(varlo::ui::Field("Blanks", &Awkward::Blanks), varlo::ui::Field("Open", &Awkward::Open),
                           varlo::ui::Field("Close", &Awkward::Close), varlo::ui::Field("Mixed", &Awkward::Mixed));
}

std::string valuesButton(Context& ctx, std::string_view id, const Awkward& values);

// Binds the posted values and shows them as JSON, with a button that carries
// them once more (so a click goes through the answer's element tree).
std::string valuesEcho(Context& ctx) {
  Awkward bound{"", "", "", ""};
  (void)ctx.Body(bound);
  const nlohmann::json echo = {bound.Blanks, bound.Open, bound.Close, bound.Mixed};
  return "<div><span id=\"values-echo\">" + HtmlEscape(echo.dump()) + "</span>" +
         valuesButton(ctx, "values-again", bound) + "</div>";
}

std::string valuesButton(Context& ctx, std::string_view id, const Awkward& values) {
  static const varlo::ui::Handler handler{"toolkit_page.Values", valuesEcho};
  varlo::ui::Attr target;
  target.ID = "out-v";
  return "<button id=\"" + std::string(id) + "\" onclick=\"" +
         HtmlEscape(ctx.Call(handler, values).Render(target)) + "\">Values</button>";
}

// A button whose click posts to an action. `vals` is a JSON list.
std::string button(std::string_view id, std::string_view target, std::string_view path, std::string_view vals,
                   std::string_view label) {
  return "<button id=\"" + std::string(id) + "\" class=\"rounded bg-indigo-600 px-3 py-1 text-white\" onclick='__post(event, \"inline\", \"" +
         std::string(target) + "\", \"" + std::string(path) + "\", " + std::string(vals) + ")'>" + std::string(label) + "</button>";
}

const char* kLayout = R"(<div id="shell" class="min-h-screen bg-gray-100 p-6 text-gray-900">
<header id="styled" class="mb-4 flex items-center gap-3 rounded-lg bg-white p-4 shadow">
<span id="icon" class="material-icons text-indigo-600">home</span>
<span id="inter" style="font-family: 'Inter'; font-weight: 800">Inter</span>
<span id="mono" style="font-family: 'JetBrains Mono'; font-weight: 500">JetBrains Mono</span>
<span id="sans" style="font-family: 'Plus Jakarta Sans'; font-weight: 600">Plus Jakarta Sans</span>
</header>
<div id="__content__"></div>
</div>)";

std::string home(Context& ctx) {
  std::string html = "<div id=\"page\" class=\"space-y-3\"><div class=\"flex gap-2\">";
  html += valuesButton(ctx, "values", Awkward{});
  html += button("fast", "out", "/t/fast", "[]", "Fast");
  html += button("slow-a", "out-a", "/t/slow", R"([{"name":"delay","type":"int","value":"300"}])", "Slow A");
  html += button("hold", "out-b", "/t/hold", "[]", "Hold");
  html += button("release", "out-r", "/t/release", "[]", "Release");
  html += button("silent", "out", "/t/silent", "[]", "Silent");
  html += button("ghost", "out", "/t/ghost", "[]", "Ghost");
  html += button("notify", "out", "/t/notify", R"([{"name":"variant","type":"text","value":"success"},{"name":"msg","type":"text","value":"Saved"}])", "Notify");
  html += button("later", "out-l", "/t/later", "[]", "Later");
  html += button("push", "out-p", "/t/push", "[]", "Push");
  html += "</div>";
  html += R"(<div id="out-v"></div><div id="out-l">-</div><div id="out-p">-</div>)";
  html += R"(<div id="out">-</div><div id="out-a">-</div><div id="out-b">-</div><div id="out-r">-</div>)";
  html += R"(<form id="f" onsubmit='__submit(event, "inline", "echo", "/t/form", [{"name":"given","type":"text","value":"g"},{"name":"dup","type":"text","value":"given"}])'>)"
          R"(<input name="dup" value="first"><input name="dup" value="second">)"
          R"(<input type="checkbox" name="on" checked><input type="checkbox" name="off">)"
          R"(<input type="radio" name="pick" value="a"><input type="radio" name="pick" value="b" checked>)"
          R"(<input type="radio" name="none" value="x">)"
          R"(<input type="number" name="count" value="7"><select name="choice"><option value="p">p</option><option value="q" selected>q</option></select>)"
          R"(<button type="submit" name="go" value="save" id="save">Save</button>)"
          R"(<button type="submit" id="plain">Plain</button></form>)";
  html += R"(<form id="up" onsubmit='__submit(event, "inline", "echo", "/t/upload", [])'>)"
          R"(<input name="note" value="n"><input type="file" name="doc" id="doc"><input type="file" name="empty">)"
          R"(<button type="submit" id="send">Send</button></form>)";
  html += R"(<pre id="echo"></pre></div>)";
  return html;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string port = argc > 1 ? argv[1] : "0";

  varlo::ui::AppOptions options;
  options.head = varlo::ui::MakeHeadLinks();
  options.checkPeerUser = false;
  auto app = varlo::ui::MakeApp("en", std::move(options));
  varlo::ui::MountAssets(*app);
  app->HTMLHead.push_back(varlo::ui::StylesheetLink(varlo::ui::AssetLinks{}.consoleFontsStylesheet));
  app->layout = [](Context&) { return std::string(kLayout); };
  app->Page("/", "Toolkit page", [](Context& ctx) { return home(ctx); });
  app->Page("/items/{id}", "Item", [](Context& ctx) {
    return "<div id=\"item\">item " + HtmlEscape(ctx.pathParams["id"]) + "</div>";
  });

  action(*app, "/t/fast", [](Context&) { return std::string("<span>fast</span>"); });
  action(*app, "/t/slow", [](Context& ctx) {
    const std::string delay = posted(ctx, "delay", "0");
    sleepMs(std::strtol(delay.c_str(), nullptr, 10));
    return "<span>slow " + HtmlEscape(delay) + "</span>";
  });
  static Gate gate;
  action(*app, "/t/hold", [](Context&) {
    gate.hold();
    return std::string("<span>held</span>");
  });
  action(*app, "/t/release", [](Context&) {
    gate.release();
    return std::string("<span>released</span>");
  });
  // Answers only after the page has given up (the page's clock is driven by
  // the test); the answer must then change nothing.
  action(*app, "/t/silent", [](Context& ctx) {
    sleepMs(1500);
    ctx.ops.push_back(notify("late answer", "info"));
    return std::string("<span>late</span>");
  });
  action(*app, "/t/form", [](Context& ctx) {
    return "<span>" + HtmlEscape(ctx.request ? ctx.request->body : std::string()) + "</span>";
  });
  // Echoes the posted items and the files that came with them.
  action(*app, "/t/upload", [](Context& ctx) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : ctx.fileItems) {
      files.push_back({{"name", f.name}, {"filename", f.filename}, {"content_type", f.content_type}, {"value", f.value}});
    }
    const nlohmann::json echo = {{"body", ctx.request ? ctx.request->body : std::string()}, {"files", files}};
    return "<span>" + HtmlEscape(echo.dump()) + "</span>";
  });
  // Patches an element the page usually does not have.
  action(*app, "/t/ghost", [](Context& ctx) {
    JSPatchOp patch = op("inline");
    patch.Tgt = "ghost-target";
    patch.El = R"({"t":"b","c":["found"]})";
    ctx.ops.push_back(std::move(patch));
    return std::string();
  });
  action(*app, "/t/notify", [](Context& ctx) {
    ctx.ops.push_back(notify(posted(ctx, "msg"), posted(ctx, "variant")));
    return std::string();
  });

  // A placeholder, as work that ends after its call answers first; "Push"
  // replaces it through a patch pushed to the caller's session, as that
  // work does when it ends.
  action(*app, "/t/later", [](Context&) { return std::string("<span id=\"later-wait\">waiting</span>"); });
  action(*app, "/t/push", [](Context& ctx) {
    const std::size_t reached = ctx.app->PushToSession(
        ctx.SessionID, {varlo::ui::SwapPatchOp("outline", "later-wait", "<b id=\"later-done\">pushed</b>")});
    return "<span>pushed to " + std::to_string(reached) + "</span>";
  });

  auto bound = app->ListenAsync("127.0.0.1:" + port);
  if (!bound) {
    std::fprintf(stderr, "toolkit page: %s\n", bound.error().message.c_str());
    return 1;
  }
  std::printf("listening %u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);
  // Serves until standard input closes (the test ended, or died) or the
  // test kills the process.
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  app->Stop();
  return 0;
}
