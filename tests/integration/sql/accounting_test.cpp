// The accounting queries as the server receives them, and their mapping.
#include <gtest/gtest.h>

#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/company_settings.hpp"
#include "agent/sql/update_data.hpp"
#include "codec/marshal.hpp"
#include "config/storage.hpp"
#include "sql_server_fixture.hpp"
#include "support/pohoda_statements.hpp"

namespace varlo::agent {
namespace {

using testing::ErrorFor;
using testing::ResultFor;

// The company statements after placeholder expansion and trimming, written
// out in full.
using testing::kPohodaCompaniesSent;
const std::string kPamicaCompaniesSent =
    "SELECT X1_sys.dbo.\"Firma\".*, COALESCE(X1_sys.dbo.\"sZeme\".Kod, 'CZ') as \"KodStat\", "
    "COALESCE(X1_sys.dbo.\"sZeme\".SText, 'Česko') as \"Stat\"\n\t\t\t"
    "FROM X1_sys.dbo.\"Firma\" LEFT JOIN X1_sys.dbo.\"sZeme\" ON X1_sys.dbo.\"Firma\".\"RefZeme\" = "
    "X1_sys.dbo.\"sZeme\".\"ID\"\n\t\t\t"
    "ORDER BY X1_sys.dbo.\"Firma\".\"ICO\" ASC, X1_sys.dbo.\"Firma\".\"Rok\" DESC";
const std::string kPohodaUsersSent = "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Oddeleni\" FROM X1_sys.dbo.\"USR\"";
const std::string kPamicaUsersSent =
    "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Pozn\" as \"Oddeleni\" FROM X1_sys.dbo.\"USR\"";

// Builds the column list the test server answers with, in the same order as the row values. Only
// idType varies: the Pohoda tests pass "int" and the Pamica test passes "decimal", so the mapping
// of a non-integer ID is checked against the same columns.
nlohmann::json companyColumns(const char* idType) {
  return {{{"name", "ID"}, {"type", idType}, {"precision", 10}, {"scale", 2}},
          {{"name", "ICO"}, {"type", "varchar"}, {"length", 20}},
          {{"name", "Soubor"}, {"type", "varchar"}, {"length", 100}},
          {{"name", "Rok"}, {"type", "smallint"}},
          {{"name", "RefZeme"}, {"type", "int"}},
          {{"name", "Firma"}, {"type", "varchar"}, {"length", 100}, {"collation", "cp1250"}},
          {{"name", "KodStat"}, {"type", "varchar"}, {"length", 2}},
          {{"name", "Stat"}, {"type", "nvarchar"}, {"length", 50}}};
}

// Mixes cp1250 varchar columns (SText, Oddeleni) with an nvarchar one (Jmeno), so each users test
// decodes both kinds of text. The same list answers both the Pohoda and the Pamica statement.
const nlohmann::json kUserColumns = {{{"name", "IDS"}, {"type", "varchar"}},
                                     {{"name", "SText"}, {"type", "varchar"}, {"collation", "cp1250"}},
                                     {{"name", "Jmeno"}, {"type", "nvarchar"}},
                                     {{"name", "Oddeleni"}, {"type", "varchar"}, {"collation", "cp1250"}}};

// EXPECT_TRUE is used rather than ASSERT_TRUE because ASSERT macros only compile in functions
// returning void. The connection is then moved out of the result for the caller.
SqlConnection connect(const testing::TdsTestServer& server) {
  auto sql = CreateSqlConnection(testing::InstanceFor(server));
  EXPECT_TRUE(sql) << sql.error().message;
  return std::move(*sql);
}

// One scripted answer serves all three types, so pohoda_sk, pohoda_cz and demo must each send
// exactly the Pohoda statement. The final check expects it three times.
TEST(CompaniesList, PohodaStatementAsSentAndItsRowsMapped) {
  auto server = testing::StartSqlServer({ResultFor(
      kPohodaCompaniesSent, companyColumns("int"),
      {{3, "123", "X1_Alfa_2024", 2024, 1, "Alfa s.r.o.", "SK", "Slovensko"},
       {4, "123", "X1_Alfa_2023", 2023, nullptr, "Čierna, a.s.", nullptr, nullptr}})});
  SqlConnection sql = connect(*server);
  // Clearing the log after connecting leaves only the statements sent by CompaniesList for the
  // check at the end.
  server->clearLog();
  for (const char* type : {"pohoda_sk", "pohoda_cz", "demo"}) {
    auto companies = CompaniesList(sql, type);
    ASSERT_TRUE(companies) << type << ": " << companies.error().message;
    ASSERT_EQ(companies->size(), 2u);
    // Company has no field for RefZeme, and the Firma column lands in the last field. In the
    // second row, the NULL KodStat and Stat come back as empty strings.
    EXPECT_EQ((*companies)[0], (Company{3, "123", "X1_Alfa_2024", 2024, "SK", "Slovensko", "Alfa s.r.o."}));
    EXPECT_EQ((*companies)[1], (Company{4, "123", "X1_Alfa_2023", 2023, "", "", "Čierna, a.s."}));
  }
  EXPECT_EQ(server->queries(), std::vector<std::string>(3, kPohodaCompaniesSent));
}

// The decimal ID arrives as "7.00", and the expected Company has ID 0. So an ID column that is not
// an integer maps to 0 instead of being rounded or truncated to 7.
TEST(CompaniesList, PamicaStatementAsSentAndNonIntegerIdGivesZero) {
  auto server = testing::StartSqlServer(
      {ResultFor(kPamicaCompaniesSent, companyColumns("decimal"), {{"7.00", "456", "Mzdy", 2022, 2, "Beta", "CZ", "Česko"}})});
  SqlConnection sql = connect(*server);
  server->clearLog();
  auto companies = CompaniesList(sql, "pamica");
  ASSERT_TRUE(companies) << companies.error().message;
  ASSERT_EQ(companies->size(), 1u);
  EXPECT_EQ((*companies)[0], (Company{0, "456", "Mzdy", 2022, "CZ", "Česko", "Beta"}));
  EXPECT_EQ(server->queries(), std::vector<std::string>{kPamicaCompaniesSent});
}

// An answer with columns but no rows gives a successful empty list. A server error (number 208)
// comes back as "query failed: " followed by the server's message and its SQLSTATE. The log is not
// cleared here because queries() is never checked.
TEST(CompaniesList, NoRowsIsAnEmptyListAndErrorsPassUnchanged) {
  auto server = testing::StartSqlServer(
      {ResultFor(kPohodaCompaniesSent, companyColumns("int"), nlohmann::json::array()),
       ErrorFor(kPamicaCompaniesSent, 208, "Invalid object name 'X1_sys.dbo.Firma'.")});
  SqlConnection sql = connect(*server);
  auto empty = CompaniesList(sql, "pohoda_sk");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());
  auto failed = CompaniesList(sql, "pamica");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "query failed: Invalid object name 'X1_sys.dbo.Firma'. (SQLSTATE 42S02)");
}

