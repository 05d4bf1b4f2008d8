// The console's model layer against a real storage file, and the companies
// of an instance against the TDS test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "console/company_uids.hpp"
#include "console/instances.hpp"
#include "sql_server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/pohoda_statements.hpp"

namespace varlo::console {
namespace {

using config::TInstance;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using varlo::testing::ReadFile;
using varlo::testing::TempDir;

// Built once on first use and shared by every test here. Both dereferences unwrap the results of
// CreateCipher and DecodeHex unchecked, so both must succeed before any test can run.
const crypto::Cipher& testCipher() {
  static const crypto::Cipher c =
      *crypto::CreateCipher("console-test-pp", *config::DecodeHex("0a0b0c0d0e0f10111213141516ff"));
  return c;
}

// Builds a pohoda_sk record on fixed connection fields, with the Pohoda password derived from the
// SQL one. pwd "stored" gives MssqlPwd "stored" and PohodaPwd "stored-app"; an empty pwd leaves
// both empty.
TInstance instance(const std::string& partyID, const std::string& status = "", const std::string& pwd = "") {
  TInstance i;
  i.Type = "pohoda_sk";
  i.Status = status;
  i.PartyID = partyID;
  i.MssqlHost = "db.local";
  i.MssqlPort = 1433;
  i.MssqlUser = "sa";
  i.MssqlPwd = pwd;
  i.PohodaPwd = pwd.empty() ? "" : pwd + "-app";
  return i;
}

// Each test gets its own TempDir, and SetUp points the storage at it with the test cipher before
// the body runs, so no test sees another's instances. A failed init stops the test there.
class ConsoleModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(config::InitStorage(dir.path(), testCipher())); }

  // Replaces the whole instance list in one ChangeStorage call. Returning Ok lets the change be
  // written, so the file holds exactly these records in this order.
  void store(std::vector<TInstance> instances) {
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) -> Status {
      s.Instances = std::move(instances);
      return Ok();
    }));
  }
  // The instances as a fresh process would read them from the file.
  std::vector<TInstance> fromFile() {
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. A
    // failed load is reported, and the test goes on with whatever loadStorage left in data.
    config::StorageData data;
    EXPECT_TRUE(config::loadStorage(data));
    return data.Instances;
  }
  // Renders each stored record as "PartyID=Status" in file order, so two records with the same
  // PartyID stay apart by position, e.g. "b=running", "b=stopped".
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& i : fromFile()) out.push_back(i.PartyID + "=" + i.Status);
    return out;
  }

  // Each test's storage file is dir / "data". Tests read it byte for byte to show that a failing
  // operation wrote nothing.
  TempDir dir;
};

// Two records share PartyID "b". Enable turns only the first from "" to running. After disabling
// "c" and "b", that first "b" is stopped again and the second, already stopped, is untouched, so a
// lookup by PartyID stops at its first match.
TEST_F(ConsoleModel, EnableAndDisableChangeOnlyTheFirstMatch) {
  store({instance("a", "stopped"), instance("b", ""), instance("b", "stopped"), instance("c", "running")});
  ASSERT_TRUE(enableInstance("b"));
  EXPECT_THAT(statuses(), ElementsAre("a=stopped", "b=running", "b=stopped", "c=running"));
  ASSERT_TRUE(disableInstance("c"));
  ASSERT_TRUE(disableInstance("b"));
  EXPECT_THAT(statuses(), ElementsAre("a=stopped", "b=stopped", "b=stopped", "c=stopped"));
}

