/*
 * Exercises the shared storage record against a temporary folder: each test seeds the "data" file,
 * calls InitStorage with one fixed cipher, then observes results through StorageSnapshot,
 * ReadStorage, WithStorage, ChangeStorage and the "data" and "logs" files. The tests pin the exact
 * JSON written back, show that wrong types and unreadable files leave the loaded record in place,
 * and check how passwords pass through the cipher and when a read goes back to the file rather
 * than the record. Crash safety is checked by forked writers that are capped in file size or
 * killed mid-write, whose leftovers are then reloaded from disk. InitStorage must run before the
 * other calls, and the tests rely on a second InitStorage replacing the record with what the file
 * holds.
 */
#include "config/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "config/deployment.hpp"
#include "config/log.hpp"
#include "support/temp_dir.hpp"

namespace varlo::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using varlo::testing::ReadFile;
using varlo::testing::TempDir;
using varlo::testing::WriteFile;

// Built once and used for both seeding and loading, so texts made by enc() decode with the cipher
// InitStorage receives; the dereference assumes CreateCipher succeeds for this passphrase and
// salt.
const crypto::Cipher& testCipher() {
  static const crypto::Cipher c = *crypto::CreateCipher("storage-test-pp", *DecodeHex("0102030405060708090a0b0c0d0e"));
  return c;
}

// Stored form of a password; Encode gives the same text for the same input, so expected file text
// can embed enc(...) directly.
std::string enc(const std::string& plain) { return *testCipher().Encode(plain); }

class StorageTest : public ::testing::Test {
 protected:
  // An empty text writes no file, which is how tests start with a missing or already placed data
  // file; InitStorage still has to succeed.
  void start(const std::string& fileText) {
    if (!fileText.empty()) WriteFile(dir / "data", fileText);
    ASSERT_TRUE(InitStorage(dir.path(), testCipher()));
  }
  std::string data() const { return ReadFile(dir / "data"); }
  std::string logs() const { return ReadFile(dir / "logs"); }
  // Flush runs inside WithStorage, which hands out the shared record, and its status is carried
  // out of the callback.
  Status flush() {
    Status st = Ok();
    WithStorage([&](StorageData& s) { st = s.Flush(); });
    return st;
  }

  // A fresh folder per test, holding "data", "logs" and any temporary or set-aside files.
  TempDir dir;
};