TEST(UsersAll, StatementsAsSentAndNullRules) {
  // Both rows are served to both types, so each type must apply the same null rules.
  const nlohmann::json rows = {{"ADMIN", "Správca", nullptr, "Účtáreň"}, {nullptr, nullptr, "Ján", nullptr}};
  auto server = testing::StartSqlServer(
      {ResultFor(kPohodaUsersSent, kUserColumns, rows), ResultFor(kPamicaUsersSent, kUserColumns, rows)});
  SqlConnection sql = connect(*server);
  // Each pass pairs a type with the statement it must send. The log is cleared on every pass, so
  // queries() holds only that pass's statement.
  for (const auto& [type, sent] : {std::pair{"pohoda_sk", kPohodaUsersSent}, std::pair{"pamica", kPamicaUsersSent}}) {
    server->clearLog();
    auto users = usersAll(sql, type);
    ASSERT_TRUE(users) << type << ": " << users.error().message;
    ASSERT_EQ(users->size(), 2u);
    // A NULL name stays null; a NULL IDS becomes the empty text.
    EXPECT_EQ((*users)[0], (User{"ADMIN", "Správca", std::nullopt, "Účtáreň"}));
    EXPECT_EQ((*users)[1], (User{"", std::nullopt, "Ján", std::nullopt}));
    EXPECT_EQ(server->queries(), std::vector<std::string>{sent});
  }
}