TEST_F(ConsoleModel, UnknownPartyIdIsReportedAndNothingChanges) {
  store({instance("a", "stopped")});
  // A snapshot of the raw bytes; comparing it after all three failing calls shows that a lookup
  // miss writes nothing.
  const std::string before = ReadFile(dir / "data");
  struct Case {
    const char* name;
    // A plain function pointer, so update is wrapped below in a lambda without captures, which
    // converts to one. That lambda binds the missing ID into a record for updateInstance.
    Status (*op)(const std::string&);
  };
  for (const Case& c : {Case{"enable", enableInstance}, Case{"disable", disableInstance},
                        Case{"update", [](const std::string& id) { return updateInstance(id, instance(id)); }}}) {
    // "gone<1>" is not stored. The expected message carries the ID as given, with its angle
    // brackets unescaped at this layer.
    auto st = c.op("gone<1>");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, "instance not found: gone<1>") << c.name;
  }
  EXPECT_EQ(ReadFile(dir / "data"), before);
}

// createInstance appends, so "c" lands at index 2. updateInstance keeps "a" at index 0 and takes
// the submitted host and password in full.
TEST_F(ConsoleModel, CreateAppendsAndUpdateReplacesInPlace) {
  store({instance("a", "running", "one"), instance("b", "running")});
  ASSERT_TRUE(createInstance(instance("c", "", "three")));
  TInstance changed = instance("a", "", "new");
  changed.MssqlHost = "other";
  ASSERT_TRUE(updateInstance("a", changed));
  auto stored = fromFile();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].PartyID, "a");
  EXPECT_EQ(stored[0].MssqlHost, "other");
  EXPECT_EQ(stored[0].MssqlPwd, "new");
  EXPECT_EQ(stored[2].PartyID, "c");
  EXPECT_EQ(stored[2].MssqlPwd, "three");
  // "three" is readable through fromFile but absent from the raw bytes, so passwords are
  // enciphered in the file.
  EXPECT_THAT(ReadFile(dir / "data"), ::testing::Not(HasSubstr("three")));  // enciphered in the file
}

// effectiveInstance fills each empty password from the stored record of the same PartyID, one
// field at a time. In "one typed" the typed SQL password stays and "stored-app" is taken. An
// unknown or empty PartyID has no stored record, so the empty fields stay empty.
TEST_F(ConsoleModel, EmptyPasswordsTakeTheStoredOnes) {
  store({instance("a", "running", "stored")});
  struct Case {
    const char* name;
    std::string partyID, mssqlPwd, pohodaPwd;
    std::string wantMssql, wantPohoda;
  };
  const Case cases[] = {
      {"both empty", "a", "", "", "stored", "stored-app"},
      {"one typed", "a", "typed", "", "typed", "stored-app"},
      {"both typed", "a", "x", "y", "x", "y"},
      {"unknown party", "zz", "", "", "", ""},
      {"new instance", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // instance(c.partyID) without pwd starts both passwords empty, so only the case's fields
    // decide what counts as typed.
    TInstance submitted = instance(c.partyID);
    submitted.MssqlPwd = c.mssqlPwd;
    submitted.PohodaPwd = c.pohodaPwd;
    const TInstance effective = effectiveInstance(submitted).record;
    EXPECT_EQ(effective.MssqlPwd, c.wantMssql) << c.name;
    EXPECT_EQ(effective.PohodaPwd, c.wantPohoda) << c.name;
  }
}

// With an empty PartyID, saveInstance draws a new one. The pattern requires a version-4 UUID: 4
// starts the third group, and 8, 9, a or b starts the fourth. Three saves must give three
// different IDs, each appended after "a".
TEST_F(ConsoleModel, SavingANewInstanceDrawsAVersion4PartyId) {
  store({instance("a", "running")});
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int n = 0; n < 3; ++n) {
    TInstance saved;
    ASSERT_TRUE(saveInstance(instance(""), &saved));
    EXPECT_TRUE(std::regex_match(saved.PartyID, uuid)) << saved.PartyID;
    seen.insert(saved.PartyID);
  }
  EXPECT_EQ(seen.size(), 3u);
  auto stored = fromFile();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].PartyID, "a");
  EXPECT_TRUE(seen.contains(stored[3].PartyID));
  EXPECT_EQ(stored[3].Status, "stopped");  // the form carries no status
}

