// The instance editor: a detached form over one instance record, which tests
// the entered settings or saves them.
#include <atomic>

#include "agent/sql/config_test.hpp"
#include "agent/sql/sql_connection.hpp"
#include "console/bindings.hpp"
#include "console/console.hpp"
#include "console/party_id.hpp"
#include "console/database_jobs.hpp"
#include "console/instances.hpp"
#include "console/policy_card.hpp"
#include "agent/policy/current_policy.hpp"
#include "ui/control/button.hpp"
#include "ui/control/form.hpp"
#include "ui/control/input.hpp"
#include "ui/control/radio.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

using config::TInstance;
using ui::Attr;
using ui::Div;
using ui::I;
using ui::Span;

namespace {

// The test's database line, and a save's error, when the form names another
// server or login than the stored password belongs to and the password
// input was left empty.
constexpr std::string_view kPasswordRequired =
    "password required (the stored password is used only with the host, port and user it was saved with)";

struct LineStyle {
  const char* background;
  const char* icon;
  const char* iconColour;
};

LineStyle lineStyle(const std::string& line) {
  const std::string head = line.substr(0, 4);
  if (head == "FAIL") return {"bg-red-500/10", "cancel", "text-red-500 dark:text-red-400"};
  if (head == "SKIP") return {"bg-yellow-500/10", "remove_circle", "text-yellow-500 dark:text-yellow-400"};
  return {"bg-green-500/10", "check_circle", "text-green-500 dark:text-green-400"};
}

std::string sectionCaption(const char* dot, const char* name) {
  return Div("flex items-center gap-2 mb-3")(Span(std::string("w-1.5 h-1.5 rounded-full ") + dot)(),
                                             Span("text-sm font-medium uppercase theme-text-secondary")(name));
}

std::string errorBanner(const std::string& error) {
  return Div("mb-6 flex items-start gap-3 p-4 rounded-lg bg-red-500/10 border border-red-500/30")(
      I("material-icons text-red-500")("error_outline"),
      Div("min-w-0")(Div("font-medium text-red-500")("Configuration Error"),
                     Div("text-sm font-mono text-red-500/80 break-words")(Text(error))));
}

// The server a test reached for: "host:port, user, database prefix".
std::string testedServer(const TInstance& record) {
  return record.MssqlHost + ":" + std::to_string(record.MssqlPort) + ", user " + record.MssqlUser + ", databases " +
         record.MssqlPrefix;
}

}  // namespace

// Two tests are the same job only when they test the same things for the
// same session: a test with other settings runs on its own instead of
// showing another's result. The key stays in memory and is never shown or
// logged (it holds the password typed).
std::string testJobKey(const std::string& session, const TInstance& record) {
  std::string key = "test";
  for (const std::string& part : {session, record.MssqlHost, std::to_string(record.MssqlPort), record.MssqlUser,
                                  record.MssqlPwd, record.MssqlPrefix, record.PohodaExe, record.PohodaDocs}) {
    // Length-prefixed, so that no two sets of fields make the same key.
    key += '\n' + std::to_string(part.size()) + ':' + part;
  }
  return key;
}