// Writes each byte as two lowercase hex digits, high half first; for example, 'A' (0x41) gives
// "41". Varbinary values are given to the test server in this form.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Scripts a one-row answer with a varbinary(max) Settings and an nvarchar Soubor. Passing null as
// settingsHex scripts a NULL Settings value.
nlohmann::json settingsAnswer(const std::string& sql, const std::string& name, nlohmann::json settingsHex) {
  return ResultFor(sql,
                   {{{"name", "Settings"}, {"type", "varbinary"}, {"length", "max"}},
                    {{"name", "Soubor"}, {"type", "nvarchar"}, {"length", 128}}},
                   nlohmann::json::array({nlohmann::json::array({std::move(settingsHex), name})}));
}

// The statement GetCompanySettings must send. The name appears twice: once as an N'' literal and
// once as the bracketed database, so "X1_Beta_2024" is read from [X1_Beta_2024].dbo."sKonfig".
std::string settingsQuery(const std::string& name) {
  return "SELECT CONVERT(VARBINARY(MAX), \"Settings\") AS \"Settings\", N'" + name + "' AS \"Soubor\" FROM [" + name +
         "].dbo.\"sKonfig\"";
}

TEST(GetCompanySettings, FindsTheDocumentsFolderInWindows1250Settings) {
  // "C:\Účtovníctvo\Doklady" in Windows-1250, between control bytes, followed
  // by the next field; the second database writes the path with a "%".
  const std::string withPath = std::string("m_sFirma\x01" "Alfa\x02m_sPathDoc\x01") +
                               "C:\\\xDA\xE8tovn\xED" "ctvo\\Doklady" + "\x02m_pNext\x01" "1";
  // The expected result "D:\Docs" shows that a leading "%" is dropped and that the value ends at
  // the next control byte.
  const std::string withPercent = std::string("m_sPathDoc\x01%D:\\Docs\x02m_pX");
  // There is no m_sPathDoc key here, so the settings are found but doc_path stays nullopt.
  const std::string withoutPath = std::string("m_sFirma\x01" "Alfa\x02");
  auto server = testing::StartSqlServer({settingsAnswer(settingsQuery("X1_Alfa_2024"), "X1_Alfa_2024", hex(withPath)),
                                         settingsAnswer(settingsQuery("X1_Beta_2024"), "X1_Beta_2024", hex(withPercent)),
                                         settingsAnswer(settingsQuery("X1_Gama_2024"), "X1_Gama_2024", hex(withoutPath)),
                                         settingsAnswer(settingsQuery("X1_Null_2024"), "X1_Null_2024", nullptr),
                                         ResultFor(settingsQuery("X1_None_2024"),
                                                   nlohmann::json::array({{{"name", "Settings"}, {"type", "varbinary"}}}),
                                                   nlohmann::json::array())});
  SqlConnection sql = connect(*server);

  auto alfa = GetCompanySettings(sql, "X1_Alfa_2024");
  ASSERT_TRUE(alfa) << alfa.error().message;
  EXPECT_EQ(*alfa, (CompanySettings{"X1_Alfa_2024", "C:\\Účtovníctvo\\Doklady"}));

  // Placeholders in the name are expanded in the query; the answer keeps the name as asked.
  server->clearLog();
  // The query log shows "##" replaced by "X1" in the statement sent.
  auto beta = GetCompanySettings(sql, "##_Beta_2024");
  ASSERT_TRUE(beta) << beta.error().message;
  EXPECT_EQ(*beta, (CompanySettings{"##_Beta_2024", "D:\\Docs"}));
  EXPECT_EQ(server->queries(), std::vector<std::string>{settingsQuery("X1_Beta_2024")});

  auto gama = GetCompanySettings(sql, "X1_Gama_2024");
  ASSERT_TRUE(gama) << gama.error().message;
  EXPECT_EQ(*gama, (CompanySettings{"X1_Gama_2024", std::nullopt}));

  // With columns but no rows, the result is a success holding no settings at all. This differs
  // from Gama, whose settings exist but have no path.
  auto none = GetCompanySettings(sql, "X1_None_2024");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  // A NULL Settings value is an error, not a missing path.
  auto null = GetCompanySettings(sql, "X1_Null_2024");
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().message, "settings is not a byte array");

  // No answer is scripted for this name, so the test server's own error passes through as a query
  // failure.
  auto missing = GetCompanySettings(sql, "X1_Missing_2024");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "query failed: The test server has no answer for this query. (SQLSTATE 42000)");
}

