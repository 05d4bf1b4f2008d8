// The activity screen: per method since the start (calls, errors, median and
// 99th-percentile durations) and the last calls, newest first.
#include "console/activity.hpp"
#include "console/activity_export.hpp"

#include <fmt/format.h>

#include <ctime>

#include "agent/activity.hpp"
#include "agent/instance_status.hpp"
#include "console/bindings.hpp"
#include "console/console.hpp"
#include "console/instances.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

namespace {

// Unit and precision follow the magnitude. 850 ns prints "850 ns". 1,234,567 ns prints "1.23 ms"
// and 12,345,678 ns prints "12.3 ms". Anything from a minute up prints whole seconds, so
// 75,000,000,000 ns prints "75 s".
std::string durationText(std::chrono::nanoseconds d) {
  const double ns = static_cast<double>(d.count());
  if (ns < 1e3) return fmt::format("{} ns", d.count());
  if (ns < 1e6) return fmt::format("{:.0f} \u00b5s", ns / 1e3);
  if (ns < 1e7) return fmt::format("{:.2f} ms", ns / 1e6);
  if (ns < 1e9) return fmt::format("{:.1f} ms", ns / 1e6);
  if (ns < 6e10) return fmt::format("{:.2f} s", ns / 1e9);
  return fmt::format("{:.0f} s", ns / 1e9);
}

// Binary units: 1023 prints "1023 B", 1536 prints "1.5 KB", and anything from 1,048,576 up is in
// MB with one decimal.
std::string bytesText(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024 * 1024));
}