// The seed uses keys in other letter case, unknown keys ("extra", "x", "unknown") and characters
// <, > and & that the writer escapes.
TEST_F(StorageTest, WritesTheExactLayout) {
  // Keys in other letter case and order, unknown keys, and texts that need escapes.
  start(R"({"Version":"2.5","IDENTIFIERS":[{"UID":"u-1","party_id":"p<1>","company_ico":"123"}],
    "access":{"compute_payslips":true,"companies":[{"ico":"99","employess":false,"x":1}],"extra":5},
    "instances":[{"party_id":"Firma & syn","Type":"pohoda_sk","mssql_port":1433,"mssql_pwd":")" +
        enc("sql<pwd>") + R"(","pohoda_pwd":")" + enc("") + R"(","Action":"save","unknown":[1,2]}]})");

  const std::string expected = R"({
  "instances": [
    {
      "type": "pohoda_sk",
      "status": "stopped",
      "party_id": "Firma \u0026 syn",
      "mssql_host": "",
      "mssql_port": 1433,
      "mssql_user": "",
      "mssql_pwd": ")" + enc("sql<pwd>") + R"(",
      "mssql_prefix": "",
      "pohoda_docs": "",
      "pohoda_exe": "",
      "pohoda_user": "",
      "pohoda_pwd": ")" + enc("") + R"(",
      "Action": "save"
    }
  ],
  "identifiers": [
    {
      "party_id": "p\u003c1\u003e",
      "company_ico": "123",
      "uid": "u-1"
    }
  ],
  "access": {
    "compute_payslips": true,
    "companies": [
      {
        "ico": "99",
        "employess": false
      }
    ]
  },
  "version": "2.5"
})";
  // In memory the passwords are plain, including the empty one, while the file keeps their
  // enciphered form.
  auto snapshot = StorageSnapshot();
  ASSERT_EQ(snapshot.Instances.size(), 1u);
  EXPECT_EQ(snapshot.Instances[0].MssqlPwd, "sql<pwd>");
  EXPECT_EQ(snapshot.Instances[0].PohodaPwd, "");
  ASSERT_TRUE(flush());
  EXPECT_EQ(data(), expected);
  // Only the rwx bits are compared, and they must be exactly 0644 after the write.
  EXPECT_EQ(std::filesystem::status(dir / "data").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

// With neither array present, two warnings are logged and both arrays are reset to empty.
TEST_F(StorageTest, EmptyObjectWarnsTwiceAndWritesDefaults) {
  start("{}");
  EXPECT_THAT(logs(), HasSubstr("Warning: Storage.instances is not an array, resetting to empty array\n"));
  EXPECT_THAT(logs(), HasSubstr("Warning: Storage.identifiers is not an array, resetting to empty array\n"));
  ASSERT_TRUE(flush());
  // Absent access and version are written as null, not left out.
  EXPECT_EQ(data(), "{\n  \"instances\": [],\n  \"identifiers\": [],\n  \"access\": null,\n  \"version\": null\n}");
}

// The only access key here is unknown and dropped; compute_payslips is then omitted while
// companies is written as null.
TEST_F(StorageTest, AccessRecordWithoutFlagsOrCompanies) {
  start(R"({"instances":[],"identifiers":[],"access":{"compute_monitoring":false}})");
  ASSERT_TRUE(flush());
  EXPECT_THAT(data(), HasSubstr("\"access\": {\n    \"companies\": null\n  },"));
}

// Loading a missing file is not an error, and loading alone never creates the file.
TEST_F(StorageTest, MissingFileGivesEmptyStoreAndCreatesNothing) {
  start("");
  EXPECT_TRUE(StorageSnapshot().Instances.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

// The record loaded here, with a deciphered password, must outlive every failed Reload below.
TEST_F(StorageTest, WrongTypeFailsTheWholeReadAndKeepsTheRecord) {
  start(R"({"instances":[{"party_id":"a","status":"running","mssql_pwd":")" + enc("x") + R"(","pohoda_pwd":")" +
        enc("y") + R"("}],"identifiers":[]})");
  // Each text is bad in one way: a quoted port, a fractional port, an object in place of the
  // array, a numeric version, and JSON cut short.
  const std::vector<std::string> bad = {
      R"({"instances":[{"party_id":"b","mssql_port":"1433"}]})",
      R"({"instances":[{"party_id":"b","mssql_port":14.5}]})",
      R"({"instances":{"party_id":"b"}})",
      R"({"version":5})",
      R"({"instances":[],"identifiers":[] )",
  };
  for (const auto& text : bad) {
    WriteFile(dir / "data", text);
    Status st = Ok();
    WithStorage([&](StorageData& s) { st = s.Reload(); });
    // The streamed text names the failing case in the report.
    EXPECT_FALSE(st) << text;
    auto snapshot = StorageSnapshot();
    ASSERT_EQ(snapshot.Instances.size(), 1u) << text;
    EXPECT_EQ(snapshot.Instances[0].PartyID, "a");
    EXPECT_EQ(snapshot.Instances[0].MssqlPwd, "x");
  }
  // The log says it resets, but the snapshots above show the earlier record still in place.
  EXPECT_THAT(logs(), HasSubstr("Error parsing storage file, resetting to defaults: "));
}

