// Pieces of the stand-in service manager that need no process: recovery
// decisions, message formats, names and the registry's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/posix/recovery.hpp"
#include "platform/posix/stand_in_protocol.hpp"
#include "platform/posix/stand_in_registry.hpp"
#include "support/temp_dir.hpp"

namespace varlo::platform::standin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each case passes a history and a time to NextRecoveryStep. The count goes up by one while the
// last failure lies inside the reset period; otherwise it starts again at 1. The delay is the list
// entry at count minus one, held at the last entry. For example, {3, t} at t + 86399 gives count
// 4, and index 3 is clamped to 30 s. At t + 86400 the full period has passed, so the count is 1
// and the delay is 5 s.
TEST(Recovery, DelaysFollowTheFailureCountAndTheResetPeriod) {
  const FailureActions actions{{seconds(5), seconds(10), seconds(30)}, seconds(86400)};
  struct Case {
    FailureHistory before;
    std::int64_t now;
    std::uint32_t count;
    milliseconds delay;
  };
  // A fixed base time lets each case give "now" as an offset, and the failure messages print that
  // offset rather than the raw Unix time.
  const std::int64_t t = 1'700'000'000;
  const Case cases[] = {
      {{0, 0}, t, 1, seconds(5)},                  // first failure ever
      {{1, t}, t + 60, 2, seconds(10)},            // second within a day
      {{2, t}, t + 60, 3, seconds(30)},            // third
      {{7, t}, t + 60, 8, seconds(30)},            // the last delay repeats
      {{3, t}, t + 86399, 4, seconds(30)},         // just inside the reset period
      {{3, t}, t + 86400, 1, seconds(5)},          // a day without failure: counted afresh
      {{9, t}, t + 200000, 1, seconds(5)},
  };
  for (const auto& c : cases) {
    const auto step = NextRecoveryStep(actions, c.before, c.now);
    // The streamed old count and offset identify which case failed.
    EXPECT_EQ(step.history.count, c.count) << c.before.count << " @" << c.now - t;
    // The last failure time always becomes "now", whether or not the count was reset.
    EXPECT_EQ(step.history.lastFailureUnix, c.now);
    ASSERT_TRUE(step.restartDelay.has_value());
    EXPECT_EQ(*step.restartDelay, c.delay) << c.before.count << " @" << c.now - t;
  }
}

// With an empty delay list no restart is given, but the history still advances: {2, 100} at 130 is
// 30 s into a 60 s period, so the count becomes 3.
TEST(Recovery, NoActionsMeansNoRestartButTheFailureCounts) {
  const auto step = NextRecoveryStep(FailureActions{{}, seconds(60)}, {2, 100}, 130);
  EXPECT_FALSE(step.restartDelay.has_value());
  EXPECT_EQ(step.history.count, 3u);
}

