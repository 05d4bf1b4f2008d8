// The console's shell: the application with its head, layout and single
// page, the header, and the server's start and stop.
#include <atomic>
#include <condition_variable>
#include <string>
#include <cstdint>
#include <mutex>

#include "agent/instance_start.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "console/activity_export.hpp"
#include "console/bundle/support_bundle.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "console/diagnostics_screen.hpp"
#include "console/health.hpp"
#include "console/policy_card.hpp"
#include "ui/assets/assets.hpp"
#include "ui/element/elements.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {

namespace {

constexpr const char* kListenAddress = ":8642";

std::atomic<std::chrono::milliseconds::rep> listenRetryMs{10'000};

// Every start is paired with one stop, in order; a stop that comes before
// its start has begun makes that start return at once.
struct ServerState {
  std::mutex mu;
  std::condition_variable cv;
  ui::App* app = nullptr;  // the serving application; kept for the process's life
  std::uint64_t starts = 0;
  std::uint64_t stops = 0;
};

ServerState& server() {
  static ServerState* state = new ServerState();
  return *state;
}

// Escape closes the logs overlay by pressing its red light. Bound once with
// the page shell, since the overlay itself arrives as an action's result; it
// does nothing while no overlay is shown.
constexpr const char* kEscapeScript = R"js(
document.addEventListener('keydown', function (e) {
  if (e.key !== 'Escape') { return; }
  var close = document.getElementById('logs-close');
  if (close) { close.click(); }
});
)js";

std::string orDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

ui::AssetLinks assetLinks() {
  const auto& d = config::CurrentDeployment();
  ui::AssetLinks defaults;
  ui::AssetLinks links;
  links.fontStylesheetHost = orDefault(d.assetFontStylesheetHost, defaults.fontStylesheetHost);
  links.fontFileHost = orDefault(d.assetFontFileHost, defaults.fontFileHost);
  links.interStylesheet = orDefault(d.assetInterStylesheet, defaults.interStylesheet);
  links.iconStylesheet = orDefault(d.assetIconStylesheet, defaults.iconStylesheet);
  links.tailwindScript = orDefault(d.assetTailwindScript, defaults.tailwindScript);
  links.consoleFontsStylesheet = orDefault(d.assetConsoleFontsStylesheet, defaults.consoleFontsStylesheet);
  return links;
}

std::string telephoneTarget(const std::string& number) {
  std::string out = "tel:";
  for (char c : number) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string separator() { return ui::Div("w-px h-4", {ui::Attr{.Style = "background: var(--border-default);"}})(); }

std::string contactLink(const std::string& href, const char* icon, const std::string& text) {
  return ui::A("theme-text-muted hover:text-amber-500 transition-colors px-3 py-2 rounded-lg theme-bg-hover flex "
               "items-center gap-2 text-sm",
               {ui::Attr{.Href = href}})(ui::I("material-icons text-base")(icon),
                                         ui::Span("font-mono text-xs whitespace-nowrap")(Text(text)));
}

}  // namespace

// The page is compacted as a whole (comments and comment lines removed), so a
// data text must not open or close a comment there: a "/" next to a "*", and
// the first "/" of a "//" that starts a line of the text, are written as the
// character reference "&#47;". The text reads the same.
std::string Text(std::string_view data) {
  const std::string escaped = ui::HtmlEscape(data);
  std::string out;
  out.reserve(escaped.size());
  bool lineStart = false;  // only blanks and tabs since a line break
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    const bool next = i + 1 < escaped.size();
    if (c == '/' && ((i > 0 && escaped[i - 1] == '*') || (next && escaped[i + 1] == '*') ||
                     (lineStart && next && escaped[i + 1] == '/'))) {
      out += "&#47;";
    } else {
      out += c;
    }
    lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t'));
  }
  return out;
}

const ui::Attr& pageTarget() {
  static const ui::Attr target = ui::Target();
  return target;
}

std::string Home(ui::Context& ctx) { return ui::Div("", {ui::Attr{.ID = pageTarget().ID}})(List(ctx)); }

