// varlo-sql-test.exe: the SQL layer and the platform code of the Windows
// build, run under Wine by tests/wine/run-sql-test.
//
//   varlo-sql-test run PORT LOG   the checks, against the TDS test server on
//                                 127.0.0.1:PORT (data set sql_data.json),
//                                 whose request log is the file LOG
//
// Started with VARLO_TEST_CHILD set, it is the child of the child-process
// checks instead (platform_cases.cpp).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.hpp"
#include "windows_cases.hpp"

int main(int argc, char** argv) {
  using namespace varlo;
  if (const char* child = std::getenv(wintest::kChildVariable)) return wintest::RunChild(child);
  if (argc != 4 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: varlo-sql-test run PORT LOG\n");
    return 2;
  }
  wintest::Checks checks;
  wintest::RunSqlChecks(checks, std::atoi(argv[2]), argv[3]);
  wintest::RunPlatformChecks(checks);
  return checks.Finish();
}
