// The diagnostics screen: a summary card with the screen's actions, then one
// row per check.
#include "console/diagnostics_screen.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "agent/instance_status.hpp"
#include "agent/version.hpp"
#include "config/log.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "console/instances.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

using diagnostics::Outcome;
using ui::A;
using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

namespace {

// The three class strings one outcome is drawn with: badge uses pill, and checkRow uses icon and
// iconColour.
struct OutcomeLook {
  const char* pill;   // the badge's background, border and text
  const char* icon;
  const char* iconColour;
};

// A value outside the three enumerators falls through the switch and is drawn as Fail, so an
// unknown outcome never looks like a pass.
OutcomeLook lookOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return {"bg-green-500/10 border-green-500/20 text-green-600 dark:text-green-400", "check_circle",
              "text-green-500 dark:text-green-400"};
    case Outcome::Warn:
      return {"bg-amber-500/10 border-amber-500/30 text-amber-600 dark:text-amber-400", "warning",
              "text-amber-500 dark:text-amber-400"};
    case Outcome::Fail:
      return {"bg-red-500/10 border-red-500/30 text-red-600 dark:text-red-400", "cancel",
              "text-red-500 dark:text-red-400"};
  }
  return lookOf(Outcome::Fail);
}

// A fixed-width pill holding the outcome's word; extra adds classes after the outcome's own, and
// the empty default adds none.
std::string badge(Outcome outcome, const char* extra = "") {
  return Span(fmt::format("diag-outcome inline-flex items-center justify-center w-14 px-2 py-0.5 rounded-full border "
                          "text-[10px] font-mono font-medium tracking-wider {} {}",
                          lookOf(outcome).pill, extra))(std::string(diagnostics::OutcomeWord(outcome)));
}

// Draws one check as the outcome's icon, then a wrapping line of badge, section, subject and
// duration, then what was found and, only when the row has one, its hint.
std::string checkRow(const diagnostics::Row& row) {
  const OutcomeLook look = lookOf(row.outcome);
  std::string hint;
  // An empty hint leaves this string empty, so the row gets no hint block at all.
  if (!row.hint.empty()) {
    hint = Div("diag-hint flex items-start gap-1.5 text-xs theme-text-muted")(
        I("material-icons text-sm text-amber-500")("lightbulb"), Span("min-w-0 break-words")(Text(row.hint)));
  }
  return Div("diag-row px-5 py-4 flex items-start gap-4 border-t first:border-t-0 theme-border-subtle")(
      // The icon font's own display rule outranks "hidden": the wrapper hides it.
      Div("hidden sm:block shrink-0 mt-0.5")(I(std::string("material-icons text-xl ") + look.iconColour)(look.icon)),
      Div("flex-1 min-w-0 flex flex-col gap-1.5")(
          // In a narrow window the subject takes a line of its own under the
          // badge, the section and the time.
          Div("flex flex-wrap items-center gap-x-3 gap-y-1")(
              badge(row.outcome),
              Span("text-[10px] font-mono uppercase tracking-widest theme-text-faint")(Text(row.section)),
              Span("diag-subject basis-full sm:basis-auto order-last sm:order-none text-sm font-medium "
                   "theme-text-primary min-w-0 break-all")(Text(row.subject)),
              Span("ml-auto text-[10px] font-mono theme-text-faint")(fmt::format("{} ms", row.millis))),
          Div("diag-found text-xs font-mono theme-text-secondary break-words")(Text(row.found)), hint));
}

// A chip with a coloured dot and the text "count word": a count of 3 with the word OK reads "3
// OK".
std::string counter(int count, const char* word, const char* dot) {
  return Span("flex items-center gap-1.5 px-2 py-0.5 rounded-full theme-bg-elevated border theme-border-subtle")(
      Span(std::string("w-1.5 h-1.5 rounded-full ") + dot)(),
      Span("text-[10px] font-mono theme-text-muted")(fmt::format("{} {}", count, word)));
}

// Milliseconds shown as seconds with one decimal: 1234 gives "1.2 s", and 0 gives "0.0 s".
std::string secondsText(std::int64_t millis) { return fmt::format("{:.1f} s", static_cast<double>(millis) / 1000); }

