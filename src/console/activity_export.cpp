/*
 * Serves the audit-trail export as a file download and renders the form that requests it.
 * MountActivityExport registers serveExport as a GET route at kActivityExportPath, and the card's
 * form submits party, from, to and format there as query parameters. serveExport checks them,
 * flushes the process trail, collects the export in memory under a byte cap and answers with an
 * attachment. Every failure instead gets a plain-text message with its status code.
 */
#include "console/activity_export.hpp"

#include <fmt/format.h>

#include <chrono>

#include "agent/audit/audit.hpp"
#include "agent/audit/trail_export.hpp"
#include "agent/audit/trail_files.hpp"
#include "config/log.hpp"
#include "ui/action/context.hpp"
#include "ui/element/elements.hpp"
#include "ui/server/app.hpp"
#include "ui/server/detail/url.hpp"

namespace varlo::console {

namespace {

using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

// Anything already written to the body is discarded; the answer is plain text, never cached,
// ending in a newline.
void exportAnswer(ui::Response& response, int status, std::string_view text) {
  response.status = status;
  response.body.clear();
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
  response.Write(text);
  response.Write("\n");
}

// A missing parameter and one given more than once both yield the empty string, which then fails
// the checks in serveExport.
std::string oneValue(const ui::detail::QueryValues& values, const char* name) {
  const auto it = values.find(name);
  return it == values.end() || it->second.size() != 1 ? std::string() : it->second.front();
}

// Keeps ASCII letters, digits, dots and hyphens and turns every other byte into a hyphen, so "a
// b/c" becomes "a-b-c" in the quoted filename.
std::string safeName(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out += kept ? c : '-';
  }
  return out;
}

void serveExport(ui::Request& request, ui::Response& response) {
  // Custom routes run outside the server's fault guard: nothing may escape.
  try {
    const auto query = ui::detail::parseQuery(request.query);
    if (!query) return exportAnswer(response, 400, "The export's address is malformed.");
    const std::string party = oneValue(*query, "party");
    const auto from = agent::audit::ParseDay(oneValue(*query, "from"));
    const auto to = agent::audit::ParseDay(oneValue(*query, "to"));
    const auto format = agent::audit::ParseExportFormat(oneValue(*query, "format"));
    if (party.empty()) return exportAnswer(response, 400, "Choose the instance to export.");
    if (!from || !to) return exportAnswer(response, 400, "Choose the period as two dates (YYYY-MM-DD).");
    // Equal dates are accepted and export a single day.
    if (*from > *to) return exportAnswer(response, 400, "The period ends before it begins.");
    if (!format) return exportAnswer(response, 400, "Choose CSV or JSON lines.");
    const auto trail = agent::audit::ProcessTrail();
    if (!trail) return exportAnswer(response, 503, "The audit trail is not kept in this run of the agent.");
    trail->Flush();  // the calls of the last second too
    std::string body;
    auto st = agent::audit::ExportTrail(
        trail->folder(), agent::audit::ExportRange{*from, *to, party}, *format, [&](std::string_view piece) -> varlo::Status {
          // Refuses the piece that would take the body past kActivityExportBytes; the "too large"
          // message is matched below to tell this from other failures.
          if (body.size() + piece.size() > kActivityExportBytes) return Fail("too large");
          body += piece;
          return Ok();
        });
    // The 413 answer gives the limit in whole megabytes and points to the command-line export for
    // longer periods.
    if (!st && st.error().message == "too large") {
      return exportAnswer(response, 413,
                          fmt::format("The period holds more than {} MB: choose a shorter one, or run "
                                      "\"agent audit export\" on this computer.",
                                      kActivityExportBytes / (1024 * 1024)));
    }
    if (!st) return exportAnswer(response, 500, "The export could not be made: " + st.error().message);
    const bool csv = *format == agent::audit::ExportFormat::Csv;
    // For example party "sales/eu" in CSV gives "varlo-activity-sales-eu-<from>-<to>.csv", with
    // both days as DayText writes them.
    const std::string name = fmt::format("varlo-activity-{}-{}-{}.{}", safeName(party), agent::audit::DayText(*from),
                                         agent::audit::DayText(*to), csv ? "csv" : "jsonl");
    // Only the file's name and size are logged, never its content.
    config::Log("Activity exported:", name, "of", body.size(), "bytes");
    response.status = 200;
    response.SetHeader("Content-Type", csv ? "text/csv; charset=utf-8" : "application/x-ndjson; charset=utf-8");
    response.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.SetHeader("Cache-Control", "no-store");
    response.body = std::move(body);
  } catch (const std::exception& e) {
    exportAnswer(response, 500, std::string("The export could not be made: ") + e.what());
  } catch (...) {
    exportAnswer(response, 500, "The export could not be made.");
  }
}

}  // namespace

void MountActivityExport(ui::App& app) {
  // The app's mutex is held while appending, so the route list is not changed under a concurrent
  // reader.
  std::unique_lock lock(app.customRoutesMu);
  app.customRoutes.push_back({"GET", kActivityExportPath, serveExport});
}

std::string ActivityExportCard(const config::TInstance& instance) {
  // Both date fields default to today's UTC day, matching the "(UTC)" label beside them.
  const std::string today = agent::audit::DayText(agent::audit::UtcDayOf(std::chrono::system_clock::now()));
  const auto date = [&](const char* name, const char* id) {
    return ui::ElementBuilder(
        "input", "h-9 px-2 rounded-lg theme-bg-elevated border theme-border-default text-xs font-mono theme-text-primary",
        {Attr{.ID = id, .Type = "date", .Name = name, .Value = today}})();
  };
  // Both buttons are named "format", so the one clicked sends format=csv or format=jsonl.
  const auto submit = [](const char* format, const char* id, const char* label) {
    return ui::ElementBuilder("button",
                              "h-9 px-3 rounded-lg text-xs theme-bg-elevated border theme-border-subtle "
                              "theme-text-secondary hover:text-amber-500 inline-flex items-center gap-1",
                              {Attr{.ID = id, .Type = "submit", .Name = "format", .Value = format}})(
        I("material-icons text-sm")("download") + std::string(" ") + label);
  };
  const std::string fields =
      ui::ElementBuilder("input", "", {Attr{.Type = "hidden", .Name = "party", .Value = instance.PartyID}})() +
      Div("flex flex-wrap items-center gap-2 text-xs theme-text-muted")(
          Span("")("From"), date("from", "activity-export-from"), Span("")("to"), date("to", "activity-export-to"),
          Span("")("(UTC)")) +
      Div("flex flex-wrap items-center gap-2")(submit("csv", "activity-export-csv", "CSV"),
                                               submit("jsonl", "activity-export-jsonl", "JSON lines"));
  return Div("theme-bg-card backdrop-blur rounded-lg border theme-border-subtle overflow-hidden")(
      Div("px-4 sm:px-5 py-3 border-b theme-border-subtle flex items-center gap-3")(
          I("material-icons theme-text-muted text-lg")("file_download"),
          Div("text-sm font-medium theme-text-secondary")("Export From The Audit Trail")),
      ui::ElementBuilder("form", "px-4 sm:px-5 py-3 flex flex-wrap items-center justify-between gap-3",
                         {Attr{.ID = "activity-export", .Action = kActivityExportPath, .Method = "get"}})(fields));
}

}  // namespace varlo::console
