#pragma once
// The diagnostics screen: the agent's checks run at once and listed row by
// row (OK, WARN or FAIL, what was checked, what was found, how to fix it),
// with "Run again" and the support bundle's download.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "agent/diagnostics/diagnostics.hpp"
#include "ui/action/context.hpp"
#include "ui/action/registry.hpp"

namespace varlo::console {

// Runs the checks on a database job and returns the screen, or a placeholder
// that the screen replaces when the checks are done (an action).
std::string Diagnostics(ui::Context& ctx);
// The screen for a report already made.
std::string DiagnosticsView(ui::Context& ctx, const diagnostics::Report& report);

// How an instance stands in this process, as the report shows it: online
// while its messaging endpoint is connected, and its last error.
std::optional<diagnostics::InstanceRuntime> instanceRuntime(const std::string& partyID);

// The report as the screen shows it (the running agent's settings, and its
// instances' state in this process); the support bundle takes the same.
// One run at a time: called while a run is under way, it returns that run's
// report.
diagnostics::Report RunConsoleDiagnostics();
// The deadline of each check of these runs; zero (the default) keeps the
// checks' own (tests shorten or lengthen it).
void SetDiagnosticsCheckTimeout(std::chrono::milliseconds timeout);
// What runs the checks: diagnostics::RunAll unless a test sets another
// (empty: RunAll again). A run that throws gives a report saying that it
// failed and why, and the next run starts afresh.
void SetDiagnosticsRunner(std::function<diagnostics::Report(const diagnostics::Options&)> run);
// The same, or the last report when it was made within kRecentReport (for
// the support bundle, usually asked for right after the screen's run).
inline constexpr std::chrono::seconds kRecentReport{60};
diagnostics::Report RecentConsoleDiagnostics();

// Where the support bundle is downloaded from.
inline constexpr const char* kSupportBundlePath = "/support-bundle";

namespace actions {
const ui::Handler& Diagnostics();
}  // namespace actions

}  // namespace varlo::console