// The local time of day to the millisecond, and the whole local date and time.
std::pair<std::string, std::string> timeTexts(std::chrono::system_clock::time_point at) {
  // to_time_t drops the fraction of a second, so the milliseconds are taken separately as the
  // epoch count in milliseconds modulo 1000.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  std::tm local{};
  // localtime_r fills the local struct rather than a shared static one, so concurrent page renders
  // do not overwrite each other's result.
  localtime_r(&seconds, &local);
  char clock[16];
  char date[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The first text is HH:MM:SS.mmm for the row itself; the second adds the date and becomes the
  // row's hover title in callRow.
  return {fmt::format("{}.{:03}", clock, ms), fmt::format("{} {}.{:03}", date, clock, ms)};
}

// The icon and title sit on the left and never shrink or wrap; the aside text is right-aligned in
// small capitals.
std::string cardHeader(const char* icon, const char* title, const std::string& aside) {
  return Div("px-4 sm:px-5 py-3 border-b theme-border-subtle flex items-center justify-between gap-3")(
      Div("flex items-center gap-3 shrink-0")(I("material-icons theme-text-muted text-lg")(icon),
                                              Div("text-sm font-medium theme-text-secondary whitespace-nowrap")(title)),
      Span("text-[10px] font-mono uppercase tracking-wider theme-text-faint text-right")(aside));
}

// The columns' padding: the first and last line up with the cards' content,
// all narrower in a narrow window so that the five columns fit.
constexpr const char* kFirstColumn = "pl-4 pr-2 sm:pl-5 sm:pr-3 py-2";
constexpr const char* kMiddleColumn = "px-2 sm:px-3 py-2";
constexpr const char* kLastColumn = "pl-2 pr-4 sm:pl-3 sm:pr-5 py-2";

// Table elements, built as the toolkit builds its containers.
ui::ElementBuilder Tag(std::string_view tag, std::string_view cls, std::vector<Attr> attrs = {}) {
  // Lets the table tags be made with the same builder the toolkit's Div and Span use, with classes
  // and attributes.
  return ui::ElementBuilder(tag, cls, std::move(attrs));
}

// The td stays classless; padding and text styling go on the inner div that holds the content.
std::string cell(const std::string& cls, const std::string& content) { return Tag("td", "")(Div(cls)(content)); }

std::string statsCard(const std::vector<agent::MethodStats>& stats) {
  // Maps a column index to its padding: 0 gets the first, 4 the last, and 1 to 3 the middle,
  // matching the five captions.
  const auto column = [](std::size_t i) { return i == 0 ? kFirstColumn : i == 4 ? kLastColumn : kMiddleColumn; };
  std::string head;
  const char* const captions[] = {"Method", "Calls", "Errors", "Median", "p99"};
  for (std::size_t i = 0; i < 5; ++i) {
    // The method caption is left-aligned and the numeric captions right-aligned, so each sits over
    // its figures.
    head += Tag("th", "")(Div(fmt::format("{} {}", column(i), i == 0 ? "text-left" : "text-right"))(captions[i]));
  }
  std::string rows;
  // One row per entry in the order Stats returned them; the method name goes through Text, the
  // numbers are formatted here.
  for (const auto& m : stats) {
    const std::string errors = std::to_string(m.errors);
    rows += Tag("tr", "border-t theme-border-subtle")(
        cell(fmt::format("{} font-mono text-[11px] sm:text-xs theme-text-primary whitespace-nowrap", column(0)), Text(m.method)) +
            cell(fmt::format("{} text-right font-mono text-[11px] sm:text-xs theme-text-secondary", column(1)),
                 std::to_string(m.calls)) +
            cell(fmt::format("{} text-right font-mono text-[11px] sm:text-xs {}", column(2),
                             m.errors > 0 ? "text-red-600 dark:text-red-400" : "theme-text-faint"),
                 errors) +
            cell(fmt::format("{} text-right font-mono text-[11px] sm:text-xs theme-text-secondary whitespace-nowrap", column(3)),
                 durationText(m.median)) +
            cell(fmt::format("{} text-right font-mono text-[11px] sm:text-xs theme-text-secondary whitespace-nowrap", column(4)),
                 durationText(m.p99)));
  }
  // The id lets the stats table be found in the rendered page.
  const std::string table = Tag("table", "w-full", {Attr{.ID = "activity-stats"}})(
      Tag("thead", "text-[10px] uppercase sm:tracking-wider theme-text-faint")(Tag("tr", "")(head)), Tag("tbody", "")(rows));
  return Div("theme-bg-card backdrop-blur rounded-lg border theme-border-subtle overflow-hidden")(
      cardHeader("insights", "Per Method", "since the agent started"), Div("overflow-x-auto")(table));
}

std::string callRow(const agent::CallRecord& call) {
  const auto [clock, full] = timeTexts(call.at);
  // A non-empty rule marks the call refused whatever its ok flag; otherwise ok chooses between
  // "ok" and "error".
  const std::string result =
      !call.rule.empty()
          ? Span("px-2 py-0.5 rounded-full text-[10px] font-mono bg-amber-500/10 border border-amber-500/30 "
                 "text-amber-700 dark:text-amber-300")("refused")
      : call.ok ? Span("px-2 py-0.5 rounded-full text-[10px] font-mono bg-green-500/10 border border-green-500/20 "
                     "text-green-600 dark:text-green-400")("ok")
              : Span("px-2 py-0.5 rounded-full text-[10px] font-mono bg-red-500/10 border border-red-500/20 "
                     "text-red-600 dark:text-red-400")("error");
  std::string figures = Span("")(durationText(call.duration));
  // The row count appears only when the record has one: 1 gives "1 row", any other count, 0
  // included, gives "rows".
  if (call.rows) figures += Span("")(fmt::format("{} {}", *call.rows, *call.rows == 1 ? "row" : "rows"));
  // A record without a reply size shows "no reply" instead of a size.
  figures += Span("")(call.replyBytes ? bytesText(*call.replyBytes) : std::string("no reply"));
  const std::string line = Div("flex flex-wrap items-center gap-x-3 gap-y-1")(
      Span("font-mono text-xs theme-text-faint", {Attr{.Title = full}})(clock),
      Span("font-mono text-xs font-medium text-amber-600 dark:text-amber-400")(Text(call.method)), result,
      Div("ml-auto flex items-center gap-3 font-mono text-xs theme-text-muted whitespace-nowrap")(figures));
  std::string query;
  // The query line appears only when one was recorded; queryCut adds an ellipsis to mark that the
  // text was cut short.
  if (!call.query.empty()) {
    query = Div("mt-1.5 font-mono text-xs theme-text-secondary break-words whitespace-pre-wrap")(
        Text(call.query) + (call.queryCut ? Span("theme-text-faint")("\u2026") : std::string()));
  }
  std::string error;
  if (!call.rule.empty()) {
    // Refused before anything of it ran: the rule, and how many calls a
    // merged line stands for.
    error = Div("activity-rule mt-1.5 font-mono text-xs text-amber-700 dark:text-amber-300 break-words")(
        Text("rule: " + call.rule + (call.count > 1 ? fmt::format(" ({} calls)", call.count) : std::string())));
  }
  // Appended after any rule line, so a refused call that is also not ok shows both; an empty error
  // text falls back to the word "error".
  if (!call.ok) {
    error += Div("mt-1.5 font-mono text-xs text-red-600 dark:text-red-400 break-words")(
        Text(call.error.empty() ? std::string("error") : call.error));
  }
  // first:border-t-0 drops the divider above the first call; refused calls also get the
  // activity-refused class.
  return Div(std::string("activity-call px-4 sm:px-5 py-3 border-t theme-border-subtle first:border-t-0") +
                 (call.rule.empty() ? "" : " activity-refused"))(line, query, error);
}

std::string callsCard(const std::vector<agent::CallRecord>& calls) {
  std::string rows;
  // Rows follow the order Recent returned; the header's aside promises newest first.
  for (const auto& call : calls) rows += callRow(call);
  return Div("theme-bg-card backdrop-blur rounded-lg border theme-border-subtle overflow-hidden")(
      cardHeader("history", "Recent Calls",
                 fmt::format("{} kept of the last {} · newest first", calls.size(), agent::ActivityLog::kCapacity)),
      Div("", {Attr{.ID = "activity-calls"}})(rows));
}

// The message depends on whether the instance is online, telling apart no calls yet from an
// instance the server cannot reach.
std::string emptyState(bool online) {
  return Div("theme-bg-card border border-dashed theme-border-default rounded-lg p-10 flex flex-col items-center "
             "text-center gap-3")(
      Div("w-14 h-14 rounded-lg theme-bg-elevated border theme-border-default flex items-center justify-center")(
          I("material-icons theme-text-muted text-2xl")("history")),
      Div("font-medium theme-text-secondary")("No Calls Yet"),
      Div("text-sm theme-text-faint max-w-sm")(
          online ? "The central server has not called this instance since the agent started."
                 : "This instance is not online in this run of the agent, so the central server cannot call it."));
}

// A pulsing green dot and "ONLINE", or a grey dot and "OFFLINE".
std::string onlinePill(bool online) {
  return Span(fmt::format("flex items-center gap-1.5 px-2.5 py-1 rounded-full border {}",
                          online ? "bg-green-500/10 border-green-500/20" : "theme-bg-elevated theme-border-subtle"))(
      Span(fmt::format("w-2 h-2 rounded-full {}", online ? "bg-green-400 led-pulse" : "bg-slate-400 dark:bg-slate-600"))(),
      Span(fmt::format("text-[10px] font-mono font-medium tracking-wider {}",
                       online ? "text-green-600 dark:text-green-400" : "theme-text-faint"))(online ? "ONLINE"
                                                                                                   : "OFFLINE"));
}

}  // namespace

