#pragma once
// The console's test of an instance's settings before they are saved: can the
// database be reached, and are the accounting program and its documents
// folder where the settings say.
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace varlo::agent {

struct TestResults {
  bool MssqlConnection = false;   // the database answered
  bool PohodaExecutable = false;  // the program path exists
  bool PohodaLogin = false;       // never verified: always false
  bool PohodaDocuments = false;   // the documents path is a folder
  // One line per check -- database, program, documents, program login --
  // each beginning with "OK - ", "FAIL - " or "SKIP - ".
  std::vector<std::string> Messages;
};

// Runs the four checks; never fails. Nothing is stored, and the database is
// reached through a pool of its own, closed when the checks are done.
// `loginTimeoutSeconds` bounds the connection attempt.
TestResults testInstanceConfig(const config::TInstance& instance, int loginTimeoutSeconds);
TestResults testInstanceConfig(const config::TInstance& instance);

// The same checks without reaching the database, whose line is then
// "FAIL - MSSQL connection: " followed by `reason`.
TestResults testInstanceConfigWithoutDatabase(const config::TInstance& instance, std::string_view reason);

}  // namespace varlo::agent
