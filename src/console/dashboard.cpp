// The dashboard: the overview card with the two main actions, the service
// health panel and the list of configured instances, and the enable and
// disable actions of a row.
#include <fmt/format.h>

#include "agent/endpoint/endpoint.hpp"
#include "console/access_badge.hpp"
#include "console/activity.hpp"
#include "console/bindings.hpp"
#include "console/console.hpp"
#include "console/diagnostics_screen.hpp"
#include "console/instances.hpp"
#include "console/party_id.hpp"
#include "platform/system_info.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"
#include "ui/live/live_channel.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {

using config::TInstance;
using ui::A;
using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

namespace {

// Maps a stored type to its row label; any type other than these four gives an empty label, so the
// row's type line is left blank.
const char* typeLabel(const std::string& type) {
  if (type == "pohoda_sk") return "POHODA SK";
  if (type == "pohoda_cz") return "POHODA CZ";
  if (type == "pamica") return "PAMICA";
  if (type == "demo") return "DEMO";
  return "";
}

// The classes that colour a row by its state: the left accent bar, the lamp on the icon, and the
// status pill's background, border, dot, word and word class. Both looks below fill the fields in
// this order.
struct RowLook {
  const char* accent;
  const char* lamp;
  const char* pillBg;
  const char* pillBorder;
  const char* pillDot;
  const char* pillText;
  const char* pillTextClass;
};

// The look of a row whose instance isRunning reports as running: green, with the lamp and the
// pill's dot pulsing.
constexpr RowLook kRunning{"bg-gradient-to-b from-green-400 to-green-500", "bg-green-400 led-pulse",
                           "bg-green-500/10", "border-green-500/20", "bg-green-400 led-pulse", "ACTIVE",
                           "text-green-600 dark:text-green-400"};
// The look of every other row: slate, no pulse, and a pill reading STOPPED.
constexpr RowLook kStopped{"bg-slate-300 dark:bg-slate-700", "bg-slate-400 dark:bg-slate-600", "theme-bg-elevated",
                           "theme-border-subtle", "bg-slate-400 dark:bg-slate-600", "STOPPED", "theme-text-faint"};

// The "Add Instance" button of both the overview card and the empty state; only its size classes
// differ. Its click calls InstanceNew and puts the answer in pageTarget, not in a row.
std::string addInstanceButton(ui::Context& ctx, const char* size) {
  return ui::Button()
      .Size(size)
      .Class("bg-amber-500 hover:bg-amber-400 text-white dark:text-slate-900 btn-glow inline-flex items-center gap-1")
      .Click(ctx.Call(actions::InstanceNew()).Render(pageTarget()))
      .Render(I("material-icons text-base")("add") + " Add Instance");
}

// One captioned value of a row's details: icon, small caption above, and the value in monospace,
// passed through Text and truncated to the given width.
std::string detail(const char* icon, const char* caption, const std::string& value, const char* width) {
  return Div(fmt::format("flex items-center gap-2 {}", width))(
      I("material-icons text-base theme-text-faint")(icon),
      Div("min-w-0")(Div("text-[10px] uppercase theme-text-faint")(caption),
                     Div("text-sm font-mono theme-text-secondary truncate")(Text(value))));
}

// An empty value is shown as an em dash instead of nothing.
std::string orDash(const std::string& value) { return value.empty() ? "\u2014" : value; }

// The card at the top left: title, the reminder to restart after changes, and three buttons (Add
// Instance, View Logs, Diagnostics), each answering into pageTarget.
std::string overviewCard(ui::Context& ctx) {
  const std::string viewLogs =
      ui::Button()
          .Size(" px-4 py-2 rounded-lg text-sm")
          .Class("theme-bg-elevated border theme-border-default theme-text-secondary inline-flex items-center gap-1")
          .Click(ctx.Call(actions::Logs()).Render(pageTarget()))
          .Render(I("material-icons text-base theme-text-muted")("terminal") + " View Logs");
  const std::string diagnostics =
      ui::Button()
          .Size(" px-4 py-2 rounded-lg text-sm")
          .Class("theme-bg-elevated border theme-border-default theme-text-secondary inline-flex items-center gap-1")
          .Click(ctx.Call(actions::Diagnostics()).Render(pageTarget()))
          .Render(I("material-icons text-base theme-text-muted")("troubleshoot") + " Diagnostics");
  // Spans two of the three columns of List's top grid; the status panel takes the third.
  return Div("lg:col-span-2 theme-bg-card border theme-border-subtle rounded-lg p-6 flex flex-col gap-4")(
      Div("flex items-center gap-3")(
          Span("text-xl font-semibold theme-text-primary")("Dashboard"),
          Span("text-[10px] font-mono uppercase px-2 py-0.5 rounded bg-amber-500/10 text-amber-600 "
               "dark:text-amber-400 border border-amber-500/20")("Control Panel")),
      Div("text-sm theme-text-muted")("Manage your accounting software connections. Remember to restart the service "
                                      "after configuration changes."),
      Div("flex flex-wrap gap-3 mt-auto")(addInstanceButton(ctx, " px-4 py-2 rounded-lg text-sm"), viewLogs,
                                          diagnostics));
}

// What List shows in place of the rows when getInstances returns none.
std::string emptyState(ui::Context& ctx) {
  return Div("theme-bg-card border border-dashed theme-border-default rounded-lg p-10 flex flex-col items-center "
             "text-center gap-3")(
      Div("w-14 h-14 rounded-lg theme-bg-elevated border theme-border-subtle flex items-center justify-center")(
          I("material-icons text-amber-500 text-2xl")("add_business")),
      Div("text-sm font-medium theme-text-primary")("No Instances Configured"),
      Div("text-xs theme-text-muted max-w-xs")("Add your first Pohoda or Pamica instance to get started."),
      addInstanceButton(ctx, " px-5 py-2 rounded-lg text-sm"));
}

}  // namespace

