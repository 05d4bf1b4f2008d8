// Staged files: paths, moving a file into place, and swapping a staged
// executable in at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "agent/update/update.hpp"
#include "agent/update/update_internal.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using varlo::testing::ReadFile;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;
namespace fs = std::filesystem;

// A build for the self-test: a script that prints `text` and exits with
// `code` (or stays until it is ended, with `hang`).
void writeBuild(const fs::path& file, const std::string& text, int code = 0, bool hang = false) {
  // The script's text is exactly what the tests later compare against; for example,
  // writeBuild(pending, "new build") produces newBuildText. With `hang`, exec replaces the shell
  // with a 120-second sleep, so the exit line is never reached and the process lasts until it is
  // killed.
  WriteFile(file, "#!/bin/sh\necho '" + text + "'\n" + (hang ? "exec sleep 120\n" : "") + "exit " +
                      std::to_string(code) + "\n");
  // The self-test runs the staged file, so it must be executable. Replacing the permissions gives
  // 0755 whatever mode WriteFile left.
  fs::permissions(file, fs::perms(0755), fs::perm_options::replace);
}

// Each test gets a fresh TempDir with storage in dir/work and logs in dir/logs. The executable
// path is overridden to dir/agent, so the pending, backup and version files all derive from it.
class UpdateApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is created first because startStorage treats a folder that does not exist as
    // storage that cannot be written.
    fs::create_directories(dir / "work");
    startStorage(dir / "work");
    UpdateOptions options;
    options.executablePath = exe;
    options.selfTestTimeout = std::chrono::seconds(30);
    // The update options are process-wide and tests change them, so SetUp sets them again before
    // every test.
    SetUpdateOptions(options);
  }
  // The storage in `folder` (which need not exist: then it cannot be written).
  void startStorage(const fs::path& folder) {
    // The cipher is built once and shared by every call, including the second startStorage in
    // VersionThatCannotBeRecordedPutsTheRunningBuildBack.
    static const crypto::Cipher cipher =
        *crypto::CreateCipher("apply-test", *config::DecodeHex("0102030405060708090a0b0c0d0e"));
    // A failing ASSERT here only returns from this helper; the calling test keeps running.
    ASSERT_TRUE(config::InitStorage(folder, cipher));
    config::SetLogsFile(dir / "logs");
  }
  std::string logs() const { return ReadFile(dir / "logs"); }
  // This reads Version from a fresh snapshot, so it shows what the apply step actually stored.
  std::optional<std::string> recordedVersion() const { return config::StorageSnapshot().Version; }

  TempDir dir;
  // These members are initialised in declaration order, which works only because `dir` is declared
  // above them.
  fs::path exe = dir / "agent";
  fs::path pending = dir / "agent.new";
  fs::path backup = dir / "agent.old";
  // This file holds the version the server named for the staged build, which is recorded once the
  // build is in place.
  fs::path versionFile = dir / "agent.new.version";
  const std::string newBuildText = "#!/bin/sh\necho 'new build'\nexit 0\n";
};

TEST_F(UpdateApplyTest, PendingAndBackupPathsFollowTheExecutable) {
  // Both paths are the executable path with ".new" or ".old" appended.
  EXPECT_EQ(getPendingBinaryPath(), dir / "agent.new");
  EXPECT_EQ(getBackupBinaryPath(), dir / "agent.old");

  // Without an override the running executable is used.
  SetUpdateOptions(UpdateOptions{});
  // After the reset, the paths come from the test binary itself.
  auto running = platform::ExecutablePath();
  ASSERT_TRUE(running);
  EXPECT_EQ(getPendingBinaryPath().string(), running->string() + ".new");
  EXPECT_EQ(getBackupBinaryPath().string(), running->string() + ".old");
}

TEST_F(UpdateApplyTest, NothingStagedLeavesEverythingAlone) {
  WriteFile(exe, "running build");
  WriteFile(backup, "earlier build");
  // The result is either an error or whether a staged build was put in place. Here it is false
  // because agent.new is absent.
  auto applied = update_detail::applyPendingVersionAt(exe);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_FALSE(*applied);
  EXPECT_EQ(ReadFile(exe), "running build");
  EXPECT_EQ(ReadFile(backup), "earlier build");
  // The missing log line shows the function stopped before starting an apply.
  EXPECT_THAT(logs(), Not(HasSubstr("Found pending update")));
  // The public operation returns success and the process goes on.
  EXPECT_TRUE(ApplyPendingVersion());
}

