#include "agent/rpc/rpc_handlers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/audit/audit.hpp"
#include "agent/instance_status.hpp"
#include "agent/policy/current_policy.hpp"
#include "agent/policy/policy_gate.hpp"
#include "agent/policy/read_only_proof.hpp"
#include "agent/rpc/rpc_args.hpp"
#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/company_settings.hpp"
#include "agent/update/update.hpp"
#include "codec/json_writer.hpp"
#include "codec/value_json.hpp"
#include "config/log.hpp"

namespace varlo::agent {

using config::Log;

namespace {

std::atomic<bool> restartRequested{false};

constexpr auto kPause = std::chrono::milliseconds(500);

// The short tasks of the restart and update methods. They use the stop
// signal, the log and the storage, so the run loop joins them before it
// returns (joinCommonRPCTasks).
struct Task {
  std::shared_ptr<std::atomic<bool>> done;
  std::jthread thread;
};

struct Tasks {
  std::mutex mu;
  std::vector<Task> running;
};

Tasks& tasks() {
  static Tasks t;
  return t;
}

// Starts `fn` in a task of its own unless `stopCh` has been raised: from
// then on the run loop may be joining the tasks, and one started later would
// outlive it. Tasks that have ended are joined here, so that a long life of
// requests does not pile them up.
bool startTask(const StopSignal& stopCh, std::function<void()> fn) {
  auto& t = tasks();
  std::lock_guard lock(t.mu);
  if (stopCh.Raised()) return false;
  std::erase_if(t.running, [](const Task& task) { return task.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  t.running.push_back(Task{done, std::jthread([fn = std::move(fn), done] {
                             fn();
                             *done = true;
                           })});
  return true;
}

void updateSequence(std::string serverURL, StopSignal& stopCh) {
  auto check = CheckForUpdates(serverURL, &stopCh);
  if (!check) {
    Log("Update check failed:", check.error());
    return;
  }
  if (!check->available) {
    Log("No update available");
    return;
  }
  Log("New version available:", check->version);
  if (auto st = DownloadUpdate(serverURL, check->version, &stopCh); !st) {
    Log("Failed to download update:", st.error());
    return;
  }
  // A stop raised meanwhile by another party ends the agent anyway; the
  // staged build is applied at its next start.
  if (stopCh.WaitFor(kPause)) return;
  RequestRestart(stopCh);
}

}  // namespace

Result<RpcResult> RowsWithinBudget(const SqlConnection& sql, const std::string& query, const ReplyBudget& budget) {
  // The result never grows past the budget, so one allocation up front
  // serves it whole (growing by doubling would hold two buffers at once);
  // pages not written stay untouched. Each row is written on its own first
  // and added only when it fits.
  constexpr std::size_t kMostReserved = 64 * 1024 * 1024;
  std::string json = "[";
  json.reserve(std::min(budget.resultBytes, kMostReserved));
  std::uint64_t rows = 0;
  auto any = sql.ManyEachJson(query, [&](std::string_view rowJson) -> Status {
    const std::size_t comma = json.size() > 1 ? 1 : 0;
    // The closing bracket still has to fit.
    if (json.size() + comma + rowJson.size() + 1 > budget.resultBytes) return Fail(ReplyTooLarge(budget.limit));
    if (comma) json += ',';
    json += rowJson;
    ++rows;
    return Ok();
  });
  if (!any) return std::unexpected(any.error());
  RpcResult result;
  result.rows = rows;
  if (!*any) return result;
  json += ']';
  result.json = std::move(json);
  return result;
}

void joinCommonRPCTasks() {
  std::vector<Task> ending;
  {
    auto& t = tasks();
    std::lock_guard lock(t.mu);
    ending.swap(t.running);
  }
  ending.clear();  // each task's thread is joined here
}

void RequestRestart(StopSignal& stopCh) {
  restartRequested = true;
  stopCh.Raise();
}

bool RestartWasRequested() { return restartRequested; }

namespace {

// A result of `count` rows.
RpcResult withRows(RpcResult result, std::uint64_t count) {
  result.rows = count;
  return result;
}

// The instance's connection as a data call uses it: the guarded one unless
// the instance has full access.
struct AccessedSql {
  std::shared_ptr<SqlConnection> plain;
  std::shared_ptr<SqlConnection> guarded;
  std::string partyID;

  const SqlConnection& current() const {
    const auto state = policy::CurrentPolicy();
    const bool full = state->kind != policy::PolicyFileState::Kind::Damaged &&
                      state->policy.AccessOf(partyID) == policy::AccessLevel::Full;
    return full ? *plain : *guarded;
  }
  const SqlConnection* operator->() const { return &current(); }
  const SqlConnection& operator*() const { return current(); }
};

// The failure of a method that ran SQL becomes the instance's last error.
template <class Outcome>
Outcome noted(const std::string& partyID, const char* method, Outcome result) {
  if (!result) NoteError(partyID, std::string(method) + ": " + result.error().message);
  return result;
}

}  // namespace

void setupRPCHandlers(Endpoint& endpoint, std::shared_ptr<SqlConnection> plain, const config::TInstance& instance) {
  const std::string type = instance.Type;
  const std::string partyID = instance.PartyID;
  // A read-only instance's reads run on the same pool inside a transaction
  // the agent rolls back; which of the two a call uses is read from the
  // policy in force when it runs (the gate has let it through by then).
  policy::RegisterProofTarget(partyID, plain);
  const auto guarded = std::make_shared<SqlConnection>(plain->WithReadGuard(
      [partyID](std::string_view detail) { policy::NoteGuardEscaped(partyID, detail); }));
  const AccessedSql sql{plain, guarded, partyID};

  (void)endpoint.Event("sql.one", [sql, partyID](const codec::List& args) -> Result<RpcResult> {
    if (args.empty()) return Fail("query required");
    auto row = noted(partyID, "sql.one", sql->One(ArgText(args[0])));
    if (!row) return std::unexpected(row.error());
    if (!*row) return withRows(RpcResult(nullptr), 0);
    return withRows(RpcResult(codec::Value(std::move(**row))), 1);
  });
  (void)endpoint.EventWithBudget("sql.many", [sql, partyID](const codec::List& args,
                                                            const ReplyBudget& budget) -> Result<RpcResult> {
    if (args.empty()) return Fail("query required");
    return noted(partyID, "sql.many", RowsWithinBudget(*sql, ArgText(args[0]), budget));
  });
  (void)endpoint.Event("sql.exec", [sql, partyID](const codec::List& args) -> Result<RpcResult> {
    if (args.empty()) return Fail("query required");
    if (auto st = noted(partyID, "sql.exec", sql->Exec(ArgText(args[0]))); !st) return std::unexpected(st.error());
    return RpcResult(nullptr);
  });
  (void)endpoint.Event("company.settings", [sql, partyID](const codec::List& args) -> Result<RpcResult> {
    if (args.empty()) return Fail("dbName required");
    auto settings = noted(partyID, "company.settings", GetCompanySettings(*sql, ArgText(args[0])));
    if (!settings) return std::unexpected(settings.error());
    if (!*settings) return withRows(RpcResult(nullptr), 0);
    auto typed = RpcResult::FromTyped(**settings);
    if (!typed) return typed;
    return withRows(std::move(*typed), 1);
  });
  (void)endpoint.Event("companies.list", [sql, type, partyID](const codec::List&) -> Result<RpcResult> {
    auto companies = noted(partyID, "companies.list", CompaniesList(*sql, type));
    if (!companies) return std::unexpected(companies.error());
    auto typed = RpcResult::FromTyped(*companies);
    if (!typed) return typed;
    return withRows(std::move(*typed), companies->size());
  });
}

void setupCommonRPCHandlers(const std::shared_ptr<Endpoint>& endpoint, const config::TInstance& instance,
                            StopSignal& stopCh) {
  // The handlers live inside the endpoint: they hold it weakly.
  std::weak_ptr<Endpoint> weak = endpoint;
  const std::string type = instance.Type;
  const std::string partyID = instance.PartyID;

  (void)endpoint->subscribe("endpoint.discover", [weak, type, partyID](const codec::List&) -> Result<RpcResult> {
    if (auto ep = weak.lock()) {
      (void)ep->Online();
      (void)ep->Update(type, partyID);
    }
    return RpcResult(nullptr);
  });
  (void)endpoint->Event("endpoint.status", [weak, type, partyID](const codec::List&) -> Result<RpcResult> {
    if (auto ep = weak.lock()) (void)ep->Update(type, partyID);
    return RpcResult(nullptr);
  });
  (void)endpoint->Event("endpoint.restart", [weak, &stopCh](const codec::List&) -> Result<RpcResult> {
    Log("Restarting endpoint...");
    audit::RecordRestartRequested("endpoint.restart from the central server");
    const bool started = startTask(stopCh, [weak, &stopCh] {
      // The pause lets the reply leave before the endpoint closes.
      if (stopCh.WaitFor(kPause)) return;  // stopping already
      if (auto ep = weak.lock()) ep->Close();
      RequestRestart(stopCh);
    });
    if (!started) return Fail("the agent is stopping");
    return RpcResult(codec::Value("restarting"));
  });
  (void)endpoint->Event("endpoint.logs", [](const codec::List&) -> Result<RpcResult> {
    return RpcResult(codec::Value(config::ServiceLogs(400)));
  });
  (void)endpoint->Event("endpoint.update", [&stopCh](const codec::List& args) -> Result<RpcResult> {
    if (args.empty()) return Fail("server URL required");
    // Pinned to the deployment's update server, the update comes from there
    // (the gate has refused any other host).
    std::string url = policy::EffectiveUpdateURL(ArgText(args[0]));
    Log("Update check requested from server...");
    if (!startTask(stopCh, [url = std::move(url), &stopCh] { updateSequence(url, stopCh); })) {
      return Fail("the agent is stopping");
    }
    return RpcResult(codec::Value("update check initiated"));
  });
}

}  // namespace varlo::agent
