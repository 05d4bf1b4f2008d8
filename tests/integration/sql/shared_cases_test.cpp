// The query table that the Windows build also runs under Wine
// (tests/windows): the Linux build writes exactly the rows the table holds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures/tds/tds_test_server.hpp"
#include "sql_case_table.hpp"

namespace varlo::agent {
namespace {

nlohmann::json dataSet() {
  std::ifstream in(VARLO_WINDOWS_SQL_DATA);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(SharedSqlCases, RowsAreWrittenAsTheTableSays) {
  testing::TdsTestServer server(dataSet(), sqlcases::kUser, sqlcases::kPassword);
  config::TInstance instance;
  instance.MssqlHost = "127.0.0.1";
  instance.MssqlPort = server.port();
  instance.MssqlUser = sqlcases::kUser;
  instance.MssqlPwd = sqlcases::kPassword;
  instance.MssqlPrefix = sqlcases::kPrefix;
  auto sql = CreateSqlConnection(instance);
  ASSERT_TRUE(sql) << sql.error().message;
  for (const auto& c : sqlcases::Cases()) {
    const std::string outcome = sqlcases::ManyOutcome(*sql, c.query);
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace varlo::agent