namespace {

std::string testResultsCard(const agent::TestResults& results, const std::string& tested) {
  std::string lines;
  for (const auto& message : results.Messages) {
    const LineStyle style = lineStyle(message);
    lines += Div(std::string("flex items-center gap-3 p-3 rounded ") + style.background)(
        I(std::string("material-icons text-base ") + style.iconColour)(style.icon),
        Span("text-sm font-mono theme-text-secondary break-all")(Text(message)));
  }
  return Div("mb-6 theme-bg-card border theme-border-subtle rounded-lg overflow-hidden", {Attr{.ID = "test-results"}})(
      Div("px-6 py-4 border-b theme-border-subtle flex items-center gap-3")(
          Div("w-8 h-8 rounded-lg bg-blue-500/10 flex items-center justify-center")(
              I("material-icons text-blue-500 text-base")("science")),
          Span("text-sm font-semibold uppercase theme-text-primary")("Test Results"),
          Span("test-server text-xs font-mono theme-text-faint break-all")(Text(tested))),
      Div("p-4 flex flex-col gap-2")(lines));
}

std::string editor(ui::Context& ctx, const std::string& error, const TInstance& record, const std::string& above) {
  const bool editing = !record.PartyID.empty();
  const ui::Ref data = ui::RefOf(record);
  const ui::FormInstance form = ui::FormNew(ctx.Submit(actions::InstanceSave()).Render(pageTarget()));

  const std::string closeButton = ui::Button()
                                      .Size(" w-9 h-9 rounded-lg")
                                      .Class("theme-text-muted theme-bg-hover flex items-center justify-center")
                                      .Click(ctx.Call(actions::Home()).Render(pageTarget()))
                                      .Render(I("material-icons text-base")("close"));
  const std::string header = Div("px-6 py-5 border-b theme-border-subtle flex items-center gap-3")(
      Div("w-10 h-10 rounded-lg bg-amber-500/10 flex items-center justify-center")(
          I("material-icons text-amber-500")(editing ? "settings" : "add_circle")),
      Div("flex-1")(Div("text-lg font-semibold theme-text-primary")(editing ? "Edit Instance" : "New Instance"),
                    Div("text-xs font-mono uppercase theme-text-faint")("Configuration")),
      closeButton);

  std::string details;
  if (editing) {
    details += Div("col-span-4 sm:col-span-2")(
        Div("text-xs uppercase theme-text-faint mb-1")("Instance ID"),
        Div("min-h-12 flex items-center px-3 py-2 rounded theme-bg-input border theme-border-default")(
            PartyIDWithCopy(record.PartyID, "text-sm font-mono theme-text-secondary")));
  }
  details += form.RadioButtons("Type", data)
                 .Options({{"pohoda_sk", "Pohoda SK"}, {"pohoda_cz", "Pohoda CZ"}, {"pamica", "Pamica"}})
                 .Required()
                 .Class(editing ? "col-span-4 sm:col-span-2" : "col-span-4")
                 .Render("Type");

  const std::string database = Div("grid grid-cols-4 gap-4")(
      form.Text("MssqlHost", data).Class("col-span-4 sm:col-span-2").Required().Render("Server Host"),
      form.Number("MssqlPort", data).Class("col-span-2 sm:col-span-1").Required().Render("Port"),
      form.Text("MssqlPrefix", data).Class("col-span-2 sm:col-span-1").Required().Render("DB Prefix"),
      form.Text("MssqlUser", data).Class("col-span-4 sm:col-span-2").Required().Render("Username"),
      form.Password("MssqlPwd", data).Class("col-span-4 sm:col-span-2").Render("Password"));
  const std::string application = Div("grid grid-cols-4 gap-4")(
      form.Text("PohodaExe", data).Class("col-span-4").Required().Render("Executable Path"),
      form.Text("PohodaDocs", data).Class("col-span-4").Render("Documents Folder"),
      form.Text("PohodaUser", data).Class("col-span-4 sm:col-span-2").Required().Render("Application User"),
      form.Password("PohodaPwd", data).Class("col-span-4 sm:col-span-2").Render("Application Password"));

  const std::string body = Div("p-4 sm:p-6 space-y-6")(
      Div("")(sectionCaption("bg-amber-400", "Instance Details"),
              editing ? form.Hidden("PartyID", record.PartyID) : std::string(),
              Div("grid grid-cols-4 gap-4")(details)),
      Div("")(sectionCaption("bg-blue-400", "Database Connection"), database),
      Div("")(sectionCaption("bg-green-400", "Application Settings"), application));

  const std::string cancel = ui::Button()
                                 .Size(" px-4 py-2 rounded-lg text-sm")
                                 .Class("theme-text-muted theme-bg-hover inline-flex items-center gap-1")
                                 .Click(ctx.Call(actions::Home()).Render(pageTarget()))
                                 .Render(I("material-icons text-base")("arrow_back") + " Cancel");
  const std::string test = form.Button()
                               .Submit()
                               .Attrs({Attr{.Name = "Action", .Value = "test"}})
                               .Size(" px-4 py-2 rounded-lg text-sm")
                               .Class("bg-blue-500/20 text-blue-600 dark:text-blue-400 border border-blue-500/30 "
                                      "inline-flex items-center gap-1")
                               .Render(I("material-icons text-base")("science") + " Test");
  const std::string save = form.Button()
                               .Submit()
                               .Attrs({Attr{.Name = "Action", .Value = "save"}})
                               .Size(" px-5 py-2 rounded-lg text-sm")
                               .Class("bg-amber-500 hover:bg-amber-400 text-white dark:text-slate-900 btn-glow "
                                      "inline-flex items-center gap-1")
                               .Render(std::string("Save Configuration ") + I("material-icons text-base")("check"));
  const std::string footer =
      Div("px-4 sm:px-6 py-4 border-t theme-border-subtle theme-bg-surface flex flex-wrap items-center justify-between "
          "gap-3")(cancel, Div("flex flex-wrap items-center justify-end gap-3")(test, save));

  // The policy is this computer's, kept apart from the instance's settings:
  // its card has its own buttons, outside the form.
  std::string policyCard;
  if (editing) {
    config::TInstance stored = record;
    for (const auto& instance : getInstances()) {
      if (instance.PartyID == record.PartyID) stored = instance;
    }
    policyCard = InstancePolicyCard(ctx, withoutPasswords(stored));
  }
  return Div("max-w-4xl mx-auto sm:p-8")(
      error.empty() ? std::string() : errorBanner(error), above,
      Div("theme-bg-card border theme-border-subtle rounded-lg overflow-hidden")(form.Render(), header, body,
                                                                                  footer),
      policyCard);
}

std::atomic<int> testLoginTimeoutSeconds{agent::kLoginTimeoutSeconds};

bool readOnlyIn(const TInstance& record) {
  return !record.PartyID.empty() &&
         agent::policy::CurrentPolicy()->policy.AccessOf(record.PartyID) == agent::policy::AccessLevel::ReadOnly;
}

// The proof of a saved read-only instance's login, above the dashboard: run
// as a database job, its result replaces the placeholder when it comes.
std::string savedProofCard(ui::Context& ctx, const TInstance& saved) {
  DatabaseJob job;
  job.key = "saved-proof\n" + ctx.SessionID + "\n" + saved.PartyID;
  auto card = [](const std::string& line) -> JobView {
    const LineStyle style = lineStyle(line);
    const std::string html =
        Div(std::string("saved-proof flex items-center gap-3 p-3 rounded mb-4 ") + style.background)(
            I(std::string("material-icons text-base ") + style.iconColour)(style.icon),
            Span("text-sm font-mono theme-text-secondary break-all")(Text("Saved settings: " + line)));
    return [html](ui::Context&) { return html; };
  };
  job.run = [saved, card]() { return card(ProveSettingsLine(saved, TestLoginTimeoutSeconds())); };
  job.failed = [card](const std::string& why) { return card("FAIL - " + why); };
  job.waiting = "Proving that the saved login cannot change data. The result appears here when the database answers.";
  return AnswerFromDatabase(ctx, std::move(job)).html;
}

}  // namespace

