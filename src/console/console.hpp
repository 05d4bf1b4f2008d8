#pragma once
// The local console: a single-page web application on the UI toolkit, served
// by the agent on port 8642, through which the user manages the instances
// and the agent's service. Every screen renders into one page container.
#include <chrono>
#include <optional>
#include <string>

#include "agent/sql/config_test.hpp"
#include "agent/sql/accounting_queries.hpp"
#include "config/storage.hpp"
#include "ui/action/context.hpp"
#include "ui/action/registry.hpp"
#include "ui/element/attr.hpp"

namespace varlo::ui {
class App;
}

namespace varlo::console {

// Creates the application, registers the page and serves until the server
// is stopped. When the console's addresses cannot all be bound (another
// program holds one), "Error:" and the cause are logged and the server tries
// again every `ListenRetryInterval` until it can, or until it is stopped.
void StartUIAndAPIServer();
// How long the console waits before trying a taken address again (tests
// shorten it).
void SetListenRetryInterval(std::chrono::milliseconds interval);
// Stops a running console server; StartUIAndAPIServer then returns.
void StopUIAndAPIServer();

// The page container: its id is drawn once per process.
const ui::Attr& pageTarget();

// Shell.
std::string Home(ui::Context& ctx);
std::string Header();
std::string Layout(ui::Context& ctx);
std::string ThemeStyle();
// Serves the logo as the page's icon at "/favicon.ico" and links it.
void MountIcon(ui::App& app);

// Dashboard.
std::string List(ui::Context& ctx);
std::string InstanceRow(ui::Context& ctx, const ui::Attr& target, const config::TInstance& instance);
// The page id of an instance's row, made from its party id.
std::string InstanceRowID(const std::string& partyID);
std::string InstanceEnable(ui::Context& ctx);
std::string InstanceDisable(ui::Context& ctx);

// Service health panel.
std::string Status(ui::Context& ctx, const ui::Attr& statusTarget, const std::optional<std::string>& error);
std::string ServiceInstallStart(ui::Context& ctx);
std::string ServiceStart(ui::Context& ctx);
std::string ServiceRestart(ui::Context& ctx);
std::string ServiceStopUninstall(ui::Context& ctx);

// Editor.
std::string InstanceNew(ui::Context& ctx);
std::string InstanceEdit(ui::Context& ctx);
std::string InstanceForm(ui::Context& ctx, const std::string& error, const config::TInstance& instance);
// The results card names the server tested (`tested`).
std::string InstanceFormWithTestResults(ui::Context& ctx, const config::TInstance& instance,
                                        const agent::TestResults& results, const std::string& tested);
// The key of the editor's test job: the session and every setting tested.
std::string testJobKey(const std::string& session, const config::TInstance& record);
std::string InstanceSave(ui::Context& ctx);
// How long the editor's test waits for the database's login
// (agent::kLoginTimeoutSeconds unless a test sets another).
void SetTestLoginTimeout(int seconds);
int TestLoginTimeoutSeconds();

// Companies.
std::string Companies(ui::Context& ctx);
std::string CompaniesView(ui::Context& ctx, const std::string& partyID, const config::TPartyType& type);
std::string CompanyRow(ui::Context& ctx, const ui::Attr& target, const std::string& partyID,
                       const config::TPartyType& type, const agent::Company& company);
std::string GenerateUID(ui::Context& ctx);

// Logs.
std::string Logs(ui::Context& ctx);
std::string LogsClear(ui::Context& ctx);

// The actions with their stable qualified names, from which their paths
// are made ("console/agent.InstanceEnable" -> "/console-agent-instanceenable").
namespace actions {
const ui::Handler& Home();
const ui::Handler& InstanceEnable();
const ui::Handler& InstanceDisable();
const ui::Handler& ServiceInstallStart();
const ui::Handler& ServiceStart();
const ui::Handler& ServiceRestart();
const ui::Handler& ServiceStopUninstall();
const ui::Handler& InstanceNew();
const ui::Handler& InstanceEdit();
const ui::Handler& InstanceSave();
const ui::Handler& Companies();
const ui::Handler& GenerateUID();
const ui::Handler& Logs();
const ui::Handler& LogsClear();
}  // namespace actions

// HTML-escaped data text for element content, written so that the page's
// compaction leaves it as it is.
std::string Text(std::string_view data);

}  // namespace varlo::console