// Every case restores the same three records and hands saveInstance a scripted PartyIDSource. The
// expected orders show that a replaced record keeps its place and an added one goes last.
TEST_F(ConsoleModel, SaveDecidesBetweenReplaceAddAndRedraw) {
  // The form carries no status: a replaced instance keeps the stored one, an
  // added one is stored without (read back as stopped), whatever was posted.
  struct Case {
    const char* name;
    std::string submittedID;
    // IDs the source hands out, in order. .at throws if the code draws more than listed, which
    // fails the case. With {"b", "fresh"}, "b" is already stored, so a second draw gives "fresh";
    // with {"new", "spare"}, "spare" is never reached.
    std::vector<std::string> draws;
    std::vector<std::string> wantIDs;  // stored order afterwards
    std::string postedStatus;
    std::string wantStatus;
  };
  const Case cases[] = {
      {"form id replaces the stored one", "b", {}, {"a", "b", "c"}, "", "running"},
      {"a posted status is not taken", "a", {}, {"a", "b", "c"}, "running", "stopped"},
      {"form id no longer stored is added again", "gone", {}, {"a", "b", "c", "gone"}, "running", "stopped"},
      {"fresh id that collides is drawn once more", "", {"b", "fresh"}, {"a", "b", "c", "fresh"}, "", "stopped"},
      {"fresh id without collision", "", {"new", "spare"}, {"a", "b", "c", "new"}, "running", "stopped"},
  };
  for (const auto& c : cases) {
    // Stored afresh per case because the previous case's save changed the file: "a" stopped, "b"
    // running, "c" with no status.
    store({instance("a", "stopped"), instance("b", "running"), instance("c")});
    std::size_t next = 0;
    // next is captured by reference, so each call moves on to the next scripted ID.
    PartyIDSource draw = [&]() -> Result<std::string> { return c.draws.at(next++); };
    TInstance submitted = instance(c.submittedID, c.postedStatus);
    submitted.MssqlHost = "edited";
    TInstance saved;
    ASSERT_TRUE(saveInstance(submitted, &saved, draw)) << c.name;
    std::vector<std::string> ids;
    for (const auto& i : fromFile()) {
      ids.push_back(i.PartyID);
      // Only the saved record is checked. In "form id no longer stored", "gone" is appended and
      // read back stopped even though "running" was posted.
      if (i.PartyID == saved.PartyID) {
        EXPECT_EQ(i.MssqlHost, "edited") << c.name;
        EXPECT_EQ(i.Status, c.wantStatus) << c.name;
      }
    }
    EXPECT_EQ(ids, c.wantIDs) << c.name;
  }
}

// generateUID gives groups of 8, 4 and 8 lowercase letters and digits. All 200 drawn here must be
// distinct.
TEST_F(ConsoleModel, UIDsHaveTheirShapeAndOnePerCompany) {
  const std::regex shape("^[0-9a-z]{8}-[0-9a-z]{4}-[0-9a-z]{8}$");
  std::set<std::string> seen;
  for (int n = 0; n < 200; ++n) {
    auto uid = generateUID();
    ASSERT_TRUE(uid);
    ASSERT_TRUE(std::regex_match(*uid, shape)) << *uid;
    seen.insert(*uid);
  }
  EXPECT_EQ(seen.size(), 200u);

  // One UID per pair of party and ICO. ICO "123" under "p2" is a separate pair, but "p1"/"123" a
  // second time fails with the message below and leaves the file bytes unchanged.
  ASSERT_TRUE(generateCompanyUID("p1", "123"));
  ASSERT_TRUE(generateCompanyUID("p1", "456"));
  ASSERT_TRUE(generateCompanyUID("p2", "123"));
  const std::string before = ReadFile(dir / "data");
  auto again = generateCompanyUID("p1", "123");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "identifier already exists for this company");
  EXPECT_EQ(ReadFile(dir / "data"), before);

  // storedUID reads back the UID generated for a pair, which also appears in the raw file.
  // "p2"/"456" was never generated, so it has none.
  auto uid = storedUID("p1", "123");
  ASSERT_TRUE(uid);
  EXPECT_TRUE(std::regex_match(*uid, shape));
  EXPECT_THAT(before, HasSubstr(*uid));
  EXPECT_NE(storedUID("p2", "123"), uid);
  EXPECT_FALSE(storedUID("p2", "456"));
}