// leftoverBackup decides whether agent.old already exists, so the swap is tested both when it
// creates the backup and when it replaces one.
struct SwapCase {
  const char* name;
  bool leftoverBackup;
  // Test names stay readable and the same from run to run.
  friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateSwapTest : public UpdateApplyTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(UpdateSwapTest, StagedFileTakesThePlaceAndTheRunningOneBecomesTheBackup) {
  WriteFile(exe, "running build");
  writeBuild(pending, "new build");
  if (GetParam().leftoverBackup) WriteFile(backup, "build before the running one");

  auto applied = update_detail::applyPendingVersionAt(exe);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(*applied);
  EXPECT_EQ(ReadFile(exe), newBuildText);
  // In the LeftoverBackup case, the older backup has been overwritten by the build that was
  // running.
  EXPECT_EQ(ReadFile(backup), "running build");
  EXPECT_FALSE(fs::exists(pending));
  const auto text = logs();
  // The leading ": " lets the match ignore whatever prefix the logger writes before each message.
  const auto found = text.find(": Found pending update, applying...\n");
  const auto done = text.find(": Update applied successfully, restarting...\n");
  ASSERT_NE(found, std::string::npos) << text;
  ASSERT_NE(done, std::string::npos) << text;
  // The "found" line must come before the "applied" line.
  EXPECT_LT(found, done);
}

// The name generator gives instances stable names such as NoBackupYet instead of numeric indices.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateSwapTest,
                         ::testing::Values(SwapCase{"NoBackupYet", false}, SwapCase{"LeftoverBackup", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateApplyTest, ApplyPendingVersionEndsTheProcessWithExitCodeOne) {
  WriteFile(exe, "running build");
  writeBuild(pending, "new build");
  WriteFile(backup, "leftover");
  // EXPECT_EXIT runs the call in a child process that must exit with code 1; the empty pattern
  // accepts any stderr. Because the child works in the same folder, the checks below see its swap.
  EXPECT_EXIT((void)ApplyPendingVersion(), ::testing::ExitedWithCode(1), "");
  // The child did the swap in this folder before it ended.
  EXPECT_EQ(ReadFile(exe), newBuildText);
  EXPECT_EQ(ReadFile(backup), "running build");
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_THAT(logs(), HasSubstr(": Update applied successfully, restarting...\n"));
}

// With no executable, renaming it to the backup fails. The staged file stays, and nothing is
// created at the executable's path.
TEST_F(UpdateApplyTest, MissingExecutableFailsTheBackupAndKeepsTheStagedFile) {
  writeBuild(pending, "new build");
  auto applied = update_detail::applyPendingVersionAt(exe);
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error().message, HasSubstr("failed to backup current binary: rename "));
  EXPECT_EQ(ReadFile(pending), newBuildText);
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_THAT(logs(), Not(HasSubstr("Update applied successfully")));
}

// The version file names 2.0 while storage holds 1.0. The staged script echoes "2.0-build", and
// the log shows the self-test's output reported as the build's version.
TEST_F(UpdateApplyTest, VersionBesideTheStagedBuildIsRecordedOnceItIsInPlace) {
  WriteFile(exe, "running build");
  writeBuild(pending, "2.0-build");
  WriteFile(versionFile, "2.0");
  // Returning Ok() lets ChangeStorage keep the change.
  ASSERT_TRUE(config::ChangeStorage([](config::StorageData& s) {
    s.Version = "1.0";
    return Ok();
  }));
  auto applied = update_detail::applyPendingVersionAt(exe);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_TRUE(*applied);
  EXPECT_EQ(recordedVersion(), "2.0");
  // This checks the data file on disk, not just the in-memory snapshot.
  EXPECT_THAT(ReadFile(dir / "work" / "data"), HasSubstr("\"version\": \"2.0\""));
  // The version file is consumed once its version has been recorded.
  EXPECT_FALSE(fs::exists(versionFile));
  EXPECT_EQ(ReadFile(backup), "running build");
  EXPECT_THAT(logs(), HasSubstr(": Self-test of the new build passed; it reports version 2.0-build and the server "
                                "named version 2.0\n"));
}

// `reason` is the text expected after "staged build refused and removed: " in the error.
struct RefusedCase {
  const char* name;
  int exitCode;
  bool hang;
  const char* reason;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateRefusedAtStartTest : public UpdateApplyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UpdateRefusedAtStartTest, StagedBuildThatFailsItsSelfTestIsRemovedAndTheRunningOneStays) {
  // The timeout drops to 2 seconds so the hanging case ends quickly instead of waiting out its
  // 120-second sleep; "2 s" in that case's reason follows from this value.
  auto options = CurrentUpdateOptions();
  options.selfTestTimeout = std::chrono::seconds(2);
  SetUpdateOptions(options);
  WriteFile(exe, "running build");
  WriteFile(backup, "earlier build");
  // The script echoes "broken build", which the reason expects at its end, so the build's output
  // is quoted in the error.
  writeBuild(pending, "broken build", GetParam().exitCode, GetParam().hang);
  WriteFile(versionFile, "2.0");
  ASSERT_TRUE(config::ChangeStorage([](config::StorageData& s) {
    s.Version = "1.0";
    return Ok();
  }));

  auto applied = update_detail::applyPendingVersionAt(exe);
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error().message, HasSubstr(std::string("staged build refused and removed: ") + GetParam().reason));
  EXPECT_EQ(ReadFile(exe), "running build");
  // The untouched backup shows the refusal came before the running build was moved aside.
  EXPECT_EQ(ReadFile(backup), "earlier build");
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(versionFile));
  // The stored version stays 1.0, so a refused build records nothing.
  EXPECT_EQ(recordedVersion(), "1.0");
  EXPECT_THAT(logs(), Not(HasSubstr("Update applied successfully")));
  // Nothing is left to apply at the next start.
  EXPECT_TRUE(ApplyPendingVersion());
}

