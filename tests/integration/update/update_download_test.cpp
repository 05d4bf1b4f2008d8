// Downloading, verifying and staging against a real HTTPS server on loopback.
#include <sys/stat.h>

#include <functional>

#include "fixtures/update_server/silent_listener.hpp"
#include "update_fixture.hpp"

namespace varlo::agent::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Tests of DownloadUpdate and PerformUpdate: fetching the executable and its signature, verifying
// them, the self-test and the rename to the pending name.
class UpdateDownloadTest : public UpdateFixture {
 protected:
  // The state after a successful staging: the build sits at the pending name, the running
  // executable is untouched, and neither the download file nor the partial file is left behind.
  void expectStaged(const std::string& build, const std::string& version) {
    EXPECT_EQ(ReadFile(pending), build);
    EXPECT_EQ(fs::status(pending).permissions(), fs::perms(0750));  // those of the executable
    EXPECT_EQ(ReadFile(exe), "running build");
    EXPECT_FALSE(fs::exists(downloadFile));
    EXPECT_FALSE(fs::exists(bin / "agent.new.part"));
    // The version waits beside the staged build until it is applied.
    EXPECT_EQ(pendingVersion(), version);
    // Only applying records the version, so staging must not.
    EXPECT_NE(versionInFile(), version);
    EXPECT_THAT(logMessages(), ::testing::Contains("Update downloaded and staged, will apply on next restart"));
  }
};

// A stale file already sits at the pending name, so this also shows that staging replaces it. The
// second argument of buildBytes turns up as the version the build reports in its self-test
// ("test-build-1" here).
TEST_F(UpdateDownloadTest, SignedBuildIsStagedBesideTheExecutableWithItsVersion) {
  recordVersion("1.0");
  WriteFile(pending, "stale staged build");
  const auto build = buildBytes(300000, 1);
  publish("2.0", build);
  auto st = DownloadUpdate(server->base(), "2.0");
  ASSERT_TRUE(st) << st.error().message;
  expectStaged(build, "2.0");
  EXPECT_THAT(logMessages(), ::testing::Contains("Self-test of the new build passed; it reports version "
                                                 "test-build-1 and the server named version 2.0"));
  // The executable, then its signature.
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 1);
  // Each file is fetched exactly once: no retry and no second fetch.
  EXPECT_EQ(requestsFor("/varlo-digital.exe.sig"), 1);
}

// The test skips unless /dev/shm has a different st_dev from the executable's folder. Only then
// does the download cross file systems, where a plain rename cannot move it.
TEST_F(UpdateDownloadTest, DownloadInATemporaryFolderOnAnotherFileSystemIsCopiedIntoPlace) {
  struct stat a{}, b{};
  if (::stat(bin.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system (/dev/shm)";
  }
  std::string shm = "/dev/shm/varlo-update-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so `shm` then holds the created folder.
  ASSERT_NE(::mkdtemp(shm.data()), nullptr);
  // The folder is removed even when an ASSERT returns early. The error_code overload keeps the
  // destructor from throwing.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{shm};
  options.tempDir = shm;
  applyOptions();

  const auto build = buildBytes(200000, 2);
  publish("3.1", build);
  auto st = DownloadUpdate(server->base(), "3.1");
  ASSERT_TRUE(st) << st.error().message;
  expectStaged(build, "3.1");
  // The temporary download is removed from the other file system too, not only staged.
  EXPECT_FALSE(fs::exists(fs::path(shm) / kDownloadFileName));
}

// One way a published, signed "2.0" is made unfit, and the exact error that PerformUpdate must
// then return.
struct RefusedCase {
  const char* name;
  // Changes the published files or the options after a signed "2.0" went up.
  std::function<void(UpdateDownloadTest&)> spoil;
  std::string error;
  // Test names stay readable and the same from run to run.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateRefusedTest : public UpdateDownloadTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UpdateRefusedTest, BuildThatFailsVerificationIsNeverStaged) {
  recordVersion("1.0");
  WriteFile(pending, "earlier staged build");
  publish("2.0", buildBytes(50000, 3));
  // spoil runs after publish, so it acts on a signed release. applyOptions then makes its option
  // changes, such as the cleared key or the shorter self-test timeout, take effect.
  GetParam().spoil(*this);
  applyOptions();

  // PerformUpdate returns instead of ending the process: nothing to restart into.
  auto st = PerformUpdate(server->base(), "2.0");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, GetParam().error);
  // The build staged earlier survives a refusal, neither replaced nor deleted.
  EXPECT_EQ(ReadFile(pending), "earlier staged build");
  EXPECT_FALSE(fs::exists(downloadFile));
  EXPECT_FALSE(fs::exists(bin / "agent.new.part"));
  EXPECT_EQ(versionInFile(), "1.0");
  EXPECT_THAT(logs(), Not(HasSubstr("Update downloaded and staged")));
  EXPECT_THAT(logs(), Not(HasSubstr("Triggering service restart")));
}

