// How the service's process ends after the dispatcher has returned: a call
// still running past the shutdown's wait must not meet the log and the
// storage torn down under it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "agent/endpoint/call_pool.hpp"
#include "agent/service/service.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;

constexpr const char* kNormalExit = "process ended normally";

// The held call's state: 0 held, 1 released, 2 done. Trivially destructible,
// so it outlives every static object.
std::atomic<int> held{0};

// Registered before the log's and the storage's objects are made: on a normal
// end it runs after their destructors, as a call that was still running then
// would.
void onNormalExit() {
  std::fputs(kNormalExit, stderr);
  std::fputc('\n', stderr);
  if (held.load() != 0) return;
  held = 1;
  held.notify_all();
  held.wait(1);
}

// In the child: storage and log set up, one call on the handler pool (held
// or not), then the end as the service's process has it, and the return of
// the entry point.
void endProcess(bool callRunning, int exitCode) {
  std::atexit(onNormalExit);
  // Removed below: the process may end without running its destructor.
  testing::TempDir temp;
  const std::filesystem::path dir = temp.path();
  config::SetLogsFile(dir / "logs");
  const std::vector<std::uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  auto cipher = crypto::CreateCipher("process-end-pp!", salt);
  if (!cipher || !config::InitStorage(dir, std::move(*cipher))) std::_Exit(90);
  HandlerPool().Post([callRunning] {
    if (callRunning) held.wait(0);
    config::Log("a call that outlived the shutdown's wait");
    (void)config::StorageSnapshot();
    held = 2;
    held.notify_all();
  });
  if (!callRunning) {
    HandlerPool().WaitIdle();
    held = 2;
  }
  // Nothing of the test is left behind whichever way the process ends.
  std::filesystem::remove_all(dir);
  EndServiceProcess(exitCode, true);
  std::exit(0);
}

TEST(EndServiceProcess, ACallStillRunningEndsTheProcessWithoutTearingDownWhatItUses) {
  // The child starts afresh (no pool threads or static objects of earlier
  // tests in it).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    bool callRunning;
    int exitCode;
  } cases[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.callRunning ? "call running" : "no call") + ", exit code " +
                 std::to_string(c.exitCode));
    // With a call running the process ends at once; without, normally.
    if (c.callRunning) {
      EXPECT_EXIT(endProcess(c.callRunning, c.exitCode), ::testing::ExitedWithCode(c.exitCode),
                  ::testing::Not(::testing::AnyOf(HasSubstr(kNormalExit), HasSubstr("Sanitizer"))));
    } else {
      EXPECT_EXIT(endProcess(c.callRunning, c.exitCode), ::testing::ExitedWithCode(c.exitCode),
                  ::testing::AllOf(HasSubstr(kNormalExit), ::testing::Not(HasSubstr("Sanitizer"))));
    }
  }
}

}  // namespace
}  // namespace varlo::agent
