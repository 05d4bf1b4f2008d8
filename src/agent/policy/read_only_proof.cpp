/*
 * Proves on one SQL session that a login cannot write, and caches that proof per instance for the
 * gate. ProveReadOnly runs the server batch, lists the databases, then switches into each one and
 * runs the database batch. Any returned row is a finding, and any failure gives a "not enforced"
 * verdict. The Targets map keeps, per instance, a weak connection, the last verdict, the pool's
 * connection count and the time of the proof. ReadOnlyNotEnforced reuses a fresh verdict, or else
 * proves under the instance's own mutex so that only one proof runs at a time.
 */
#include "agent/policy/read_only_proof.hpp"

#include <map>
#include <mutex>

#include "agent/sql/sql_connection.hpp"
#include "agent/sql/sql_session.hpp"

namespace varlo::agent::policy {

// Returns one row for each server role the login belongs to other than public, each listed
// server-wide permission it holds, and any IMPERSONATE grant or grant-with-grant-option. No rows
// means the server passes.
const char* const kProofServerQuery =
    "/* read-only proof: server */ "
    "SELECT N'role' AS kind, name FROM sys.server_principals "
    "WHERE type = 'R' AND name <> N'public' AND IS_SRVROLEMEMBER(name) = 1 "
    "UNION ALL SELECT N'permission', permission_name FROM fn_my_permissions(NULL, 'SERVER') "
    "WHERE permission_name IN (N'CONTROL SERVER', N'ALTER ANY LOGIN', N'IMPERSONATE ANY LOGIN', "
    "N'ALTER ANY SERVER ROLE', N'ALTER ANY DATABASE', N'CREATE ANY DATABASE', N'ALTER ANY CREDENTIAL', "
    "N'ALTER ANY LINKED SERVER', N'ALTER SETTINGS') "
    "UNION ALL SELECT N'permission', N'IMPERSONATE' FROM sys.server_permissions "
    "WHERE grantee_principal_id = SUSER_ID() AND permission_name = N'IMPERSONATE' AND state IN ('G', 'W')";

// Online databases the login can enter, sorted by name so that the first finding is the same from
// one run to the next.
const char* const kProofDatabasesQuery =
    "/* read-only proof: databases */ "
    "SELECT name FROM sys.databases WHERE state = 0 AND HAS_DBACCESS(name) = 1 ORDER BY name";

// Asks about the session's current database, which is why it must follow the "USE" on the same
// session.
const char* const kProofDatabaseQuery =
    "/* read-only proof: database */ "
    "SELECT N'role' AS kind, name FROM (VALUES (N'db_owner'), (N'db_ddladmin'), (N'db_datawriter')) AS r(name) "
    "WHERE IS_ROLEMEMBER(name) = 1 "
    "UNION ALL SELECT N'permission', permission_name FROM fn_my_permissions(NULL, 'DATABASE') "
    "WHERE permission_name IN (N'INSERT', N'UPDATE', N'DELETE', N'ALTER', N'EXECUTE', N'CREATE TABLE', "
    "N'CONTROL', N'TAKE OWNERSHIP', N'ALTER ANY SCHEMA', N'ALTER ANY USER', N'ALTER ANY ROLE', "
    "N'CREATE PROCEDURE', N'IMPERSONATE')";

namespace {

// A verdict is proven again at least this often.
constexpr std::chrono::hours kProofLifetime{1};

// Returns empty when the column is absent or not text. The loop below skips databases with an
// empty name.
std::string textOf(const Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end() || !it->second.isString()) return {};
  return it->second.asString();
}

// "[name]" with "]" doubled.
std::string quotedName(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// Stamps the time and prefixes the cause, so every failed proof reads "read only is not enforced:
// …".
ProofVerdict notEnforced(std::string why) {
  ProofVerdict v;
  v.enforced = false;
  v.reason = "read only is not enforced: " + std::move(why);
  v.at = std::chrono::system_clock::now();
  return v;
}

// The first finding of a batch's rows (kind, name), within `where` (empty
// for the server).
std::optional<std::string> finding(const std::vector<Row>& rows, const std::string& database) {
  // Only the first row is read, since each branch returns. A kind other than "role" is reported as
  // a permission.
  for (const auto& row : rows) {
    const std::string kind = textOf(row, "kind");
    const std::string name = textOf(row, "name");
    if (database.empty()) {
      if (kind == "role") return "the login is a member of the server role " + name;
      return "the login has the server permission " + name;
    }
    if (kind == "role") return "the login is a member of " + name + " in database " + database;
    return "the login has the permission " + name + " in database " + database;
  }
  return std::nullopt;
}

}  // namespace

ProofVerdict ProveReadOnly(const SqlConnection& sql, std::chrono::milliseconds batchLimit) {
  auto session = SqlSession::Open(sql, batchLimit);
  // Opening the session, the server batch and the listing each end the proof on failure, so a
  // proof that cannot run never passes.
  if (!session) return notEnforced("the login's rights could not be checked: " + session.error().message);
  auto server = session->Rows(kProofServerQuery);
  if (!server) return notEnforced("the login's rights could not be checked: " + server.error().message);
  if (auto found = finding(*server, {})) return notEnforced(*found);
  auto databases = session->Rows(kProofDatabasesQuery);
  if (!databases) return notEnforced("the login's databases could not be listed: " + databases.error().message);
  for (const auto& row : *databases) {
    const std::string name = textOf(row, "name");
    if (name.empty()) continue;
    // "USE" changes the session's current database, so the batch that follows checks this
    // database's roles and permissions.
    if (auto used = session->Rows("USE " + quotedName(name)); !used) {
      // Listed as open to the login, yet not opened: not proven either way.
      return notEnforced("database " + name + " could not be checked: " + used.error().message);
    }
    auto rights = session->Rows(kProofDatabaseQuery);
    if (!rights) return notEnforced("database " + name + " could not be checked: " + rights.error().message);
    if (auto found = finding(*rights, name)) return notEnforced(*found);
  }
  // Enforced only after every listed database passed, and it then carries no reason.
  ProofVerdict v;
  v.enforced = true;
  v.at = std::chrono::system_clock::now();
  return v;
}

namespace {

struct Target {
  std::weak_ptr<const SqlConnection> sql;
  std::optional<ProofVerdict> verdict;
  // The pool's ConnectionsMade at proof time. Any later connection makes the verdict stale.
  std::uint64_t connectionsAtProof = 0;
  std::chrono::steady_clock::time_point provenAt;
  // Held while the proof runs: calls that find the verdict stale wait for
  // one proof instead of each running their own.
  std::shared_ptr<std::mutex> proving = std::make_shared<std::mutex>();
};

struct Targets {
  std::mutex mu;
  std::map<std::string, Target, std::less<>> byParty;
};

Targets& targets() {
  // Never deleted, like the gate's records, so it stays usable while static objects are destroyed.
  static auto* t = new Targets();
  return *t;
}

// Fresh means a verdict exists, the pool has made no connection since, and under an hour has
// passed. A proof made at 10 connections is stale once the pool reports 11.
bool fresh(const Target& t, const SqlConnection& sql) {
  return t.verdict && t.connectionsAtProof == sql.pool()->ConnectionsMade() &&
         std::chrono::steady_clock::now() - t.provenAt < kProofLifetime;
}

}  // namespace

void RegisterProofTarget(const std::string& partyID, std::weak_ptr<const SqlConnection> sql) {
  auto& t = targets();
  std::lock_guard lock(t.mu);
  auto& target = t.byParty[partyID];
  target.sql = std::move(sql);
  // Registering again drops the verdict but keeps the entry's proving mutex.
  target.verdict.reset();
}

bool HasProofTarget(const std::string& partyID) {
  auto& t = targets();
  std::lock_guard lock(t.mu);
  auto it = t.byParty.find(partyID);
  return it != t.byParty.end() && !it->second.sql.expired();
}

std::optional<std::string> ReadOnlyNotEnforced(const std::string& partyID) {
  auto& t = targets();
  std::shared_ptr<const SqlConnection> sql;
  std::shared_ptr<std::mutex> proving;
  {
    std::lock_guard lock(t.mu);
    auto it = t.byParty.find(partyID);
    if (it != t.byParty.end()) {
      sql = it->second.sql.lock();
      proving = it->second.proving;
    }
    // When there is no live connection, the reason is returned without being cached.
    if (!sql) return notEnforced("the instance has no database connection to check").reason;
    if (fresh(it->second, *sql)) {
      if (it->second.verdict->enforced) return std::nullopt;
      return it->second.verdict->reason;
    }
  }
  // The proving mutex is held without the map's mutex, so other instances' gate calls go on while
  // this proof runs.
  std::lock_guard provingLock(*proving);
  {
    // Another call may have proven it meanwhile.
    std::lock_guard lock(t.mu);
    // Looked up again because the map was unlocked while this call waited for the proving mutex.
    auto& target = t.byParty[partyID];
    if (fresh(target, *sql)) return target.verdict->enforced ? std::nullopt : std::optional(target.verdict->reason);
  }
  ProofVerdict verdict = ProveReadOnly(*sql);
  std::lock_guard lock(t.mu);
  auto& target = t.byParty[partyID];
  target.verdict = verdict;
  // The count is read after the proof, so a connection the proof itself opened does not make its
  // own verdict stale.
  target.connectionsAtProof = sql->pool()->ConnectionsMade();
  target.provenAt = std::chrono::steady_clock::now();
  if (verdict.enforced) return std::nullopt;
  return verdict.reason;
}

std::optional<ProofVerdict> LastProofVerdict(const std::string& partyID) {
  auto& t = targets();
  std::lock_guard lock(t.mu);
  auto it = t.byParty.find(partyID);
  if (it == t.byParty.end()) return std::nullopt;
  return it->second.verdict;
}

void ForgetProof(const std::string& partyID) {
  auto& t = targets();
  std::lock_guard lock(t.mu);
  // The entry and its connection stay, and only the verdict goes.
  if (auto it = t.byParty.find(partyID); it != t.byParty.end()) it->second.verdict.reset();
}

void RecordProofVerdict(const std::string& partyID, const ProofVerdict& verdict) {
  auto& t = targets();
  std::lock_guard lock(t.mu);
  // operator[] creates an entry for an unknown instance, so the verdict is kept until a connection
  // is registered, which resets it.
  auto& target = t.byParty[partyID];
  // Shown by the console; the gate proves again on the instance's own pool.
  if (target.sql.expired()) target.verdict = verdict;
}

}  // namespace varlo::agent::policy
