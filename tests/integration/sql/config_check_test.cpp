// The configuration test's four lines against the TDS test server.
#include <gtest/gtest.h>

#include "agent/sql/config_test.hpp"
#include "sql_server_fixture.hpp"

namespace varlo::agent {
namespace {

// Every test shown expects this as the fourth message, whatever the configuration.
const std::string kLoginSkipped = "SKIP - POHODA login test (requires manual verification)";

// The server needs no scripted answers for the connection check to report OK. Unset paths give
// SKIP lines, and their flags stay false.
TEST(TestInstanceConfig, ReachableServerWithoutPaths) {
  auto server = testing::StartSqlServer(nlohmann::json::array());
  const TestResults r = testInstanceConfig(testing::InstanceFor(*server));
  EXPECT_EQ(r.Messages, (std::vector<std::string>{"OK - MSSQL connection", "SKIP - POHODA executable not configured",
                                                  "SKIP - POHODA documents not configured", kLoginSkipped}));
  EXPECT_TRUE(r.MssqlConnection);
  EXPECT_FALSE(r.PohodaExecutable);
  EXPECT_FALSE(r.PohodaLogin);
  EXPECT_FALSE(r.PohodaDocuments);
}

// A failed login still lets both path checks run and pass. The FAIL line joins the driver's
// messages, each with its SQLSTATE, using "; ".
TEST(TestInstanceConfig, WrongPasswordStillRunsTheOtherChecks) {
  auto server = testing::StartSqlServer(nlohmann::json::array());
  testing::TempDir dir;
  testing::WriteFile(dir / "pohoda.exe", "binary");
  config::TInstance instance = testing::InstanceFor(*server);
  instance.MssqlPwd = "wrong";
  instance.PohodaExe = (dir / "pohoda.exe").string();
  instance.PohodaDocs = dir.path().string();
  const TestResults r = testInstanceConfig(instance);
  EXPECT_EQ(r.Messages, (std::vector<std::string>{"FAIL - MSSQL connection: Login failed for user 'agent'. (SQLSTATE 42000); "
                                                  "Unable to connect to data source (SQLSTATE 08001)",
                                                  "OK - POHODA executable found", "OK - POHODA documents directory",
                                                  kLoginSkipped}));
  EXPECT_FALSE(r.MssqlConnection);
  EXPECT_TRUE(r.PohodaExecutable);
  EXPECT_TRUE(r.PohodaDocuments);
}

// The executable check accepts a folder. The documents check refuses a plain file, and its message
// names the configured path.
TEST(TestInstanceConfig, FileAsDocumentsFolderAndFolderAsExecutable) {
  auto server = testing::StartSqlServer(nlohmann::json::array());
  testing::TempDir dir;
  testing::WriteFile(dir / "notes.txt", "not a folder");
  config::TInstance instance = testing::InstanceFor(*server);
  instance.PohodaExe = dir.path().string();
  instance.PohodaDocs = (dir / "notes.txt").string();
  const TestResults r = testInstanceConfig(instance);
  EXPECT_EQ(r.Messages,
            (std::vector<std::string>{"OK - MSSQL connection", "OK - POHODA executable found",
                                      "FAIL - POHODA documents directory not found: " + instance.PohodaDocs,
                                      kLoginSkipped}));
  EXPECT_TRUE(r.PohodaExecutable);
  EXPECT_FALSE(r.PohodaDocuments);
}

// Paths that do not exist give FAIL lines that end with the configured path. There are still four
// messages.
TEST(TestInstanceConfig, MissingPathsFail) {
  auto server = testing::StartSqlServer(nlohmann::json::array());
  testing::TempDir dir;
  config::TInstance instance = testing::InstanceFor(*server);
  instance.PohodaExe = (dir / "missing.exe").string();
  instance.PohodaDocs = (dir / "missing").string();
  const TestResults r = testInstanceConfig(instance);
  ASSERT_EQ(r.Messages.size(), 4u);
  EXPECT_EQ(r.Messages[1], "FAIL - POHODA executable not found: " + instance.PohodaExe);
  EXPECT_EQ(r.Messages[2], "FAIL - POHODA documents directory not found: " + instance.PohodaDocs);
  EXPECT_FALSE(r.PohodaExecutable);
}

}  // namespace
}  // namespace varlo::agent