// Draws one instance's row. `target` is where its buttons' answers go, and the root's id comes
// from InstanceRowID, which is how answerForRow finds the row to replace in place.
std::string InstanceRow(ui::Context& ctx, const Attr& target, const TInstance& stored) {
  // Everything below is drawn from the withoutPasswords copy, never from `stored` itself.
  const TInstance instance = withoutPasswords(stored);
  // What the row's buttons post: the instance's key; the actions read the
  // rest from storage.
  const InstanceKey key{instance.PartyID, instance.Type};
  // One test picks both the row's look and whether the toggle offers Enable or Disable.
  const bool running = isRunning(instance);
  const RowLook& look = running ? kRunning : kStopped;

  // The party id is shown whole (it wraps), with its copy button. Below the
  // medium width the identity takes a line of its own and the actions wrap
  // under it.
  const std::string identity = Div("flex items-center gap-3 w-full md:w-56 shrink-0 min-w-0")(
      Div("relative w-11 h-11 shrink-0 rounded-lg theme-bg-elevated border theme-border-subtle flex items-center "
          "justify-center")(I("material-icons theme-text-muted")("storage"),
                            Div(std::string("absolute -top-1 -right-1 w-3 h-3 rounded-full border-2 ") + look.lamp,
                                {Attr{.Style = "border-color: var(--bg-base);"}})()),
      Div("min-w-0")(PartyIDWithCopy(instance.PartyID, "text-sm font-semibold theme-text-primary"),
                     Div("text-[10px] font-mono uppercase tracking-widest theme-text-faint")(typeLabel(instance.Type)),
                     Div("mt-1 flex flex-wrap gap-1")(AccessBadge(instance.PartyID))));

  // Hidden below the large width. The server is always "host:port" (host "db", port 1433 gives
  // "db:1433"), while user and prefix fall back to a dash.
  const std::string details = Div("hidden lg:flex items-center gap-4")(
      detail("dns", "Server", fmt::format("{}:{}", instance.MssqlHost, instance.MssqlPort), "w-44"),
      detail("person", "User", orDash(instance.MssqlUser), "w-24"),
      detail("folder", "Prefix", orDash(instance.MssqlPrefix), "w-24"));

  // The status pill, hidden below the medium width; its colours and word come from the chosen
  // look.
  const std::string pill = Div("hidden md:flex w-28 justify-center")(
      Div(fmt::format("flex items-center gap-1.5 px-2.5 py-1 rounded-full border {} {}", look.pillBg, look.pillBorder))(
          Div(fmt::format("w-2 h-2 rounded-full {}", look.pillDot))(),
          Span(fmt::format("text-[10px] font-mono font-medium tracking-wider {}", look.pillTextClass))(look.pillText)));

  // A running instance offers Disable, any other Enable; both post only the key, and
  // InstanceEnable and InstanceDisable answer through answerForRow.
  const std::string toggle =
      running ? ui::Button()
                    .Size(" px-3 py-1.5 rounded-lg text-xs")
                    .Class("border border-red-500/20 text-red-600 dark:text-red-400 hover:bg-red-500/10 inline-flex "
                           "items-center gap-1")
                    .Click(ctx.Call(actions::InstanceDisable(), key).Render(target))
                    .Render(I("material-icons text-sm")("pause") + " Disable")
              : ui::Button()
                    .Size(" px-3 py-1.5 rounded-lg text-xs")
                    .Class("border border-green-500/20 text-green-600 dark:text-green-400 hover:bg-green-500/10 "
                           "inline-flex items-center gap-1")
                    .Click(ctx.Call(actions::InstanceEnable(), key).Render(target))
                    .Render(I("material-icons text-sm")("play_arrow") + " Enable");
  // Opens the instance's companies, posting the same key and answering into `target`.
  const std::string companies =
      ui::Button()
          .Size(" px-3 py-1.5 rounded-lg text-xs")
          .Class("theme-bg-elevated border theme-border-subtle theme-text-secondary hover:text-amber-500 inline-flex "
                 "items-center gap-1")
          .Click(ctx.Call(actions::Companies(), key).Render(target))
          .Render(std::string("Companies ") + I("material-icons text-sm")("chevron_right"));
  const std::string edit = ui::Button()
                               .Size(" w-9 h-9 rounded-lg")
                               .Class("theme-bg-elevated border theme-border-subtle theme-text-muted hover:text-amber-500 "
                                      "flex items-center justify-center")
                               .Click(ctx.Call(actions::InstanceEdit(), key).Render(target))
                               .Render(I("material-icons text-base")("edit"));

  // The root carries InstanceRowID's id; the accent bar sits at the left edge and the content
  // wraps beside it.
  return Div("theme-bg-card backdrop-blur rounded-lg border theme-border-subtle hover:theme-border-default "
             "transition-all group",
             {Attr{.ID = InstanceRowID(instance.PartyID)}})(Div("flex items-stretch")(
      Div(std::string("w-1 rounded-l-lg ") + look.accent)(),
      // In a narrow window the actions wrap under the instance's details.
      Div("flex-1 p-5 flex flex-wrap items-center gap-x-5 gap-y-3 min-w-0")(
          identity, Div("hidden lg:block w-px h-8", {Attr{.Style = "background: var(--border-default);"}})(), details,
          pill,
          Div("ml-auto flex flex-wrap items-center gap-2")(toggle, companies, ActivityButton(ctx, target, instance),
                                                           edit))));
}

