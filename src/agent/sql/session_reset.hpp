#pragma once
// Cleaning a borrowed connection before it goes back to the pool, so that
// one request never sees what an earlier one left on the session.
#include <string>

#include "agent/sql/odbc.hpp"
#include "agent/sql/running_statements.hpp"
#include "agent/sql/session_effects.hpp"

namespace varlo::agent {

// Rolls back a transaction the statement left open (and logs it), and
// switches back to `database` when the statement changed the current
// database. A connection whose session settings or temporary objects may
// have changed, or whose cleaning failed or did not answer in time, is
// marked for dropping instead. Its statements go through `running`.
void RestoreSession(odbc::Connection& connection, RunningStatements& running, const SessionEffects& effects,
                    const std::string& database);

}  // namespace varlo::agent