// publish re-signs whatever it is given, so the last three cases carry valid signatures and fail
// only at the self-test. The oversized signature is rejected at download because it is over the
// 4096-byte limit. It never reaches the 64-byte length check that the truncated one fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefusedTest,
    ::testing::Values(
        RefusedCase{"Unsigned",
                    [](UpdateDownloadTest& t) { fs::remove(t.www / "varlo-digital.exe.sig"); },
                    "failed to download update signature: server returned status 404"},
        RefusedCase{"SignedWithAnotherKey",
                    [](UpdateDownloadTest& t) { varlo::testing::SignFile(t.www / "varlo-digital.exe", t.pki.otherSigningKey()); },
                    "failed to verify update: signature does not match agent_update.exe"},
        RefusedCase{"ChangedAfterSigning",
                    [](UpdateDownloadTest& t) { t.server->SetFile("varlo-digital.exe", buildBytes(50000, 4)); },
                    "failed to verify update: signature does not match agent_update.exe"},
        RefusedCase{"TruncatedSignature",
                    [](UpdateDownloadTest& t) {
                      // This keeps the first 63 of the 64 bytes of a valid signature.
                      t.server->SetFile("varlo-digital.exe.sig", ReadFile(t.www / "varlo-digital.exe.sig").substr(0, 63));
                    },
                    "failed to verify update: signature has 63 bytes, expected 64"},
        RefusedCase{"OversizedSignature",
                    [](UpdateDownloadTest& t) { t.server->SetFile("varlo-digital.exe.sig", std::string(5000, 'x')); },
                    "failed to download update signature: response is larger than 4096 bytes"},
        RefusedCase{"NoTrustedKey",
                    [](UpdateDownloadTest& t) { t.options.signature.publicKeyFile.clear(); },
                    "failed to verify update: no update signing key is configured"},
        // Signed and sound, but it cannot start.
        RefusedCase{"ExitsAtStart",
                    [](UpdateDownloadTest& t) { t.publish("2.0", "#!/bin/sh\necho cannot start\nexit 3\n"); },
                    "new build refused: self-test failed with exit code 3: cannot start"},
        RefusedCase{"NeverEnds",
                    [](UpdateDownloadTest& t) {
                      // exec replaces the shell with sleep, so the self-test process itself runs
                      // for 120 s, well past the 1 s timeout. Its output so far ("waiting") ends
                      // up in the message.
                      t.publish("2.0", "#!/bin/sh\necho waiting\nexec sleep 120\n");
                      t.options.selfTestTimeout = 1s;
                    },
                    "new build refused: self-test did not end within 1 s: waiting"},
        RefusedCase{"PrintsNothing",
                    [](UpdateDownloadTest& t) { t.publish("2.0", "#!/bin/sh\nexit 0\n"); },
                    "new build refused: self-test printed no version"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signature is requested 0 times, so a failed executable response ends the download before the
// signature is asked for.
TEST_F(UpdateDownloadTest, FailedResponsesLeaveNothingBehind) {
  recordVersion("1.0");
  publish("2.0", buildBytes(1000, 5));
  const struct {
    std::string rules;
    std::string error;
  } cases[] = {
      {R"({"/varlo-digital.exe": {"status": 404}})", "server returned status 404"},
      {R"({"/varlo-digital.exe": {"status": 503}})", "server returned status 503"},
  };
  for (const auto& c : cases) {
    server->SetRules(c.rules);
    auto st = DownloadUpdate(server->base(), "2.0");
    ASSERT_FALSE(st) << c.rules;
    EXPECT_EQ(st.error().message, c.error);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_FALSE(fs::exists(downloadFile));
  }
  EXPECT_EQ(requestsFor("/varlo-digital.exe.sig"), 0);
  EXPECT_EQ(versionInFile(), "1.0");
}

TEST_F(UpdateDownloadTest, UnreachableServerIsADownloadFailure) {
  int port = 0;
  {
    // The port is taken from a listener that is closed when the block ends, so connecting to it
    // fails.
    varlo::testing::SilentListener listener;  // a port that is closed again at once
    port = listener.port();
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  auto st = DownloadUpdate(base, "2.0");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, StartsWith("failed to download update: GET " + base + "/varlo-digital.exe: "));
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(downloadFile));
}

// The body stops after part of it has arrived. The stall timeout then abandons it, and the partial
// download is deleted.
TEST_F(UpdateDownloadTest, BodyThatStopsArrivingIsAbandonedAndRemoved) {
  recordVersion("1.0");
  publish("2.0", buildBytes(100000, 6));
  server->SetRules(R"({"/varlo-digital.exe": {"stall_after": 1000}})");
  options.stallTimeout = 1s;
  applyOptions();
  auto st = DownloadUpdate(server->base(), "2.0");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, StartsWith("failed to save update: GET "));
  EXPECT_THAT(st.error().message, HasSubstr(": no data received for 1000 ms"));
  EXPECT_FALSE(fs::exists(downloadFile));
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(versionInFile(), "1.0");
}