// The second instance's password is enciphered under another passphrase, so this cipher cannot
// recover "their password".
TEST_F(StorageTest, UndecipherablePasswordsAreKeptAndWrittenBackUnchanged) {
  const std::string foreign = *crypto::CreateCipher("other-passphras", *DecodeHex("0102030405060708090a0b0c0d0e"))
                                   ->Encode("their password");
  start(R"({"instances":[
    {"party_id":"bad-sql","mssql_pwd":"not base64!","pohoda_pwd":")" + enc("fine") + R"("},
    {"party_id":"bad-pohoda","mssql_pwd":")" + enc("ok") + R"(","pohoda_pwd":")" + foreign + R"("},
    {"party_id":"empty","mssql_pwd":"","pohoda_pwd":""}],"identifiers":[]})");

  // "not base64!" fails at byte 3, the space.
  EXPECT_THAT(logs(), HasSubstr("Error decrypting MSSQL password: illegal base64 data at input byte 3\n"));
  // This line comes from the third instance, whose stored password is empty.
  EXPECT_THAT(logs(), HasSubstr("Error decrypting MSSQL password: plaintext is empty\n"));
  auto s = StorageSnapshot();
  ASSERT_EQ(s.Instances.size(), 3u);
  EXPECT_EQ(s.Instances[0].MssqlPwd, "not base64!");
  EXPECT_EQ(s.Instances[0].PohodaPwd, enc("fine"));  // not deciphered after the first failure
  EXPECT_EQ(s.Instances[1].MssqlPwd, "ok");
  // Decoding under the wrong passphrase may fail or give other text; either way the original must
  // not come out.
  EXPECT_NE(s.Instances[1].PohodaPwd, "their password");
  // Only when the foreign text was kept as stored is a decode failure logged for it.
  if (s.Instances[1].PohodaPwd == foreign) {
    EXPECT_THAT(logs(), HasSubstr("Error decrypting Pohoda password:"));
  }

  ASSERT_TRUE(flush());
  const auto text = data();
  // A password that failed to decode is written back exactly as stored.
  EXPECT_THAT(text, HasSubstr("\"mssql_pwd\": \"not base64!\""));
  EXPECT_THAT(text, HasSubstr("\"pohoda_pwd\": \"" + enc("fine") + "\""));
  // The kept text is not enciphered as if it were a plain password.
  EXPECT_THAT(text, Not(HasSubstr(enc("not base64!"))));
  // The empty stored passwords stay empty rather than becoming a cipher of "".
  EXPECT_THAT(text, HasSubstr("\"mssql_pwd\": \"\""));

  // A password the user sets afterwards is enciphered as usual.
  ASSERT_TRUE(ChangeStorage([](StorageData& d) {
    d.Instances[0].MssqlPwd = "new secret";
    return Ok();
  }));
  // ChangeStorage writes the file itself, so no flush() is needed before reading it.
  EXPECT_THAT(data(), HasSubstr("\"mssql_pwd\": \"" + enc("new secret") + "\""));
}

// The second instance has no password fields at all and still loads.
TEST_F(StorageTest, InstanceWithoutStatusIsStopped) {
  start(R"({"instances":[{"party_id":"a","mssql_pwd":")" + enc("") + R"(","pohoda_pwd":")" + enc("") +
        R"("},{"party_id":"b","status":"running"}]})");
  auto s = StorageSnapshot();
  ASSERT_EQ(s.Instances.size(), 2u);
  EXPECT_EQ(s.Instances[0].Status, "stopped");
  EXPECT_EQ(s.Instances[1].Status, "running");
}

// Eight threads each make 15 changes; a change lost between a read and a write would show as fewer
// than 120 identifiers.
TEST_F(StorageTest, ConcurrentChangesAllSurvive) {
  start("");
  constexpr int kThreads = 8, kChanges = 15;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kChanges; ++i) {
        // An ASSERT inside this thread leaves only the thread's lambda, not the test.
        ASSERT_TRUE(ChangeStorage([&](StorageData& d) {
          d.Identifiers.push_back({"p" + std::to_string(t), std::to_string(i), "uid"});
          return Ok();
        }));
      }
    });
  }
  // Clearing the vector joins every jthread before the file is loaded again.
  threads.clear();
  // What the file holds, read back by a fresh load.
  ASSERT_TRUE(InitStorage(dir.path(), testCipher()));
  // 8 × 15 = 120 identifiers must be in the file.
  EXPECT_EQ(StorageSnapshot().Identifiers.size(), static_cast<std::size_t>(kThreads * kChanges));
}