std::string InstanceRowID(const std::string& partyID) {
  // The party id in hexadecimal: any text makes a valid, distinct id. Two
  // instances with one party id share it, and the first of them is the one
  // that enable and disable change.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = "instance-";
  // Each byte becomes two lowercase hex digits, high half first: "AB" (0x41, 0x42) gives
  // "instance-4142", and an empty party id gives "instance-".
  for (const unsigned char c : partyID) {
    id += kDigits[c >> 4];
    id += kDigits[c & 15];
  }
  return id;
}

namespace {

// The counter's element id, set by activeCounter and targeted by answerForRow's in-place
// replacement.
constexpr const char* kActiveCounterID = "instances-active";

// The "N active" badge beside the Instances heading; N is counted by the caller.
std::string activeCounter(int active) {
  return Span("flex items-center gap-1.5 px-2 py-0.5 rounded-full theme-bg-elevated border theme-border-subtle",
              {Attr{.ID = kActiveCounterID}})(Span("w-1.5 h-1.5 rounded-full bg-green-400")(),
                                               Span("text-[10px] font-mono theme-text-muted")(
                                                   fmt::format("{} active", active)));
}

std::string restartNotice() {
  // On Windows in the words the users know; elsewhere the service manager's
  // services are not Windows services.
  return std::string_view(platform::ServiceKind()) == "Windows service"
             ? "You need to restart windows service in order to make it available."
             : "You need to restart the service in order to make it available.";
}

// The answer of enable and disable: the changed instance's row and the
// counter, in place, for the caller and every other open console; the whole
// dashboard only when the instance is no longer among the stored ones.
std::string answerForRow(ui::Context& ctx, const std::string& partyID) {
  // Storage is read again after the change, so the row and the counter show what was stored, not
  // what was posted.
  const auto instances = getInstances();
  const TInstance* changed = nullptr;
  int active = 0;
  for (const auto& instance : instances) {
    if (isRunning(instance)) ++active;
    // Every instance counts toward the active total, but only the first one with the party id
    // becomes the row to redraw.
    if (changed == nullptr && instance.PartyID == partyID) changed = &instance;
  }
  // When no stored instance has the party id, the whole dashboard is returned instead of patches.
  if (changed == nullptr) return List(ctx);
  ctx.ReplaceInPlace(InstanceRowID(partyID), InstanceRow(ctx, pageTarget(), *changed));
  ctx.ReplaceInPlace(kActiveCounterID, activeCounter(active));
  // Without an app only the caller gets the patches.
  if (ctx.app != nullptr) {
    std::vector<ui::JSPatchOp> others;
    for (const auto& op : ctx.ops) {
      // Only operations that carry HTML (the row and the counter among them) go to the other
      // sessions; the rest stay with the caller.
      if (!op.Html.empty()) others.push_back(op);
    }
    // The copies are resolved and pushed, leaving the caller's own ctx.ops as they were.
    ui::ResolveHtmlOps(others);
    ctx.app->PushToOthers(ctx.SessionID, others);
  }
  // The answer is carried wholly by the in-place replacements.
  return "";
}

}  // namespace

