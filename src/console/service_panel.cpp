// The service health panel: the state of the agent's service with a badge,
// the message of the last failed panel action, and the buttons that fit the
// state. Each action answers with the panel rendered afresh, which replaces
// the old one in place.
#include <chrono>

#include "agent/service/service.hpp"
#include "config/log.hpp"
#include "console/console.hpp"
#include "console/policy_card.hpp"
#include "platform/service_handoff.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

namespace {

// One look per service state: the badge's label and three class lists, for the LED, the badge
// background and the badge border. `panel` joins these lists into class attributes, so each one
// must be complete on its own, with any dark variants included.
struct statusConfig {
  const char* Label;
  const char* LedColor;
  const char* BgColor;
  const char* Border;
};

constexpr statusConfig kServiceRunning{"ONLINE", "bg-green-400", "bg-green-500/10", "border-green-500/30"};
constexpr statusConfig kServiceStopped{"STOPPED", "bg-amber-400", "bg-amber-500/10", "border-amber-500/30"};
// Not installed and unknown share the same grey look and differ only in their label.
constexpr statusConfig kServiceNotInstalled{"NOT INSTALLED", "bg-gray-400 dark:bg-slate-500",
                                            "bg-gray-500/10 dark:bg-slate-500/10",
                                            "border-gray-500/30 dark:border-slate-500/30"};
constexpr statusConfig kServiceError{"ERROR", "bg-red-400", "bg-red-500/10", "border-red-500/30"};
constexpr statusConfig kServiceUnknown{"UNKNOWN", "bg-gray-400 dark:bg-slate-500",
                                       "bg-gray-500/10 dark:bg-slate-500/10",
                                       "border-gray-500/30 dark:border-slate-500/30"};

// Matching is exact and case-sensitive. Any other word, such as an empty string or "Running",
// falls through to UNKNOWN.
const statusConfig& configFor(const std::string& word) {
  if (word == "running") return kServiceRunning;
  if (word == "stopped") return kServiceStopped;
  if (word == "not_installed") return kServiceNotInstalled;
  if (word == "error") return kServiceError;
  return kServiceUnknown;
}

// Time for the action's answer to reach the page before the service stops.
constexpr std::chrono::milliseconds kHandOffDelay{1000};

// The click calls `action` and replaces the element that `target` names with the action's answer.
// Each action answers with a whole panel, so the panel swaps itself out.
std::string panelButton(ui::Context& ctx, const Attr& target, const ui::Handler& action, const char* classes,
                        const std::string& content) {
  return ui::Button().Class(classes).Click(ctx.Call(action).Replace(target)).Render(content);
}

// The panel; `notice` tells what happens next when an action handed its
// work to the service manager.
std::string panel(ui::Context& ctx, const Attr& statusTarget, const std::optional<std::string>& error,
                  const std::optional<std::string>& notice) {
  // If the status query itself fails, the panel shows the ERROR badge. No button branch below
  // matches "error" or an unknown word, so those states offer no buttons at all.
  auto status = agent::ServiceStatus(config::ServiceName());
  const std::string word = status ? *status : "error";
  const statusConfig& look = configFor(word);

  std::string buttons;
  if (word == "not_installed") {
    buttons += panelButton(ctx, statusTarget, actions::ServiceInstallStart(),
                           "flex-1 bg-amber-500 hover:bg-amber-400 dark:text-slate-900 text-white text-sm py-2.5 "
                           "rounded font-medium btn-glow transition-all",
                           "Install &amp; Start");
  }
  if (word == "stopped") {
    buttons += panelButton(ctx, statusTarget, actions::ServiceStart(),
                           "flex-1 bg-green-500 hover:bg-green-400 dark:text-slate-900 text-white text-sm py-2.5 "
                           "rounded font-medium transition-all",
                           "Start Service");
  }
  // A running service shown with a notice gets neither Restart nor the power button. While a
  // restart or removal is pending with the service manager, the panel therefore offers no further
  // action.
  if (word == "running" && !notice) {
    buttons += panelButton(ctx, statusTarget, actions::ServiceRestart(),
                           "flex-1 theme-bg-elevated hover:opacity-90 theme-text-secondary border theme-border-default "
                           "text-sm py-2.5 rounded font-medium transition-all",
                           "Restart");
    // This button shows only the power icon; it has no text label.
    buttons += panelButton(ctx, statusTarget, actions::ServiceStopUninstall(),
                           "px-3 bg-red-500/10 hover:bg-red-500/20 text-red-500 dark:text-red-400 border "
                           "border-red-500/30 text-sm py-2.5 rounded font-medium transition-all",
                           I("material-icons text-lg")("power_settings_new"));
  }

  // For example, a stopped service gives the badge "bg-amber-500/10 border border-amber-500/30"
  // with an amber pulsing LED and the label STOPPED.
  const std::string header = Div("px-5 py-4 border-b theme-border-subtle flex items-center justify-between")(
      Div("flex items-center gap-3")(I("material-icons theme-text-muted text-lg")("monitor_heart"),
                                     Div("text-sm font-medium theme-text-secondary")("Service Health")),
      Div(std::string("flex items-center gap-2 px-3 py-1.5 rounded ") + look.BgColor + " border " + look.Border)(
          Div(std::string("w-2 h-2 rounded-full led-pulse ") + look.LedColor)(),
          Span("font-mono text-[10px] tracking-wider theme-text-secondary")(look.Label)));
  std::string body;
  // The message goes through Text, so it is HTML-escaped and cannot open or close a comment when
  // the page is compacted.
  if (error) {
    body += Div("mb-4 text-xs bg-red-500/10 text-red-400 dark:text-red-300 p-3 rounded border border-red-500/20 "
                "font-mono")(Text(*error));
  }
  if (notice) {
    body += Div("mb-4 text-xs bg-amber-500/10 text-amber-700 dark:text-amber-300 p-3 rounded border "
                "border-amber-500/20 font-mono",
                {Attr{.ID = "service-notice"}})(Text(*notice));
  }
  // The buttons are built even when empty. In that case the row is still rendered, just with
  // nothing in it.
  body += Div("flex gap-2")(buttons);
  // The outer element carries `statusTarget`'s ID, so the next action's answer lands on this same
  // element. The agent's policy card sits at the bottom, so every panel action also re-renders
  // that card.
  return Div("h-full theme-bg-card backdrop-blur rounded-lg border theme-border-subtle flex flex-col overflow-hidden",
             {Attr{.ID = statusTarget.ID}})(header, Div("flex-1 p-5 flex flex-col justify-end")(body),
                                            Div("px-5 pb-5")(AgentPolicyCard(ctx)));
}

// Success maps to no message, so the panel draws no red box; a failure passes its message through
// unchanged.
std::optional<std::string> errorOf(const varlo::Status& st) {
  if (st) return std::nullopt;
  return st.error().message;
}

}  // namespace