void SetTestLoginTimeout(int seconds) { testLoginTimeoutSeconds = seconds; }
int TestLoginTimeoutSeconds() { return testLoginTimeoutSeconds.load(); }

std::string InstanceForm(ui::Context& ctx, const std::string& error, const TInstance& instance) {
  return editor(ctx, error, instance, "");
}

std::string InstanceFormWithTestResults(ui::Context& ctx, const TInstance& instance,
                                        const agent::TestResults& results, const std::string& tested) {
  return editor(ctx, "", instance, testResultsCard(results, tested));
}

std::string InstanceNew(ui::Context& ctx) {
  TInstance fresh;
  fresh.Type = "pohoda_sk";
  fresh.MssqlPort = 1433;
  return InstanceForm(ctx, "", fresh);
}

std::string InstanceEdit(ui::Context& ctx) {
  // The row posts the instance's key; the editor shows the stored record
  // (or what was posted, when it is no longer stored).
  TInstance posted;
  (void)ctx.Body(posted);
  for (const auto& stored : getInstances()) {
    if (stored.PartyID == posted.PartyID) return InstanceForm(ctx, "", withoutPasswords(stored));
  }
  return InstanceForm(ctx, "", withoutPasswords(posted));
}

std::string InstanceSave(ui::Context& ctx) {
  TInstance submitted;
  (void)ctx.Body(submitted);
  // The editor is drawn again from the submitted record, never the
  // effective one: stored passwords stay on the server.
  const EffectiveInstance effective = effectiveInstance(submitted);
  if (submitted.Action == "test") {
    if (effective.sqlPasswordWithheld) {
      return InstanceFormWithTestResults(
          ctx, submitted, agent::testInstanceConfigWithoutDatabase(effective.record, kPasswordRequired),
          testedServer(effective.record));
    }
    // The database part waits on a database job (one per session and set
    // of tested settings at a time); the form is drawn at once, with the results or a placeholder
    // that they replace.
    DatabaseJob job;
    job.key = testJobKey(ctx.SessionID, effective.record);
    job.run = [record = effective.record, readOnly = readOnlyIn(effective.record)]() -> JobView {
      agent::TestResults results = agent::testInstanceConfig(record, TestLoginTimeoutSeconds());
      // A read-only instance's login is proven with the settings tested.
      if (readOnly && results.MssqlConnection) {
        results.Messages.push_back(ProveSettingsLine(record, TestLoginTimeoutSeconds()));
      }
      const std::string card = testResultsCard(results, testedServer(record));
      return [card](ui::Context&) { return card; };
    };
    job.failed = [record = effective.record](const std::string& why) -> JobView {
      const std::string card =
          testResultsCard(agent::testInstanceConfigWithoutDatabase(record, why), testedServer(record));
      return [card](ui::Context&) { return card; };
    };
    job.waiting = "Testing the connection to the database. The results appear here when the database answers.";
    return editor(ctx, "", submitted, AnswerFromDatabase(ctx, std::move(job)).html);
  }
  // Saved, the record would take the stored password to the server or
  // login the form names at the next connection: the field must be typed.
  if (effective.sqlPasswordWithheld) return InstanceForm(ctx, std::string(kPasswordRequired), submitted);
  TInstance saved;
  if (auto st = saveInstance(effective.record, &saved); !st) return InstanceForm(ctx, st.error().message, submitted);
  ctx.Success("Instance saved");
  if (readOnlyIn(saved)) return savedProofCard(ctx, saved) + List(ctx);
  return List(ctx);
}

}  // namespace varlo::console