// ReadStorage answers from the record while the file keeps the stamp it had
// when the record was loaded from it, and reads the file again otherwise; a
// file written moments ago is read every time (its time may not change with
// the next write).
TEST_F(StorageTest, ReadsSeeTheFileAsItStands) {
  // Every text made here has the same size when the party names have the same length, so only the
  // file time can tell two apart.
  const auto file = [](const std::string& party) {
    return R"({"instances":[{"party_id":")" + party + R"(","status":"running"}],"identifiers":[]})";
  };
  // Reads through ReadStorage, giving "" when there is no instance.
  const auto party = [] {
    std::string seen;
    ReadStorage([&](const StorageData& d) { seen = d.Instances.empty() ? "" : d.Instances[0].PartyID; });
    return seen;
  };
  // Times an hour back count as old, so the stamp comparison decides whether the file is read.
  const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Writes the file as if written `seconds` after an hour ago.
  const auto put = [&](const std::string& text, int seconds) {
    WriteFile(dir / "data", text);
    std::filesystem::last_write_time(dir / "data", hourAgo + std::chrono::seconds(seconds));
  };
  put(file("aa"), 0);
  start("");
  EXPECT_EQ(party(), "aa");
  // The second read is answered from the record, as the stamp has not moved.
  EXPECT_EQ(party(), "aa");

  // Rewritten by someone else (same size): read again.
  put(file("bb"), 1);
  // Same size as the "aa" file but a later time, so it is read again.
  EXPECT_EQ(party(), "bb");

  // Same size and the same old modification time: taken as unchanged.
  put(file("cc"), 1);
  // Same size and same time as the stamp kept from "bb", so "cc" is not seen yet.
  EXPECT_EQ(party(), "bb");
  put(file("cc"), 2);
  EXPECT_EQ(party(), "cc");

  // A change through the storage, and a record touched without a write.
  ASSERT_TRUE(ChangeStorage([](StorageData& d) {
    d.Instances[0].PartyID = "dd";
    return Ok();
  }));
  // The file ChangeStorage just wrote is recent, so reads keep going back to it.
  EXPECT_EQ(party(), "dd");
  WithStorage([](StorageData& d) { d.Instances[0].PartyID = "not written"; });
  // The recent file is read again, which replaces the unwritten edit with "dd".
  EXPECT_EQ(party(), "dd");

  // Written moments ago: two writes with the same time and size both seen.
  WriteFile(dir / "data", file("ee"));
  const auto recent = std::filesystem::last_write_time(dir / "data");
  // A file written moments ago is read whatever its stamp.
  EXPECT_EQ(party(), "ee");
  WriteFile(dir / "data", file("ff"));
  std::filesystem::last_write_time(dir / "data", recent);
  // Same size and the same restored time, yet still read because the time is recent.
  EXPECT_EQ(party(), "ff");

  // A file that turns bad keeps the record, and is read again once mended.
  put("{", 3);
  // A bad file gives no error to the reader; the record keeps "ff".
  EXPECT_EQ(party(), "ff");
  put(file("gg"), 3);
  // Same time as the bad file but another size, so it is read.
  EXPECT_EQ(party(), "gg");
  std::filesystem::remove(dir / "data");
  // With the file gone, the record answers.
  EXPECT_EQ(party(), "gg");
  put(file("hh"), 4);
  EXPECT_EQ(party(), "hh");
}

// The child caps its own file size, so the parent's limits and record stay untouched.
TEST_F(StorageTest, FailedWriteLeavesThePreviousFileIntact) {
  start("");
  ASSERT_TRUE(ChangeStorage([](StorageData& d) {
    d.Version = "1.0";
    return Ok();
  }));
  const std::string before = data();

  // In a child process, cap the file size below the new contents so that the
  // write fails halfway.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ turns the over-limit write into an error return instead of ending the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits both equal the current file size, so any larger file fails partway.
    rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    Status st = Ok();
    WithStorage([&](StorageData& d) {
      // Fifty identifiers make the new text larger than the cap.
      d.Identifiers.assign(50, TIdentifier{"party", "12345678", "a-long-uid-value"});
      st = d.Flush();
    });
    // _exit ends the forked copy without running exit handlers or static destructors; code 3 means
    // the write failed.
    _exit(st ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the capped write should fail";
  // Unchanged contents and no leftover ".tmp" name together show the failed write neither touched
  // "data" nor left its temporary file.
  EXPECT_EQ(data(), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp"))) << "temporary file left behind";
  }
}

// The files of the folder whose names start with `prefix`.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
  }
  return out;
}

