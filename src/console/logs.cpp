// The logs viewer: the agent's log (its newest lines) in a terminal-like
// overlay, with reload and clear.
#include "config/log.hpp"
#include "console/console.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

namespace {

// Builds the whole overlay as one HTML string. Each button's click calls a console action whose
// answer is rendered into the page target, replacing the overlay's place.
std::string overlay(ui::Context& ctx, const std::string& logs) {
  // Closing means going to the Home action, which draws the page without the overlay.
  const std::string close = ui::Button()
                                .Size("")
                                .Target(Attr{.ID = "logs-close"})
                                .Class("w-3 h-3 rounded-full bg-red-500 hover:bg-red-400")
                                .Click(ctx.Call(actions::Home()).Render(pageTarget()))
                                .Render("");
  // Reload calls Logs again, which rereads the tail of the log file.
  const std::string reload = ui::Button()
                                 .Size(" px-2 py-1 rounded")
                                 .Class("text-xs font-mono theme-text-muted hover:theme-text-primary theme-bg-hover "
                                        "inline-flex items-center gap-1")
                                 .Click(ctx.Call(actions::Logs()).Render(pageTarget()))
                                 .Render(I("material-icons text-sm")("refresh") + " reload");
  // Clear calls LogsClear, which empties the log and then draws the overlay again.
  const std::string clear = ui::Button()
                                .Size(" px-2 py-1 rounded")
                                .Class("text-xs font-mono theme-text-muted hover:text-red-500 hover:bg-red-500/10 "
                                       "inline-flex items-center gap-1")
                                .Click(ctx.Call(actions::LogsClear()).Render(pageTarget()))
                                .Render(I("material-icons text-sm")("delete_outline") + " clear");
  const std::string titleBar = Div("px-4 py-3 theme-bg-surface border-b theme-border-default flex items-center "
                                   "justify-between")(
      Div("flex items-center gap-3")(
          Div("flex items-center gap-2")(close, Div("w-3 h-3 rounded-full bg-amber-500")(),
                                         Div("w-3 h-3 rounded-full bg-green-500")()),
          I("material-icons text-sm theme-text-muted")("terminal"),
          Span("text-sm font-mono theme-text-muted")("varlo-agent-logs"), Span("theme-text-faint")("~"),
          Span("text-sm font-mono theme-text-faint")("service output")),
      Div("flex items-center gap-2")(reload, clear));
  // When the log is empty, the placeholder is shown and the empty text adds nothing; otherwise the
  // placeholder part is an empty string.
  const std::string pane =
      Div("flex-1 p-4 overflow-auto scrollbar-custom font-mono text-xs theme-text-secondary leading-relaxed "
          "whitespace-pre",
          {Attr{.ID = "logs-pane", .Style = "tab-size: 4;"}})(
          logs.empty() ? Span("italic theme-text-faint")("No logs available") : std::string(), Text(logs));
  // A narrow empty column sits left of the pane, with the pane filling the rest of the row.
  const std::string body = Div("flex-1 flex min-h-0")(
      Div("w-12 shrink-0 theme-bg-surface border-r theme-border-subtle")(), pane);
  const std::string statusBar = Div("px-4 py-2 theme-bg-surface border-t theme-border-default flex items-center "
                                    "justify-between")(
      Div("flex items-center gap-2")(Span("w-1.5 h-1.5 rounded-full bg-green-500 led-pulse")(),
                                     Span("text-[10px] font-mono uppercase tracking-wider theme-text-faint")("Live")),
      Span("text-[10px] font-mono theme-text-faint")("Press ESC or click red button to close"));
  // A fixed, full-screen backdrop above the page, with the terminal window centred in it at up to
  // 85% of the viewport height.
  return Div("fixed inset-0 z-50 bg-black/50 dark:bg-black/70 backdrop-blur-sm flex items-center justify-center p-6",
             {Attr{.ID = "logs-overlay"}})(
             Div("w-full max-w-6xl h-[85vh] rounded-lg shadow-2xl border theme-border-default theme-bg-elevated "
                 "flex flex-col overflow-hidden")(titleBar, body, statusBar));
}

}  // namespace

// The viewer shows the log's newest lines up to this size: the log itself
// may hold up to twice its roll-over limit, more than a page should carry.
constexpr std::size_t kShownLogBytes = 2 * 1024 * 1024;

// Shows at most 2 * 1024 * 1024 = 2,097,152 bytes from the end of the log.
std::string Logs(ui::Context& ctx) { return overlay(ctx, config::LogsTail(0, kShownLogBytes)); }

// Reports success or the failure's message, then draws the viewer either way, so after a failed
// clear the log is still shown.
std::string LogsClear(ui::Context& ctx) {
  if (auto st = config::ClearLogs(); !st) {
    ctx.Error("Failed to clear logs: " + st.error().message);
  } else {
    ctx.Success("Logs cleared");
  }
  return Logs(ctx);
}

}  // namespace varlo::console