// ExitsWithThree fails through its exit code; NeverEnds exits 0 but hangs, so only the timeout can
// refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefusedAtStartTest,
    ::testing::Values(RefusedCase{"ExitsWithThree", 3, false, "self-test failed with exit code 3: broken build"},
                      RefusedCase{"NeverEnds", 0, true, "self-test did not end within 2 s: broken build"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateApplyTest, VersionThatCannotBeRecordedPutsTheRunningBuildBack) {
  // Storage is reopened at a folder that does not exist, so recording the version must fail after
  // the swap is under way.
  startStorage(dir / "no-such-folder");
  WriteFile(exe, "running build");
  writeBuild(pending, "2.0-build");
  WriteFile(versionFile, "2.0");
  auto applied = update_detail::applyPendingVersionAt(exe);
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error().message, HasSubstr("failed to record the new version, update not applied: "));
  // The running build is back at the executable's path, and the staged and version files are both
  // gone.
  EXPECT_EQ(ReadFile(exe), "running build");
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(versionFile));
  EXPECT_THAT(logs(), Not(HasSubstr("Update applied successfully")));
}

TEST_F(UpdateApplyTest, MoveFileRenamesWithinOneFileSystem) {
  WriteFile(dir / "src", "payload");
  // The old contents are longer than "payload", so any leftover tail would show up if moveFile did
  // not fully replace the target.
  WriteFile(dir / "dst", "older contents that are longer");
  ASSERT_TRUE(moveFile(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "dst"), "payload");
  EXPECT_FALSE(fs::exists(dir / "src"));
}

TEST_F(UpdateApplyTest, MoveFileOfAMissingSourceFails) {
  // The error must name the missing source, and no target may be created.
  auto st = moveFile(dir / "absent", dir / "dst");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("absent"));
  EXPECT_FALSE(fs::exists(dir / "dst"));
}

// A private folder on another file system than `other`, or empty.
fs::path folderOnAnotherFileSystem(const fs::path& other) {
  // Matching st_dev values mean both paths are on one file system, so there would be nothing to
  // test across; a failing stat also yields an empty path.
  struct stat a{}, b{};
  if (::stat(other.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
  std::string pattern = "/dev/shm/varlo-move-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which is why the writable data() buffer is passed. On
  // success, `pattern` holds the created folder.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

TEST_F(UpdateApplyTest, MoveFileCopiesAcrossFileSystems) {
  const fs::path shm = folderOnAnotherFileSystem(dir.path());
  // Without a second file system the cross-device path cannot be reached, so the test is skipped
  // instead of failed.
  if (shm.empty()) GTEST_SKIP() << "no second file system (/dev/shm) next to " << dir.path();
  // The destructor removes the /dev/shm folder even when an ASSERT returns early. The error_code
  // overload keeps removal from throwing inside a destructor.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{shm};

  std::string payload;
  // The byte values vary and include zero: for example, i=0 gives 0 and i=1 gives 7. A copy that
  // dropped or stopped at a byte would therefore differ.
  for (int i = 0; i < 200000; ++i) payload += static_cast<char>(i * 7 + i / 256);  // several copy buffers
  // The move is tested in both directions, and each target first holds "stale" so the copy must
  // replace it.
  for (const auto& [from, to] : {std::pair{shm / "a", dir / "b"}, std::pair{dir / "c", shm / "d"}}) {
    WriteFile(from, payload);
    WriteFile(to, "stale");
    ASSERT_TRUE(moveFile(from, to)) << from << " -> " << to;
    EXPECT_EQ(ReadFile(to), payload);
    EXPECT_FALSE(fs::exists(from));
  }
  // An empty file crosses too.
  WriteFile(shm / "empty", "");
  // A zero-length file must arrive as an existing empty file, with its source removed.
  ASSERT_TRUE(moveFile(shm / "empty", dir / "empty"));
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
  EXPECT_FALSE(fs::exists(shm / "empty"));
}

}  // namespace
}  // namespace varlo::agent

namespace varlo::agent {
namespace {

TEST_F(UpdateApplyTest, MoveFileThatCannotCreateTheTargetKeepsTheSource) {
  WriteFile(dir / "src", "payload");
  // The target's folder is missing, so creating the target fails; the error mentions "create" and
  // the source stays intact.
  auto st = moveFile(dir / "src", dir / "no-such-folder" / "dst");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("create"));
  EXPECT_EQ(ReadFile(dir / "src"), "payload");
}

}  // namespace
}  // namespace varlo::agent