std::string summaryCard(ui::Context& ctx, const diagnostics::Report& report) {
  const std::string back = ui::Button()
                               .Size(" px-4 py-2 rounded-lg text-sm")
                               .Class("theme-text-muted theme-bg-hover inline-flex items-center gap-1")
                               .Click(ctx.Call(actions::Home()).Render(pageTarget()))
                               .Render(I("material-icons text-base")("arrow_back") + " Dashboard");
  // Run again calls actions::Diagnostics, which reaches runOrJoin through Diagnostics, so a press
  // while a run is under way joins that run instead of starting another.
  const std::string again = ui::Button()
                                .Size(" px-4 py-2 rounded-lg text-sm")
                                .Class("bg-amber-500 hover:bg-amber-400 text-white dark:text-slate-900 btn-glow "
                                       "inline-flex items-center gap-1")
                                .Target(Attr{.ID = "diagnostics-run-again"})
                                .Click(ctx.Call(actions::Diagnostics()).Render(pageTarget()))
                                .Render(I("material-icons text-base")("refresh") + " Run again");
  // Unlike the two buttons, this goes to kSupportBundlePath through an Href attribute rather than
  // through ctx.Call.
  const std::string bundle =
      A("px-4 py-2 rounded-lg text-sm theme-bg-elevated border theme-border-default theme-text-secondary "
        "hover:text-amber-500 inline-flex items-center gap-1",
        {Attr{.ID = "diagnostics-bundle", .Href = kSupportBundlePath}})(
          I("material-icons text-base theme-text-muted")("download") + std::string(" Download support bundle"));

  const Outcome overall = report.Overall();
  // Anything that is neither Ok nor Warn takes the failed sentence.
  const char* verdict = overall == Outcome::Ok     ? "Every check passed."
                        : overall == Outcome::Warn ? "Everything works, but some checks ask for attention."
                                                   : "Some checks failed: the rows below say what to fix.";
  // With 12 rows and 3400 ms, the caption reads "12 checks in 3.4 s · build " followed by the
  // build text.
  return Div("theme-bg-card border theme-border-subtle rounded-lg p-6 flex flex-col gap-4")(
      Div("flex items-start gap-3")(
          Div("w-10 h-10 rounded-lg bg-amber-500/10 flex items-center justify-center shrink-0")(
              I("material-icons text-amber-500")("troubleshoot")),
          Div("flex-1 min-w-0")(
              Div("flex flex-wrap items-center gap-3")(
                  Span("text-xl font-semibold theme-text-primary")("Diagnostics"),
                  Span("text-[10px] font-mono uppercase px-2 py-0.5 rounded bg-amber-500/10 text-amber-600 "
                       "dark:text-amber-400 border border-amber-500/20")("Self Check")),
              Div("text-xs font-mono theme-text-faint mt-1")(
                  fmt::format("{} checks in {} \u00b7 build {}", report.rows.size(), secondsText(report.millis),
                              Text(report.build)))),
          Div("", {Attr{.ID = "diagnostics-overall"}})(badge(overall))),
      Div("text-sm theme-text-muted")(verdict),
      Div("flex flex-wrap items-center gap-2")(counter(report.Count(Outcome::Ok), "OK", "bg-green-400"),
                                               counter(report.Count(Outcome::Warn), "WARN", "bg-amber-400"),
                                               counter(report.Count(Outcome::Fail), "FAIL", "bg-red-400")),
      Div("flex flex-wrap items-center gap-3 pt-1")(back, Div("flex-1")(), bundle, again));
}

}  // namespace

// The rows are drawn in report order and concatenated into one string before the checks card wraps
// them.
std::string DiagnosticsView(ui::Context& ctx, const diagnostics::Report& report) {
  std::string rows;
  for (const auto& row : report.rows) rows += checkRow(row);
  return Div("max-w-5xl mx-auto flex flex-col gap-6", {Attr{.ID = "diagnostics"}})(
      summaryCard(ctx, report),
      Div("theme-bg-card border theme-border-subtle rounded-lg overflow-hidden")(
          Div("px-5 py-3 border-b theme-border-subtle flex items-center gap-2")(
              I("material-icons text-base theme-text-muted")("checklist"),
              Span("text-sm uppercase theme-text-secondary")("Checks")),
          Div("", {Attr{.ID = "diagnostics-rows"}})(rows)));
}