// Each case fails to load; InitStorage still succeeds with an empty record, and only the first
// change moves the file aside.
TEST_F(StorageTest, FileThatFailsToLoadIsKeptAsideBeforeTheFirstChange) {
  const std::string good = R"({"instances":[{"party_id":"kept","status":"running","mssql_pwd":")" + enc("x") +
                           R"(","pohoda_pwd":")" + enc("y") + R"("}],"identifiers":[]})";
  struct Case {
    const char* name;
    std::string text;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"quoted port", R"({"instances":[{"party_id":"a","mssql_port":"1433"}],"identifiers":[]})",
       "cannot unmarshal string into field"},
      {"invalid UTF-8", "{\"instances\":[{\"party_id\":\"Fakt\xfara s.r.o.\"}],\"identifiers\":[]}", "UTF-8"},
      {"truncated", good.substr(0, good.size() / 2), "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes "data" and files set aside by the previous case, so the counts below start at zero.
    for (const auto& f : filesStartingWith(dir.path(), "data")) std::filesystem::remove(f);
    std::filesystem::remove(dir / "logs");
    start(c.text);
    EXPECT_TRUE(StorageSnapshot().Instances.empty());
    // The suffix after "data.unreadable-" is not checked, only that one such file appears.
    EXPECT_TRUE(filesStartingWith(dir.path(), "data.unreadable-").empty()) << "loading never moves the file";

    ASSERT_TRUE(ChangeStorage([](StorageData& d) {
      d.Identifiers.push_back({"p", "1", "u"});
      return Ok();
    }));
    // Exactly one file is set aside, holding the original bytes, and its path appears in the log.
    const auto aside = filesStartingWith(dir.path(), "data.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), c.text) << "the original bytes survive";
    EXPECT_THAT(logs(), HasSubstr("Storage file could not be read ("));
    EXPECT_THAT(logs(), HasSubstr(c.cause));
    EXPECT_THAT(logs(), HasSubstr("kept it as " + aside[0].string() + " and writing a new one\n"));
    EXPECT_THAT(data(), HasSubstr("\"uid\": \"u\"")) << "the change itself proceeds";

    // The new file loads; later changes write over it as usual.
    ASSERT_TRUE(ChangeStorage([](StorageData& d) {
      d.Version = "2";
      return Ok();
    }));
    // The second change finds a good file, so nothing more is set aside.
    EXPECT_EQ(filesStartingWith(dir.path(), "data.unreadable-").size(), 1u);
    EXPECT_THAT(data(), HasSubstr("\"version\": \"2\""));
  }
}

// The file goes bad after a good load; the next change must keep the loaded record, not an empty
// one.
TEST_F(StorageTest, FileThatTurnsBadKeepsTheRecordLoadedBeforeAndIsKeptAside) {
  start(R"({"instances":[{"party_id":"kept","status":"running","mssql_pwd":")" + enc("x") + R"(","pohoda_pwd":")" +
        enc("y") + R"("}],"identifiers":[]})");
  const std::string edited = R"({"instances":[{"party_id":"kept","mssql_port":"1433"}]})";
  // A quoted port makes this text fail to load.
  WriteFile(dir / "data", edited);
  ASSERT_TRUE(ChangeStorage([](StorageData& d) {
    d.Version = "3";
    return Ok();
  }));
  const auto aside = filesStartingWith(dir.path(), "data.unreadable-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), edited);
  // Reloading what the change wrote shows the record survived with its password deciphered.
  ASSERT_TRUE(InitStorage(dir.path(), testCipher()));
  const auto s = StorageSnapshot();
  ASSERT_EQ(s.Instances.size(), 1u);
  EXPECT_EQ(s.Instances[0].PartyID, "kept");
  EXPECT_EQ(s.Instances[0].MssqlPwd, "x");
}