// Used for every ordinary answer; only the hand-off paths add a notice.
std::string Status(ui::Context& ctx, const Attr& statusTarget, const std::optional<std::string>& error) {
  return panel(ctx, statusTarget, error, std::nullopt);
}

// The start is tried only after the install succeeds. Whichever step fails first supplies the
// message shown. The display name and description are fixed here.
std::string ServiceInstallStart(ui::Context& ctx) {
  const std::string name = config::ServiceName();
  auto st = agent::InstallService(name, "VARLO Agent", "Agent for VARLO API - connects accounting software");
  if (st) st = agent::StartService(name);
  return Status(ctx, ui::Target(), errorOf(st));
}

std::string ServiceStart(ui::Context& ctx) {
  return Status(ctx, ui::Target(), errorOf(agent::StartService(config::ServiceName())));
}

// Inside the service, stopping it would end this very process before the
// start step and before the answer: the restart is handed to the service
// manager, and the page, which loses its connection meanwhile, reloads
// itself once the service is back.
std::string ServiceRestart(ui::Context& ctx) {
  // Outside the Windows service, the result of stopping is discarded. A failed stop still goes on
  // to the start, and only the start's outcome is shown.
  const std::string name = config::ServiceName();
  if (agent::IsWindowsService()) {
    auto st = platform::HandOffServiceRestart(name, kHandOffDelay);
    // If the hand-off fails, the panel shows its message with no notice, so the state's usual
    // buttons remain available for another try.
    if (!st) return Status(ctx, ui::Target(), st.error().message);
    config::Log("Service restart requested from the console");
    // The answer is sent while the service still runs. With the notice set, a running state shows
    // no buttons (see above).
    return panel(ctx, ui::Target(), std::nullopt,
                 "The service is restarting. This page reloads by itself when the service is back.");
  }
  (void)agent::StopService(name);
  return Status(ctx, ui::Target(), errorOf(agent::StartService(name)));
}

// Outside the service, the uninstall runs only if the stop succeeded. A failed stop leaves the
// service installed and shows the stop's message.
std::string ServiceStopUninstall(ui::Context& ctx) {
  const std::string name = config::ServiceName();
  if (agent::IsWindowsService()) {
    auto st = platform::HandOffServiceRemoval(name, kHandOffDelay);
    if (!st) return Status(ctx, ui::Target(), st.error().message);
    config::Log("Service removal requested from the console");
    return panel(ctx, ui::Target(), std::nullopt,
                 "The service is being stopped and removed. This console goes offline with it.");
  }
  auto st = agent::StopService(name);
  if (st) st = agent::UninstallService(name);
  return Status(ctx, ui::Target(), errorOf(st));
}

}  // namespace varlo::console
