#pragma once
// The checks of varlo-sql-test.exe.
#include <string>

#include "check.hpp"

namespace varlo::wintest {

// The SQL layer against the TDS test server on 127.0.0.1:`port`, whose
// request log is the file `requestLog`.
void RunSqlChecks(Checks& checks, int port, const std::string& requestLog);

// The loopback peer lookup and the child-process runner with its time-out.
void RunPlatformChecks(Checks& checks);

// The child side of the child-process checks: the variable that starts it
// and what it does for each of its values.
inline constexpr const char* kChildVariable = "VARLO_TEST_CHILD";
int RunChild(const std::string& mode);

}  // namespace varlo::wintest