// Only files named "data.tmp-" and old enough are removed at InitStorage; a recent one and another
// prefix are left.
TEST_F(StorageTest, TemporaryFilesOfUnfinishedWritesAreRemovedOnceStale) {
  WriteFile(dir / "data.tmp-4242-17", "a write killed long ago");
  WriteFile(dir / "data.tmp-4243-18", "a write in progress");
  WriteFile(dir / "other.tmp-1-1", "not ours");
  // Two hours back counts as stale; the file written just now does not.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  std::filesystem::last_write_time(dir / "data.tmp-4242-17", old);
  std::filesystem::last_write_time(dir / "other.tmp-1-1", old);
  start("");
  EXPECT_FALSE(std::filesystem::exists(dir / "data.tmp-4242-17"));
  EXPECT_TRUE(std::filesystem::exists(dir / "data.tmp-4243-18"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other.tmp-1-1"));
}

// The storage is loaded fresh after each kill, so a torn write would fail to parse or show
// mismatched counts.
TEST_F(StorageTest, WriterKilledAtRandomMomentsLeavesTheOldOrTheNewRecord) {
  // Record n holds version n and n % 9 + 1 identifiers named after n, so that
  // a mixed or partial file cannot pass for a whole one.
  auto change = [](int n) {
    return ChangeStorage([n](StorageData& d) {
      d.Version = std::to_string(n);
      // For n = 10 this holds 2 identifiers, each with uid "uid-10".
      d.Identifiers.assign(static_cast<std::size_t>(n % 9 + 1),
                           TIdentifier{"party-" + std::to_string(n), std::string(200, 'i'), "uid-" + std::to_string(n)});
      return Ok();
    });
  };
  start("");
  ASSERT_TRUE(change(0));  // the parent has written once before any child
  // A random seed varies the kill moments between runs.
  std::mt19937 rng(std::random_device{}());
  int last = 0;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      // The child keeps writing until killed, starting one past the last version seen.
      for (int n = last + 1;; ++n) {
        if (!change(n)) _exit(3);
        if (n == last + 1) {
          // One byte tells the parent that version last + 1 is fully on disk.
          [[maybe_unused]] auto w = write(ready[1], "x", 1);
        }
      }
    }
    close(ready[1]);
    char byte;
    // If the child exits first, its write end closes and read returns 0, so wrote is false.
    const bool wrote = read(ready[0], &byte, 1) == 1;  // after its first change
    close(ready[0]);
    // Sleeps 0 to 2999 microseconds so the kill lands at varying points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(wrote) << "round " << round << ": the writer failed before its first change, status " << status;
    // The child never ends its loop by itself except through _exit(3), so a clean exit means a
    // failed change.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended by itself, status " << status;

    StorageData loaded;
    // Parses what the killed child left in "data" into a separate record; on failure the file text
    // is printed.
    ASSERT_TRUE(loadStorage(loaded)) << "round " << round << ":\n" << data();
    ASSERT_TRUE(loaded.Version.has_value());
    const int n = std::stoi(*loaded.Version);
    // The child finished version last + 1 before signalling, so the file must hold at least that.
    EXPECT_GT(n, last) << "round " << round;
    // A count that does not fit the version would mean parts of two records were mixed.
    ASSERT_EQ(loaded.Identifiers.size(), static_cast<std::size_t>(n % 9 + 1)) << "round " << round;
    for (const auto& id : loaded.Identifiers) EXPECT_EQ(id.UID, "uid-" + std::to_string(n)) << "round " << round;
    last = n;
  }
  // No file was set aside, so every load during the changes found a good file.
  EXPECT_TRUE(filesStartingWith(dir.path(), "data.unreadable-").empty());
}

}  // namespace
}  // namespace varlo::config