std::string ActivityView(ui::Context& ctx, const config::TInstance& stored) {
  // The screen, including the record the refresh button posts back, is built from the copy
  // returned by withoutPasswords rather than from stored.
  const config::TInstance instance = withoutPasswords(stored);
  const auto log = agent::FindActivity(instance.PartyID);
  // A party with no activity log yields empty lists and so the empty state below.
  const std::vector<agent::CallRecord> calls = log ? log->Recent() : std::vector<agent::CallRecord>{};
  const std::vector<agent::MethodStats> stats = log ? log->Stats() : std::vector<agent::MethodStats>{};
  const auto status = agent::InstanceStatusOf(instance.PartyID);
  // Online only when a status exists and reports online; a missing status counts as offline.
  const bool online = status && status->online;

  const std::string back = ui::Button()
                               .Size(" w-10 h-10 rounded-lg shrink-0")
                               .Class("theme-text-muted hover:theme-text-primary theme-bg-elevated border "
                                      "theme-border-default flex items-center justify-center")
                               .Click(ctx.Call(actions::Home()).Render(pageTarget()))
                               .Render(I("material-icons")("arrow_back"));
  // In a narrow window the button is its icon alone.
  const std::string refresh = ui::Button()
                                  .Size(" h-10 px-3 rounded-lg text-xs shrink-0")
                                  .Class("theme-bg-elevated border theme-border-subtle theme-text-secondary "
                                         "hover:text-amber-500 inline-flex items-center gap-1")
                                  .Click(ctx.Call(actions::Activity(), instance).Render(pageTarget()))
                                  .Render(I("material-icons text-base")("refresh") +
                                          Span("hidden sm:inline")(" Refresh"));
  // The total is summed from the per-method counts since the start, not from the kept calls, which
  // the log caps at its capacity.
  std::uint64_t total = 0;
  for (const auto& m : stats) total += m.calls;
  const std::string header = Div("flex items-center gap-4")(
      back,
      Div("min-w-0 flex-1")(
          Div("flex flex-wrap items-center gap-3")(
              Span("text-lg font-semibold theme-text-primary")("Activity"),
              Span("px-2 py-0.5 rounded theme-bg-elevated border theme-border-default text-xs font-mono "
                   "text-amber-600 dark:text-amber-400 truncate max-w-full")(Text(instance.PartyID)),
              onlinePill(online)),
          Div("text-sm theme-text-faint")(
              fmt::format("{} {} from the central server since the agent started", total, total == 1 ? "call" : "calls"))),
      refresh);
  const std::string exportCard = ActivityExportCard(instance);
  // The empty state is chosen only when both lists are empty; the export card is shown in either
  // case.
  if (calls.empty() && stats.empty()) return Div("flex-1 flex flex-col gap-6")(header, emptyState(online), exportCard);
  return Div("flex-1 flex flex-col gap-6", {Attr{.ID = "activity"}})(header, statsCard(stats), callsCard(calls),
                                                                    exportCard);
}

// Body's result is discarded, so the view is built from whatever posted holds after the attempt.
std::string Activity(ui::Context& ctx) {
  config::TInstance posted;
  (void)ctx.Body(posted);
  return ActivityView(ctx, posted);
}

// The click posts only the party id and type as an InstanceKey, which Activity reads back into a
// TInstance.
std::string ActivityButton(ui::Context& ctx, const Attr& target, const config::TInstance& instance) {
  return ui::Button()
      .Size(" px-3 py-1.5 rounded-lg text-xs")
      .Class("theme-bg-elevated border theme-border-subtle theme-text-secondary hover:text-amber-500 inline-flex "
             "items-center gap-1")
      .Click(ctx.Call(actions::Activity(), InstanceKey{instance.PartyID, instance.Type}).Render(target))
      .Render(I("material-icons text-sm")("insights") + " Activity");
}

namespace actions {
// Same pattern as the other actions: a function-local static that binds "console/agent.Activity"
// to console::Activity.
const ui::Handler& Activity() {
  static const ui::Handler handler{"console/agent.Activity", console::Activity};
  return handler;
}
}  // namespace actions

}  // namespace varlo::console