// Online state and last error are copied only when this process knows the instance; otherwise a
// default InstanceRuntime is returned, so the result is never nullopt.
std::optional<diagnostics::InstanceRuntime> instanceRuntime(const std::string& partyID) {
  diagnostics::InstanceRuntime runtime;
  if (auto status = agent::InstanceStatusOf(partyID)) {
    runtime.online = status->online;
    runtime.lastError = status->lastError;
  }
  // An instance this process never started or reached has no entry: it is
  // offline here, with no error of its own to tell.
  return runtime;
}

namespace {

// One run at a time: a request that comes while a run is under way gets
// that run's report, so that pressing "Run again" (or downloading the
// bundle) against a database that does not answer adds no threads or
// sessions. The last report is kept for the support bundle.
struct Runs {
  // Guards the three fields below; runOrJoin and RunSlot::finish take it.
  std::mutex mu;
  // Shared so that every joining request can get() the same report; finish resets it to an empty
  // future, which is how valid() tells whether a run is under way.
  std::shared_future<diagnostics::Report> underWay;  // valid while a run is under way
  // The last finished report, for RecentConsoleDiagnostics; lastAt is its steady-clock finish
  // time, used for the recency check.
  std::optional<diagnostics::Report> last;
  std::chrono::steady_clock::time_point lastAt;
};

// Atomic because runChecks reads it without a lock while SetDiagnosticsCheckTimeout may write it.
std::atomic<std::int64_t> checkTimeoutMs{0};  // 0: the checks' own

// A function-local static, built on first use, so every caller shares one Runs.
Runs& runs() {
  static Runs r;
  return r;
}

// The runner, diagnostics::RunAll unless a test puts another in its place.
std::mutex runnerMu;
// Reads and writes of the stored function go through runnerMu.
std::function<diagnostics::Report(const diagnostics::Options&)>& runner() {
  static std::function<diagnostics::Report(const diagnostics::Options&)> run;
  return run;
}

// A report of a run that did not finish: one failed row saying why.
diagnostics::Report failedRun(const std::string& why) {
  // The reason is logged, and the report has one failing row, the current build and time, and zero
  // duration, so a broken run still renders and still reaches joiners.
  config::Log("Error: the diagnostics run failed:", why);
  diagnostics::Report report;
  report.build = std::string(agent::BuildVersion());
  report.at = std::chrono::system_clock::now();
  report.rows.push_back(
      diagnostics::Row{"Diagnostics", "Checks", Outcome::Fail, "the diagnostics run failed: " + why, "", 0});
  return report;
}

diagnostics::Report runChecks() {
  try {
    diagnostics::Options options = diagnostics::OptionsFromProcess();
    options.instanceRuntime = instanceRuntime;
    // Only a positive override applies; zero or a negative value keeps the checks' own deadlines.
    if (const auto check = checkTimeoutMs.load(); check > 0) {
      options.checkTimeout = std::chrono::milliseconds(check);
      // The total is raised to at least one check's deadline plus a second: for a 5000 ms check
      // and a 3 s total, totalTimeout becomes 6 s.
      options.totalTimeout = std::max(options.totalTimeout, options.checkTimeout + std::chrono::seconds(1));
    }
    // The runner is copied under the lock and called after the lock is released, so a long run
    // never holds runnerMu and SetDiagnosticsRunner does not wait for it.
    std::function<diagnostics::Report(const diagnostics::Options&)> run;
    {
      std::lock_guard lock(runnerMu);
      run = runner();
    }
    // An empty function, the default or what SetDiagnosticsRunner stores when given none, falls
    // back to RunAll.
    return run ? run(options) : diagnostics::RunAll(options);
  } catch (const std::exception& e) {
    // An exception from building the options or from the run comes back as a one-row failed report
    // instead of propagating.
    return failedRun(e.what());
  } catch (...) {
    return failedRun("unknown exception");
  }
}

// Hands the run's report to those who joined it and frees the slot for the
// next run, on every path out of the run.
class RunSlot {
 public:
  // Holds references only: runOrJoin declares the promise before the slot, so both outlive it.
  RunSlot(Runs& runs, std::promise<diagnostics::Report>& promise) : runs_(runs), promise_(promise) {}
  ~RunSlot() {
    // Without this, joiners would get a broken promise and underWay would stay valid, so every
    // later call would join a dead run; here they get a failed report and the next call starts
    // afresh.
    if (!finished_) finish(failedRun("the run ended without a report"));
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  // All under one lock: a caller that finds no run under way also finds this report as last.
  void finish(const diagnostics::Report& report) {
    std::lock_guard lock(runs_.mu);
    runs_.last = report;
    runs_.lastAt = std::chrono::steady_clock::now();
    promise_.set_value(report);
    runs_.underWay = {};
    // Keeps the destructor from finishing a second time, since setting an already-set promise
    // throws.
    finished_ = true;
  }

 private:
  Runs& runs_;
  std::promise<diagnostics::Report>& promise_;
  bool finished_ = false;
};

// Joins the run under way; otherwise, when recentEnough is given, returns a last report at least
// that fresh; otherwise runs the checks on the calling thread. With 60 s, a report finished 45 s
// ago is returned as is, and one finished 75 s ago brings a new run.
diagnostics::Report runOrJoin(std::optional<std::chrono::steady_clock::duration> recentEnough) {
  auto& r = runs();
  std::promise<diagnostics::Report> mine;
  {
    std::unique_lock lock(r.mu);
    if (r.underWay.valid()) {
      auto joined = r.underWay;
      // The lock is released before waiting, so the running thread can take mu in finish.
      lock.unlock();
      return joined.get();
    }
    // A recent report is served only when no run is under way; a nullopt recentEnough always runs
    // or joins.
    if (recentEnough && r.last && std::chrono::steady_clock::now() - r.lastAt <= *recentEnough) return *r.last;
    // The slot is claimed before unlocking, so a caller arriving now joins this run instead of
    // starting its own.
    r.underWay = mine.get_future().share();
  }
  // From here, underWay is cleared on every exit, including an exception.
  RunSlot slot(r, mine);
  // The checks run outside mu, so joiners and finish are not blocked while they run.
  diagnostics::Report report = runChecks();
  slot.finish(report);
  return report;
}

}  // namespace

// Zero or a negative value turns the override off in runChecks.
void SetDiagnosticsCheckTimeout(std::chrono::milliseconds timeout) { checkTimeoutMs = timeout.count(); }

// A run already under way keeps the runner it copied; the new one applies from the next run.
void SetDiagnosticsRunner(std::function<diagnostics::Report(const diagnostics::Options&)> run) {
  std::lock_guard lock(runnerMu);
  runner() = std::move(run);
}

// Never serves the stored report: it always runs or joins.
diagnostics::Report RunConsoleDiagnostics() { return runOrJoin(std::nullopt); }

// Returns the last report when it finished within kRecentReport, else runs or joins.
diagnostics::Report RecentConsoleDiagnostics() { return runOrJoin(kRecentReport); }

std::string Diagnostics(ui::Context& ctx) {
  // The run waits on a database job; a request while one is under way
  // joins it.
  DatabaseJob job;
  // Unlike testJobKey's keys, this key carries no session, so requests from every session are
  // keyed alike.
  job.key = "diagnostics";
  job.run = []() -> JobView {
    // The report sits behind a shared_ptr, so copies of the returned view share it instead of
    // copying the report.
    auto report = std::make_shared<const diagnostics::Report>(RunConsoleDiagnostics());
    return [report](ui::Context& c) { return DiagnosticsView(c, *report); };
  };
  // This is the job's own failure path, outside runChecks: it passes the reason to c.Error as well
  // as drawing it as a row.
  job.failed = [](const std::string& why) -> JobView {
    diagnostics::Report report;
    report.build = std::string(agent::BuildVersion());
    report.at = std::chrono::system_clock::now();
    // Unlike failedRun, this row holds the bare reason, and nothing is logged or kept as the last
    // report.
    report.rows.push_back(diagnostics::Row{"Diagnostics", "Checks", Outcome::Fail, why, "", 0});
    return [report, why](ui::Context& c) {
      c.Error(why);
      return DiagnosticsView(c, report);
    };
  };
  job.waiting = "Running the checks. The report appears here when they are done.";
  return AnswerFromDatabase(ctx, std::move(job)).html;
}

namespace actions {

const ui::Handler& Diagnostics() {
  // A function-local static, so the handler is built once and every caller gets the same
  // reference.
  static const ui::Handler handler{"console/agent.Diagnostics", console::Diagnostics};
  return handler;
}

}  // namespace actions

}  // namespace varlo::console