// An empty name is rejected before anything is sent. The server is given no answers, and its log
// stays empty.
TEST(GetCompanySettings, EmptyNameRunsNoQuery) {
  auto server = testing::StartSqlServer(nlohmann::json::array());
  SqlConnection sql = connect(*server);
  server->clearLog();
  auto result = GetCompanySettings(sql, "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "dbName is required");
  EXPECT_TRUE(server->queries().empty());
}

// Only the users statement is scripted, so the companies query fails; the expected JSON shows it
// as null.
TEST(GetUpdateData, FailedQueriesShowAsNullBesideTheStoredIdentifiers) {
  auto server = testing::StartSqlServer({ResultFor(kPohodaUsersSent, kUserColumns, {{"U1", nullptr, "Jan", "IT"}})});
  SqlConnection sql = connect(*server);
  std::vector<config::TIdentifier> saved;
  // Saves the stored identifiers and puts in two test ones. The restore comes before any
  // assertion, so a failing check cannot leave the test identifiers in storage.
  config::WithStorage([&](config::StorageData& data) {
    saved = data.Identifiers;
    data.Identifiers = {{"party-1", "123", "UID-A"}, {"party-2", "456", "UID-B"}};
  });
  const UpdateData data = getUpdateData(sql, "pohoda_sk", "party-1");
  config::WithStorage([&](config::StorageData& d) { d.Identifiers = saved; });

  auto json = codec::MarshalJSON(data);
  ASSERT_TRUE(json) << json.error().message;
  // "uids" lists every stored identifier, including party-2's, not only those of the asked
  // endpoint.
  EXPECT_EQ(*json,
            R"({"endpoint_id":"party-1","users":[{"IDS":"U1","SText":null,"Jmeno":"Jan","Oddeleni":"IT"}],)"
            R"("companies":null,"uids":[{"party_id":"party-1","company_ico":"123","uid":"UID-A"},)"
            R"({"party_id":"party-2","company_ico":"456","uid":"UID-B"}]})");
}

// Company's name field is written under the key "SText". An unset doc_path is written as null.
TEST(CompanyJson, NameTravelsAsSText) {
  auto json = codec::MarshalJSON(std::vector<Company>{{3, "123", "X1_A_2024", 2024, "SK", "Slovensko", "Alfa"}});
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(*json,
            R"([{"ID":3,"ICO":"123","Soubor":"X1_A_2024","Rok":2024,"KodStat":"SK","Stat":"Slovensko","SText":"Alfa"}])");
  auto settings = codec::MarshalJSON(CompanySettings{"X1_A_2024", std::nullopt});
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, R"({"db_name":"X1_A_2024","doc_path":null})");
}

}  // namespace
}  // namespace varlo::agent