std::string Header() {
  const auto& d = config::CurrentDeployment();
  const std::string logo = ui::Div(
      "relative w-9 h-9 rounded-lg bg-gradient-to-br from-amber-400 to-amber-600 flex items-center justify-center")(
      ui::I("material-icons text-slate-900 text-xl")("hub"),
      // The ring takes the page's colour; a background class would hide the green.
      ui::Div("absolute -top-0.5 -right-0.5 w-2.5 h-2.5 bg-green-400 rounded-full led-pulse border-2",
              {ui::Attr{.Style = "border-color: var(--bg-base);"}})());
  const std::string title =
      ui::Div("flex flex-col")(ui::Span("font-semibold text-base tracking-tight theme-text-primary")("VARLO Agent"),
                               ui::Span("text-[10px] font-mono uppercase tracking-widest theme-text-faint "
                                        "whitespace-nowrap")("Service Controller"));
  const std::string left = ui::A("flex items-center gap-3", {ui::Attr{.Href = "/"}})(logo, title);
  // The contacts need a wide window; the theme switcher is there at every width.
  // A contact the deployment leaves empty is left out, with its separator.
  std::string contacts;
  if (!d.contactEmail.empty()) {
    contacts += contactLink("mailto:" + d.contactEmail, "alternate_email", d.contactEmail) + separator();
  }
  if (!d.contactPhone.empty()) {
    contacts += contactLink(telephoneTarget(d.contactPhone), "phone", d.contactPhone) + separator();
  }
  const std::string right = ui::Div("flex items-center gap-3")(
      contacts.empty() ? std::string() : ui::Div("hidden lg:flex items-center gap-3")(contacts),
      ui::ThemeSwitcher("text-sm"));
  return ui::Div("theme-bg-surface backdrop-blur-xl border-b theme-border-subtle sticky top-0 z-30")(
      ui::Div("max-w-7xl mx-auto w-full px-6 lg:px-8")(
          ui::Div("h-16 flex items-center justify-between")(left, right)));
}

std::string Layout(ui::Context&) {
  return ui::Div("min-h-screen flex flex-col theme-bg-base")(
      Header(), PolicyBanner(), ui::Div("flex-1 max-w-7xl mx-auto w-full px-6 lg:px-8 py-10 grid-bg")(
                    ui::Div("", {ui::Attr{.ID = "__content__"}})())) +
         ui::Script(kEscapeScript);
}

void StartUIAndAPIServer() {
  auto& state = server();
  std::uint64_t mine = 0;
  {
    std::unique_lock lock(state.mu);
    mine = ++state.starts;
    if (state.stops >= mine) return;
    StartDatabaseJobs();
    const ui::AssetLinks links = assetLinks();
    ui::AppOptions options;
    options.head = ui::MakeHeadLinks(links);
    options.adminGroup = config::CurrentDeployment().consoleAdminGroup;
    // A system service's process (one that may fetch on a user's behalf)
    // gets the health probe only.
    options.serviceProbePaths = {"/health"};
    state.app = ui::MakeApp("en", std::move(options)).release();
    ui::App& app = *state.app;
    ui::MountAssets(app);
    app.HTMLHead.push_back(ui::PreconnectLink(links.fontStylesheetHost, false));
    app.HTMLHead.push_back(ui::PreconnectLink(links.fontFileHost, true));
    app.HTMLHead.push_back(ui::StylesheetLink(links.consoleFontsStylesheet));
    app.HTMLHead.push_back(ThemeStyle());
    MountIcon(app);
    // The bundle carries the same report the diagnostics screen shows.
    SetBundleSources({.report = [] {
      const diagnostics::Report report = RecentConsoleDiagnostics();
      return DiagnosticsReport{diagnostics::ReportText(report), diagnostics::ReportJson(report)};
    }});
    MountSupportBundle(app);
    MountActivityExport(app);
    MountHealth(app);
    app.layout = Layout;
    app.Page("/", "VARLO Agent", Home);
    config::Log("UI routes registered, starting on :8642");
  }
  // Bound under the lock, so that a stop asked for meanwhile finds the
  // server it has to stop. An address another program holds keeps the
  // console down (it must not be served on one loopback address while
  // someone else answers on the other) until that program lets it go.
  std::string lastError;
  std::unique_lock lock(state.mu);
  while (state.stops < mine) {
    auto port = state.app->ListenAsync(kListenAddress);
    if (port) {
      if (!lastError.empty()) config::Log("Console addresses free again: serving on :8642");
      break;
    }
    if (port.error().message != lastError) {
      lastError = port.error().message;
      config::Log("Error:", lastError + "; the console is not served until the address is free (trying again every " +
                                std::to_string(listenRetryMs.load() / 1000) + " s)");
    }
    state.cv.wait_for(lock, std::chrono::milliseconds(listenRetryMs.load()), [&] { return state.stops >= mine; });
  }
  state.cv.wait(lock, [&] { return state.stops >= mine; });
}

void SetListenRetryInterval(std::chrono::milliseconds interval) { listenRetryMs = interval.count(); }

void StopUIAndAPIServer() {
  auto& state = server();
  ui::App* app = nullptr;
  {
    std::lock_guard lock(state.mu);
    ++state.stops;
    app = state.app;
  }
  // The database jobs end first (their statements cancelled), so that the
  // pages waiting for them still get their results over the live channel.
  StopDatabaseJobs(agent::kStoppingReason);
  if (app != nullptr) app->Stop();
  state.cv.notify_all();
}

}  // namespace varlo::console
