// Placeholder expansion, trimming, connection strings, fixed statement texts.
#include <gtest/gtest.h>

#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/company_settings.hpp"
#include "agent/sql/connection_string.hpp"
#include "agent/sql/sql_connection.hpp"
#include "agent/sql/text_trim.hpp"

namespace varlo::agent {
namespace {

TEST(ExpandPlaceholders, ReplacesPrefixThenSystemSchema) {
  const struct {
    const char* query;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM #sys_Firma", "SELECT * FROM X1_sys.dbo.Firma"},
      {"SELECT * FROM [##_2023].dbo.T", "SELECT * FROM [X1_2023].dbo.T"},
      // The first two of three hashes are the prefix, the rest reads "#sys_".
      {"SELECT * FROM ###sys_USR", "SELECT * FROM X1X1_sys.dbo.USR"},
      {"## ## #", "X1 X1 #"},
      // "##" goes first: two hashes before "sys_" are the prefix, not "#sys_".
      {"SELECT ##sys_x", "SELECT X1sys_x"},
      {"#sys", "#sys"},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandPlaceholders(c.query, "X1"), c.expected) << c.query;
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trimSpace(" \t\r\n SELECT 1\n\tFROM t \n"), "SELECT 1\n\tFROM t");
  EXPECT_EQ(trimSpace("\u00a0\u3000text\u2003\u0085"), "text");
  EXPECT_EQ(trimSpace("\x01text\x02"), "\x01text\x02");  // control characters are not white space
  EXPECT_EQ(trimSpace("Šte\u00a0fan"), "Šte\u00a0fan");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(trimSpace(""), "");
}

config::TInstance sampleInstance() {
  config::TInstance instance;
  instance.MssqlHost = "db.example";
  instance.MssqlPort = 1433;
  instance.MssqlPrefix = "StwPh";
  instance.MssqlUser = "sa";
  instance.MssqlPwd = "secret";
  return instance;
}

TEST(ConnectionString, AgentTextHasTheFixedLayout) {
  EXPECT_EQ(buildMSSQLConnectionString(sampleInstance()),
            "server=db.example;port=1433;database=StwPh_sys;user id=sa;password=secret;encrypt=disable");
}

TEST(ConnectionString, DriverTextQuotesEveryValueAndEndsEachWithSemicolon) {
  config::TInstance instance = sampleInstance();
  instance.MssqlPwd = "a;b}c{d=e";
  auto text = odbcConnectionString(instance);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find(";SERVER={db.example};PORT={1433};DATABASE={StwPh_sys};UID={sa};PWD={a;b}c{d=e};"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("Encryption=off"), std::string::npos);
  EXPECT_NE(text->find("ClientCharset=UTF-8"), std::string::npos);
  EXPECT_EQ(text->rfind("DRIVER={", 0), 0u);
}

TEST(ConnectionString, RefusesAValueTheDriverWouldCutShort) {
  config::TInstance instance = sampleInstance();
  instance.MssqlPwd = "abc};UID=other";
  EXPECT_FALSE(odbcConnectionString(instance));
  EXPECT_FALSE(odbcQuote("x};"));
  EXPECT_EQ(*odbcQuote("x}"), "{x}}");
}

TEST(CompanySettingsQuery, QuotesTheNameAsIdentifierAndLiteral) {
  EXPECT_EQ(companySettingsQuery("X1_Firma_2023"),
            "SELECT CONVERT(VARBINARY(MAX), \"Settings\") AS \"Settings\", N'X1_Firma_2023' AS \"Soubor\" "
            "FROM [X1_Firma_2023].dbo.\"sKonfig\"");
  const std::string hostile = companySettingsQuery("a]; DROP TABLE t; --'x");
  EXPECT_NE(hostile.find("N'a]; DROP TABLE t; --''x' AS"), std::string::npos) << hostile;
  EXPECT_NE(hostile.find("FROM [a]]; DROP TABLE t; --'x].dbo."), std::string::npos) << hostile;
}

TEST(AccountingStatements, CompanyStatementsAreIndentedLines) {
  for (const char* type : {"pohoda_sk", "pamica"}) {
    const std::string& q = companiesQuery(type);
    EXPECT_EQ(q.rfind("\n\t\t\tSELECT #sys_\"Firma\".*, ", 0), 0u) << type;
    EXPECT_NE(q.find("\n\t\t\tFROM #sys_\"Firma\" LEFT JOIN"), std::string::npos) << type;
    EXPECT_NE(q.find("\n\t\t\tORDER BY #sys_\"Firma\".\"ICO\" ASC, #sys_\"Firma\".\"Rok\" DESC"), std::string::npos);
  }
  EXPECT_NE(companiesQuery("pohoda_cz").find("'SK') as \"KodStat\""), std::string::npos);
  EXPECT_NE(companiesQuery("demo").find("'Slovensko') as \"Stat\""), std::string::npos);
  EXPECT_NE(companiesQuery("pamica").find("'Česko') as \"Stat\""), std::string::npos);
  EXPECT_EQ(companiesQuery("pamica").find("WHERE"), std::string::npos);
  EXPECT_EQ(usersQuery("pamica"), "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Pozn\" as \"Oddeleni\" FROM #sys_\"USR\"");
  EXPECT_EQ(usersQuery("pohoda_cz"), "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Oddeleni\" FROM #sys_\"USR\"");
}

TEST(RowMapping, TakesOnlyValuesOfTheRightKind) {
  Row company{{"ID", codec::Value("12.00")}, {"ICO", codec::Value("123")}, {"Rok", codec::Value(std::int64_t{2024})},
              {"Firma", codec::Value("Alfa s.r.o.")}, {"KodStat", codec::Value()}, {"Soubor", codec::Value(7)}};
  const Company c = companyFromRow(company);
  EXPECT_EQ(c.ID, 0);
  EXPECT_EQ(c.ICO, "123");
  EXPECT_EQ(c.Rok, 2024);
  EXPECT_EQ(c.Firma, "Alfa s.r.o.");
  EXPECT_EQ(c.KodStat, "");
  EXPECT_EQ(c.Soubor, "");
  EXPECT_EQ(c.Stat, "");

  const User u = userFromRow(Row{{"IDS", codec::Value()}, {"SText", codec::Value("Admin")}, {"Jmeno", codec::Value()}});
  EXPECT_EQ(u.IDS, "");
  EXPECT_EQ(u.SText, "Admin");
  EXPECT_EQ(u.Jmeno, std::nullopt);
  EXPECT_EQ(u.Oddeleni, std::nullopt);
}

}  // namespace
}  // namespace varlo::agent