// latestPerICO keeps the first record of each ICO in input order and treats the empty ICO as a key
// of its own. "1/2023" and "1/2020" are dropped because "1/2024" came first.
TEST(LatestPerICO, KeepsTheFirstOfEveryICOInOrder) {
  auto company = [](std::string ico, std::int64_t year) {
    agent::Company c;
    c.ICO = std::move(ico);
    c.Rok = year;
    return c;
  };
  auto kept = latestPerICO({company("", 2024), company("", 2023), company("1", 2024), company("1", 2023),
                            company("2", 2022), company("1", 2020)});
  std::vector<std::string> got;
  for (const auto& c : kept) got.push_back(c.ICO + "/" + std::to_string(c.Rok));
  EXPECT_THAT(got, ElementsAre("/2024", "1/2024", "2/2022"));
}

using testing::kPohodaCompaniesSent;

// Column descriptions for the test server's result set: name, SQL type and, for varchar, a length.
// The rows given with them follow this column order.
const nlohmann::json kCompanyColumns = {{{"name", "ID"}, {"type", "int"}},
                                        {{"name", "ICO"}, {"type", "varchar"}, {"length", 20}},
                                        {{"name", "Soubor"}, {"type", "varchar"}, {"length", 100}},
                                        {{"name", "Rok"}, {"type", "smallint"}},
                                        {{"name", "Firma"}, {"type", "varchar"}, {"length", 100}}};

// Three records on one server. "badlogin" differs from "good" only in its SQL password, and
// "pamica" only in its type. Each failure below therefore comes from a different stage, with its
// own message prefix: lookup, connection or fetch.
TEST_F(ConsoleModel, CompaniesOfAnInstanceFromItsOwnConnection) {
  auto server = testing::StartSqlServer(
      {testing::ResultFor(kPohodaCompaniesSent, kCompanyColumns,
                          {{1, "111", "X1_A_2024", 2024, "A <&> s.r.o."}, {2, "111", "X1_A_2023", 2023, "A old"}})});
  // InstanceFor fills host, port and login for the started server; the "good" case shows that this
  // login is accepted.
  TInstance good = testing::InstanceFor(*server);
  good.PartyID = "good";
  TInstance wrongPassword = good;
  wrongPassword.PartyID = "badlogin";
  wrongPassword.MssqlPwd = "nope";
  TInstance pamica = good;  // the pamica statement is not in the data set
  pamica.PartyID = "pamica";
  pamica.Type = "pamica";
  store({good, wrongPassword, pamica});

  auto companies = getInstanceCompanies("good");
  ASSERT_TRUE(companies) << companies.error().message;
  // Both rows come back although they share ICO 111: this call does not reduce the list to one per
  // ICO, and Firma keeps its raw "<&>".
  ASSERT_EQ(companies->size(), 2u);
  EXPECT_EQ((*companies)[0].Firma, "A <&> s.r.o.");

  struct Case {
    std::string partyID;
    std::string wantPrefix;
  };
  for (const Case& c : {Case{"missing", "instance not found: missing"},
                        Case{"badlogin", "failed to connect to database: "},
                        Case{"pamica", "failed to fetch companies: "}}) {
    auto failed = getInstanceCompanies(c.partyID);
    ASSERT_FALSE(failed) << c.partyID;
    EXPECT_THAT(failed.error().message, StartsWith(c.wantPrefix)) << c.partyID;
  }
}

}  // namespace
}  // namespace varlo::console
