#pragma once
// Shared set-up of the SQL tests: a TDS test server with a data set, and the
// instance record that points the agent at it.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/storage.hpp"
#include "fixtures/tds/tds_test_server.hpp"

namespace varlo::testing {

inline constexpr const char* kSqlUser = "agent";
// Characters that end or quote values in an ODBC connection string.
inline constexpr const char* kSqlPassword = "p;w}d{=x";
inline constexpr const char* kPrefix = "X1";

// A data set entry answering `sql` with a result set.
inline nlohmann::json ResultFor(const std::string& sql, nlohmann::json columns, nlohmann::json rows) {
  return {{"sql", sql}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

inline nlohmann::json ErrorFor(const std::string& sql, int number, const std::string& message) {
  return {{"sql", sql}, {"error", {{"number", number}, {"message", message}}}};
}

// A server that accepts kSqlUser / kSqlPassword and only the database
// "<kPrefix>_sys" as the initial database; on `port`, or an ephemeral one.
inline std::unique_ptr<TdsTestServer> StartSqlServer(nlohmann::json queries, int port = 0) {
  nlohmann::json data = {{"database", std::string(kPrefix) + "_sys"}, {"queries", std::move(queries)}};
  return std::make_unique<TdsTestServer>(data, kSqlUser, kSqlPassword, port);
}

inline config::TInstance InstanceFor(const TdsTestServer& server) {
  config::TInstance instance;
  instance.Type = "pohoda_sk";
  instance.Status = "running";
  instance.PartyID = "party-1";
  instance.MssqlHost = "127.0.0.1";
  instance.MssqlPort = server.port();
  instance.MssqlUser = kSqlUser;
  instance.MssqlPwd = kSqlPassword;
  instance.MssqlPrefix = kPrefix;
  return instance;
}

}  // namespace varlo::testing
