#pragma once
// The proof that an instance's SQL login cannot change data, asked on the
// login's own session: no server role, none of the server permissions that
// lead to every database, and in every database the login can open neither
// a writing role nor a writing permission. A read-only instance's data calls
// run only while the proof holds; a failed proof names the first finding
// ("the login is a member of db_owner in database X").
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::agent {
class SqlConnection;
}

namespace varlo::agent::policy {

// The batches the proof sends, in this order: the server's, the list of
// databases, then per database "USE [name]" and the database's. Each begins
// with a comment naming it, which SQL Server ignores.
extern const char* const kProofServerQuery;
extern const char* const kProofDatabasesQuery;
extern const char* const kProofDatabaseQuery;

struct ProofVerdict {
  bool enforced = false;
  // When not enforced: "read only is not enforced: <why>".
  std::string reason;
  std::chrono::system_clock::time_point at;
};

// How long each of the proof's batches may take.
inline constexpr std::chrono::milliseconds kProofStatementLimit{std::chrono::seconds(15)};

// Runs the proof on one session of `sql`'s pool, each batch bounded by
// `batchLimit` (its caller answered a grace later whatever the database
// does). A proof that cannot be run is a verdict of "not enforced" with the
// cause: it never passes by default.
ProofVerdict ProveReadOnly(const SqlConnection& sql, std::chrono::milliseconds batchLimit = kProofStatementLimit);

// The instances' proofs as the gate uses them. The run loop registers each
// started instance's connection; a verdict is reused until the pool made a
// new connection, an hour passed, or the instance's access changed (Forget).
void RegisterProofTarget(const std::string& partyID, std::weak_ptr<const SqlConnection> sql);
// Whether the run loop registered a live connection of the instance.
bool HasProofTarget(const std::string& partyID);
// Proven now, or earlier and still fresh; the reason when it does not hold.
std::optional<std::string> ReadOnlyNotEnforced(const std::string& partyID);
// The last verdict of an instance (for the console), if any.
std::optional<ProofVerdict> LastProofVerdict(const std::string& partyID);
// Drops the verdict, so that the next call proves again.
void ForgetProof(const std::string& partyID);
// Records a verdict found elsewhere (the console's Save and Test).
void RecordProofVerdict(const std::string& partyID, const ProofVerdict& verdict);

}  // namespace varlo::agent::policy
