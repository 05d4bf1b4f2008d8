// The companies of one instance, read live from its databases, with a UID
// for each: shown when stored, generated on request otherwise.
#include <fmt/format.h>

#include "agent/endpoint/endpoint.hpp"
#include "console/bindings.hpp"
#include "console/company_uids.hpp"
#include "console/database_jobs.hpp"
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

// The message passes through Text, so it is escaped; the title is always "Error Loading
// Companies".
std::string errorPanel(const std::string& message) {
  return Div("flex-1 flex items-center justify-center py-16")(
      Div("max-w-lg w-full flex items-start gap-3 p-5 rounded-lg bg-red-500/10 border border-red-500/30")(
          I("material-icons text-red-500")("error_outline"),
          Div("min-w-0")(Div("font-medium text-red-500")("Error Loading Companies"),
                         Div("text-sm font-mono text-red-500 break-words mt-1")(Text(message)))));
}

// Shown when the list is empty after duplicate ICOs are removed.
std::string emptyState() {
  return Div("theme-bg-card border border-dashed theme-border-default rounded-lg p-10 flex flex-col items-center "
             "text-center gap-3")(
      Div("w-14 h-14 rounded-lg theme-bg-elevated border theme-border-default flex items-center justify-center")(
          I("material-icons theme-text-muted text-2xl")("business")),
      Div("font-medium theme-text-secondary")("No Companies Found"),
      Div("text-sm theme-text-faint")("This instance has no registered companies."));
}

}  // namespace

// storedUID re-reads the storage file for each row. A company with a stored UID shows it as a
// badge; one without shows a button that posts a GenerateUIDRequest and renders the answer into
// `target`.
std::string CompanyRow(ui::Context& ctx, const Attr& target, const std::string& partyID,
                       const config::TPartyType& type, const agent::Company& company) {
  const auto uid = storedUID(partyID, company.ICO);
  std::string right;
  if (uid) {
    right = Div("ml-auto flex items-center gap-2 min-w-0")(
        Div("flex items-center gap-2 px-3 py-1.5 rounded-full bg-green-500/10 border border-green-500/20")(
            Span("w-1.5 h-1.5 rounded-full bg-green-500 shrink-0")(),
            Span("text-xs font-mono text-green-600 dark:text-green-400 truncate max-w-[200px]")(Text(*uid))),
        I("material-icons text-green-500")("check_circle"));
  } else {
    // Carries the party type as well, so that GenerateUID can update a running endpoint and redraw
    // the same view.
    const GenerateUIDRequest request{partyID, company.ICO, type};
    right = ui::Button()
                .Size(" px-4 py-2 rounded-lg text-sm")
                .Class("ml-auto bg-amber-500 hover:bg-amber-400 text-white dark:text-slate-900 btn-glow inline-flex "
                       "items-center gap-1 whitespace-nowrap")
                .Click(ctx.Call(actions::GenerateUID(), request).Render(target))
                .Render(I("material-icons text-base")("vpn_key") + " Generate UID");
  }
  return Div("theme-bg-card backdrop-blur rounded-lg border theme-border-subtle hover:theme-border-default")(
      // In a narrow window the UID or its button wraps under the company.
      Div("p-4 flex flex-wrap items-center gap-x-4 gap-y-3")(
          Div("flex items-center gap-3 min-w-0 flex-1 basis-60")(
              Div("w-11 h-11 shrink-0 rounded-lg theme-bg-elevated border theme-border-default flex items-center "
                  "justify-center")(I("material-icons theme-text-muted")("business")),
              Div("min-w-0")(Div("font-medium theme-text-primary truncate")(Text(company.Firma)),
                             Div("flex items-center gap-1")(Span("text-xs theme-text-faint")("ICO:"),
                                                            Span("text-xs font-mono theme-text-muted")(
                                                                Text(company.ICO))))),
          right));
}

