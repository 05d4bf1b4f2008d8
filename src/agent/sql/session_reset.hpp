#pragma once
// Cleaning a borrowed connection before it goes back to the pool, so that
// one request never sees what an earlier one left on the session.
#include <string>

#include "agent/sql/odbc.hpp"
#include "agent/sql/session_effects.hpp"

namespace varlo::agent {

// Rolls back a transaction the statement left open (and logs it), and
// switches back to `database` when the statement changed the current
// database. A connection whose session settings or temporary objects may
// have changed, or whose cleaning failed, is marked for dropping instead.
void RestoreSession(odbc::Connection& connection, const SessionEffects& effects, const std::string& database);

}  // namespace varlo::agent