// Encoding and then decoding must return an equal value. The control event data 0xFFFFFFFFFF needs
// more than 32 bits, so the format must carry it whole.
TEST(Protocol, StatusAndControlRoundTrip) {
  StatusReport s{ServiceState::Paused, kAcceptStop | kAcceptShutdown, 3, 4000, kServiceSpecificError, 42, 4242};
  auto back = DecodeStatus(EncodeStatus(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  ControlMessage c{kControlInterrogate, 7, 0xFFFFFFFFFFull};
  auto cb = DecodeControl(EncodeControl(c));
  ASSERT_TRUE(cb.has_value());
  EXPECT_EQ(cb->command, c.command);
  EXPECT_EQ(cb->eventType, c.eventType);
  EXPECT_EQ(cb->eventData, c.eventData);
}

// The rejected status texts are: empty; too few or too many fields; a first field of 0 or 8; a
// non-digit; a minus sign; a doubled, leading or trailing blank; and 4294967296, one past the
// 32-bit range.
TEST(Protocol, MalformedMessagesAreRejected) {
  for (const std::string bad : {"", "4 1 0 0 0 0", "4 1 0 0 0 0 0 9", "0 0 0 0 0 0 0", "8 0 0 0 0 0 0",
                                "x 1 0 0 0 0 0", "4 -1 0 0 0 0 0", "4  1 0 0 0 0 0", " 4 1 0 0 0 0 0",
                                "4 1 0 0 0 0 4294967296", "4 1 0 0 0 0 0 "}) {
    EXPECT_FALSE(DecodeStatus(bad).has_value()) << bad;
  }
  // A control message needs exactly three numeric fields. A word, a negative number or 2^32 in the
  // first field is refused.
  for (const std::string bad : {"", "1 0", "1 0 0 0", "stop 0 0", "-1 0 0", "4294967296 0 0"}) EXPECT_FALSE(DecodeControl(bad).has_value()) << bad;
}

// Accepted names run from 1 to 256 characters and may hold blanks. Empty, "." and "..", a leading
// dot, either slash, a line feed, or 257 characters are refused.
TEST(Registry, ServiceNamesMustBePlainFolderNames) {
  for (const std::string& good : std::vector<std::string>{"varlo-agent-stage", "a", "Name With Blanks", std::string(256, 'x')}) {
    EXPECT_TRUE(IsValidServiceName(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "../x", "a\\b", "a\nb",
                                                        std::string(257, 'x')}) {
    EXPECT_FALSE(IsValidServiceName(bad)) << bad;
  }
}

// An empty variable counts as unset and gives the default root. The test unsets it at the end, so
// later tests in the process see the default.
TEST(Registry, RootComesFromTheEnvironmentOrTheSystemFolder) {
  ::setenv(kRegistryEnv, "/tmp/some-registry", 1);
  EXPECT_EQ(RegistryRoot(), "/tmp/some-registry");
  ::setenv(kRegistryEnv, "", 1);
  EXPECT_EQ(RegistryRoot(), kDefaultRegistryRoot);
  ::unsetenv(kRegistryEnv);
  EXPECT_EQ(RegistryRoot(), kDefaultRegistryRoot);
}

TEST(Registry, RegistrationAndStateRoundTrip) {
  testing::TempDir dir;
  const ServicePaths paths{dir.path()};
  Registration r;
  r.id = NewRegistrationId();
  // The quotes and backslash in the description check that the written file escapes them and reads
  // them back unchanged.
  r.config = ServiceConfig{"VARLO Agent", "Agent \"quoted\" \\ text", "/opt/varlo/agent", StartType::Manual};
  // A 1500 ms delay checks that sub-second delays survive the round trip.
  r.failureActions = FailureActions{{milliseconds(1500), seconds(10)}, seconds(86400)};
  ASSERT_TRUE(WriteRegistration(paths, r));
  auto back = ReadRegistration(paths);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->id, r.id);
  EXPECT_EQ(back->config.displayName, r.config.displayName);
  EXPECT_EQ(back->config.description, r.config.description);
  EXPECT_EQ(back->config.binaryPath, r.config.binaryPath);
  EXPECT_EQ(back->config.startType, StartType::Manual);
  EXPECT_EQ(back->failureActions, r.failureActions);
  // Each call makes a new id, so two registrations never share one.
  EXPECT_NE(NewRegistrationId(), r.id);

  // Reading state before any WriteState gives a Stopped default, not an error.
  auto fresh = ReadState(paths);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->status.state, ServiceState::Stopped);
  SupervisorState s;
  s.status = StatusReport{ServiceState::Running, kAcceptStop, 0, 0, 0, 0, 77};
  s.restartPending = true;
  s.reports = 5;
  // A default-constructed report in the list checks that an all-zero entry survives the round trip
  // too.
  s.recentReports = {s.status, StatusReport{}};
  s.failureCount = 2;
  s.lastFailureUnix = 1234;
  s.supervisorPid = 99;
  s.lastExit = "exit status 1";
  ASSERT_TRUE(WriteState(paths, s));
  auto sb = ReadState(paths);
  ASSERT_TRUE(sb.has_value()) << sb.error().message;
  EXPECT_EQ(sb->status, s.status);
  EXPECT_TRUE(sb->restartPending);
  EXPECT_EQ(sb->reports, 5u);
  EXPECT_EQ(sb->recentReports, s.recentReports);
  EXPECT_EQ(sb->failureCount, 2u);
  EXPECT_EQ(sb->lastFailureUnix, 1234);
  EXPECT_EQ(sb->supervisorPid, 99u);
  EXPECT_EQ(sb->lastExit, "exit status 1");

  // A config file that is not JSON makes ReadRegistration fail; it does not fall back to defaults.
  testing::WriteFile(paths.config(), "{not json");
  EXPECT_FALSE(ReadRegistration(paths).has_value());
}

// SupervisorRunning reports whether the lock file is held. It is false before the first Acquire,
// true while it is held, and false again after Release.
TEST(Registry, FileLockExcludesASecondHolderUntilReleased) {
  testing::TempDir dir;
  const ServicePaths paths{dir.path()};
  EXPECT_FALSE(SupervisorRunning(paths));
  auto first = FileLock::Acquire(paths.lock(), milliseconds(0));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(SupervisorRunning(paths));
  // While the first holder keeps the lock, a second Acquire gives up after its 30 ms timeout.
  EXPECT_FALSE(FileLock::Acquire(paths.lock(), milliseconds(30)).has_value());
  first->Release();
  EXPECT_FALSE(SupervisorRunning(paths));
  EXPECT_TRUE(FileLock::Acquire(paths.lock(), milliseconds(0)).has_value());
}

}  // namespace
}  // namespace varlo::platform::standin