std::string List(ui::Context& ctx) {
  // A fresh target for the status panel, so its own refreshes replace only the panel.
  const Attr statusTarget = ui::Target();
  const auto instances = getInstances();
  int active = 0;
  std::string rows;
  for (const auto& instance : instances) {
    if (isRunning(instance)) ++active;
    rows += InstanceRow(ctx, pageTarget(), instance);
  }
  // With no instances the rows give way to the empty state, and the counter still shows "0
  // active".
  if (instances.empty()) rows = emptyState(ctx);

  const std::string top = Div("grid grid-cols-1 lg:grid-cols-3 gap-6")(
      overviewCard(ctx), Div("")(Status(ctx, statusTarget, std::nullopt)));
  const std::string section = Div("flex flex-col gap-3")(
      Div("flex items-center gap-2")(
          I("material-icons text-base theme-text-muted")("dns"),
          Span("text-sm uppercase theme-text-secondary")("Instances"),
          activeCounter(active)),
      Div("flex flex-col gap-3")(rows));
  return Div("space-y-8")(top, section);
}

// The body's parse result is ignored; only PartyID and Type are used. A failed enable shows an
// error; a successful one brings an existing endpoint online and updates it with the type and
// party id, and without an endpoint it shows the restart notice.
std::string InstanceEnable(ui::Context& ctx) {
  TInstance posted;
  (void)ctx.Body(posted);
  if (auto st = enableInstance(posted.PartyID); !st) {
    ctx.Error("Failed to enable instance: " + st.error().message);
  } else if (auto endpoint = endpointOf(posted.PartyID)) {
    (void)endpoint->Online();
    (void)endpoint->Update(posted.Type, posted.PartyID);
  } else {
    ctx.Success(restartNotice());
  }
  // Runs on failure as well, so the row is always redrawn from what storage holds.
  return answerForRow(ctx, posted.PartyID);
}

// Mirrors InstanceEnable, but on success an existing endpoint is only taken offline, and no notice
// is shown when there is none.
std::string InstanceDisable(ui::Context& ctx) {
  TInstance posted;
  (void)ctx.Body(posted);
  if (auto st = disableInstance(posted.PartyID); !st) {
    ctx.Error("Failed to disable instance: " + st.error().message);
  } else if (auto endpoint = endpointOf(posted.PartyID)) {
    (void)endpoint->Offline();
  }
  // As with enable, the row and the counter are redrawn whatever the outcome.
  return answerForRow(ctx, posted.PartyID);
}

}  // namespace varlo::console