TEST_F(UpdateDownloadTest, OneDownloadAtATime) {
  const auto build = buildBytes(100000, 7);
  publish("2.0", build);
  // The hold keeps the executable's response going until a file named "release" is published.
  server->SetRules(R"({"/varlo-digital.exe": {"hold": "release"}})");

  auto first = std::async(std::launch::async, [&] { return DownloadUpdate(server->base(), "2.0"); });
  // The first download is under way once the server has its request.
  ASSERT_TRUE(server->Sync("request GET /varlo-digital.exe "));
  auto second = DownloadUpdate(server->base(), "2.0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "another update download is in progress");

  // Publishing "release" lets the held response finish. wait_for bounds the wait at 60 s.
  server->SetFile("release", "");
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  auto st = first.get();
  ASSERT_TRUE(st) << st.error().message;
  expectStaged(build, "2.0");
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 1);  // the refused one never asked

  // Once the first has ended, the next one runs.
  server->SetRules("{}");
  EXPECT_TRUE(DownloadUpdate(server->base(), "2.0"));
}

TEST_F(UpdateDownloadTest, BuildThatCannotTakeThePendingNameIsNotStagedNorRecorded) {
  recordVersion("1.0");
  // A non-empty folder at the pending name makes the final rename fail. The checks below show that
  // the partial file and the download file are cleaned up and the folder is left as it was.
  fs::create_directories(pending / "occupied");  // a folder that cannot be replaced
  publish("2.0", buildBytes(1000, 10));
  auto st = DownloadUpdate(server->base(), "2.0");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, StartsWith("failed to stage update: rename "));
  EXPECT_TRUE(fs::is_directory(pending / "occupied"));
  EXPECT_FALSE(fs::exists(bin / "agent.new.part"));
  EXPECT_FALSE(fs::exists(downloadFile));
  EXPECT_EQ(versionInFile(), "1.0");
  EXPECT_THAT(logs(), Not(HasSubstr("Update downloaded and staged")));
}

TEST_F(UpdateDownloadTest, StorageThatCannotBeWrittenMeansNoDownload) {
  recordVersion("1.0");
  // The check comes before any download: no request for the executable reaches the server.
  if (!makeStorageUnwritable()) GTEST_SKIP() << "the immutable attribute cannot be set here";
  publish("2.0", buildBytes(1000, 8));
  auto st = PerformUpdate(server->base(), "2.0");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, StartsWith("storage cannot be written, update not downloaded: "));
  EXPECT_EQ(requestsFor("/varlo-digital.exe"), 0);
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(versionInFile(), "1.0");
}

}  // namespace
}  // namespace varlo::agent::testing