namespace {

// The page of the companies as read: the list, or the error panel.
std::string companiesPage(ui::Context& ctx, const std::string& partyID, const config::TPartyType& type,
                          const Result<std::vector<agent::Company>>& companies) {
  // A failed read replaces the whole page with the error panel; there is no header or back button.
  if (!companies) {
    const std::string& message = companies.error().message;
    // A statement ended by the time limit: say so in plain words first.
    if (message.find("time limit") != std::string::npos) {
      return errorPanel("The database did not answer in time. " + message);
    }
    return errorPanel(message);
  }
  // Duplicates are removed before counting: rows with ICOs 1, 1 and 2 give "2 companies found".
  const auto kept = latestPerICO(*companies);

  const std::string back = ui::Button()
                               .Size(" w-10 h-10 rounded-lg")
                               .Class("theme-text-muted hover:theme-text-primary theme-bg-elevated border "
                                      "theme-border-default flex items-center justify-center")
                               .Click(ctx.Call(actions::Home()).Render(pageTarget()))
                               .Render(I("material-icons")("arrow_back"));
  const std::string header = Div("flex items-center gap-4")(
      back, Div("min-w-0")(
                Div("flex items-center gap-3")(
                    Span("text-lg font-semibold theme-text-primary")("Companies"),
                    Span("px-2 py-0.5 rounded theme-bg-elevated border theme-border-default text-xs font-mono "
                         "text-amber-600 dark:text-amber-400 truncate")(Text(partyID))),
                Div("text-sm theme-text-faint")(fmt::format("{} companies found", kept.size()))));
  std::string list;
  // Every row renders into the page container, so generating a UID redraws the whole page and not
  // just one row.
  for (const auto& company : kept) list += CompanyRow(ctx, pageTarget(), partyID, type, company);
  return Div("flex-1 flex flex-col gap-6")(header, kept.empty() ? emptyState() : Div("space-y-3")(list));
}

}  // namespace

// The companies are read on a database job (one per instance at a time);
// the rows are drawn when shown, so that a UID generated meanwhile is there.
std::string CompaniesView(ui::Context& ctx, const std::string& partyID, const config::TPartyType& type) {
  DatabaseJob job;
  job.key = "companies:" + partyID;
  job.run = [partyID, type]() -> JobView {
    // The result is shared so that every copy of the returned view draws from the same single
    // read, with no further database call.
    auto companies = std::make_shared<const Result<std::vector<agent::Company>>>(getInstanceCompanies(partyID));
    return [partyID, type, companies](ui::Context& c) { return companiesPage(c, partyID, type, *companies); };
  };
  // The job's failure text is shown in the same error panel as a failed read.
  job.failed = [](const std::string& why) -> JobView { return [why](ui::Context&) { return errorPanel(why); }; };
  job.waiting = "Reading the companies from the database of " + partyID +
                ". The list appears here when the database answers.";
  // Only the HTML of the answer is returned; while the job runs, this is the `waiting` message.
  return AnswerFromDatabase(ctx, std::move(job)).html;
}

std::string Companies(ui::Context& ctx) {
  config::TInstance posted;
  (void)ctx.Body(posted);
  return CompaniesView(ctx, posted.PartyID, posted.Type);
}

std::string GenerateUID(ui::Context& ctx) {
  GenerateUIDRequest request;
  (void)ctx.Body(request);
  // Fails, for example, when the pair already has a UID (a second click), and that shows as an
  // error message. The view below is redrawn in either case.
  if (auto st = generateCompanyUID(request.PartyID, request.ICO); !st) {
    ctx.Error("Failed to generate UID: " + st.error().message);
  } else {
    ctx.Success("UID generated");
    // The central server gets the new UID at once from a running endpoint.
    if (auto endpoint = endpointOf(request.PartyID)) (void)endpoint->Update(request.PartyType, request.PartyID);
  }
  // Starts a read under the same job key as Companies, so it falls under the one-job-per-instance
  // rule noted at CompaniesView.
  return CompaniesView(ctx, request.PartyID, request.PartyType);
}

}  // namespace varlo::console
