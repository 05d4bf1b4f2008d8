// Placeholder expansion, trimming, connection strings, fixed statement texts.
#include <gtest/gtest.h>

#include <optional>

#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/company_settings.hpp"
#include "agent/sql/connection_string.hpp"
#include "agent/sql/sql_connection.hpp"
#include "agent/sql/text_trim.hpp"

namespace varlo::agent {
namespace {

// With prefix "X1", "##" becomes the prefix and "#sys_" becomes the prefix plus "_sys.dbo.". The
// cases show that "##" is replaced first: in "###sys_USR" the first two hashes become X1, and the
// "#sys_USR" left over becomes X1_sys.dbo.USR.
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
  // The query is streamed on failure so the failing row is named.
  for (const auto& c : cases) EXPECT_EQ(expandPlaceholders(c.query, "X1"), c.expected) << c.query;
}

// Only the two ends are trimmed, and Unicode spaces such as no-break and ideographic space count
// there. The no-break space inside the name stays, and text made only of white space comes back
// empty.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trimSpace(" \t\r\n SELECT 1\n\tFROM t \n"), "SELECT 1\n\tFROM t");
  EXPECT_EQ(trimSpace("\u00a0\u3000text\u2003\u0085"), "text");
  EXPECT_EQ(trimSpace("\x01text\x02"), "\x01text\x02");  // control characters are not white space
  EXPECT_EQ(trimSpace("Šte\u00a0fan"), "Šte\u00a0fan");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(trimSpace(""), "");
}

// These are the shared settings for the connection-string tests. The prefix "StwPh" shows up in
// every expected text as database StwPh_sys, and the driver cases override only host, user and
// password.
config::TInstance sampleInstance() {
  config::TInstance instance;
  instance.MssqlHost = "db.example";
  instance.MssqlPort = 1433;
  instance.MssqlPrefix = "StwPh";
  instance.MssqlUser = "sa";
  instance.MssqlPwd = "secret";
  return instance;
}

// The agent's own form leaves values unquoted, gives the port its own key, names the database as
// prefix plus "_sys" and turns encryption off.
TEST(ConnectionString, AgentTextHasTheFixedLayout) {
  EXPECT_EQ(buildMSSQLConnectionString(sampleInstance()),
            "server=db.example;port=1433;database=StwPh_sys;user id=sa;password=secret;encrypt=disable");
}

// Every driver's connection string for the same settings, values that end,
// quote or assign in a connection string included.
TEST(ConnectionString, EachDriverGetsItsOwnKeywordsAndQuoting) {
  // The dialect, not the driver name, picks keywords and quoting: FreeTds uses SERVER and PORT
  // keys with a charset and TDS version, while both Microsoft dialects join host and port with a
  // comma and end with Encrypt=no.
  const SqlDriver freeTds{"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", DriverDialect::FreeTds};
  const SqlDriver odbc18{"ODBC Driver 18 for SQL Server", DriverDialect::MicrosoftOdbc};
  const SqlDriver odbc17{"ODBC Driver 17 for SQL Server", DriverDialect::MicrosoftOdbc};
  const SqlDriver native11{"SQL Server Native Client 11.0", DriverDialect::MicrosoftLegacy};
  const SqlDriver windows{"SQL Server", DriverDialect::MicrosoftLegacy};
  // Going by the rows: FreeTds wraps values in braces without doubling "}" and refuses a password
  // holding "};". MicrosoftOdbc doubles every "}", so "}}" becomes "}}}}", and refuses a host
  // containing a comma because the port is appended after one. MicrosoftLegacy accepts ";", "{"
  // and "=" but refuses any "}" in the password or the user.
  const struct {
    SqlDriver driver;
    const char* host;
    const char* user;
    const char* password;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {freeTds, "db.example", "sa", "secret",
       "DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so};SERVER={db.example};PORT={1433};DATABASE={StwPh_sys};"
       "UID={sa};PWD={secret};Encryption=off;ClientCharset=UTF-8;TDS_Version=7.4"},
      {freeTds, "db.example", "Ján Novák", "a;b}c{d=e f",
       "DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so};SERVER={db.example};PORT={1433};DATABASE={StwPh_sys};"
       "UID={Ján Novák};PWD={a;b}c{d=e f};Encryption=off;ClientCharset=UTF-8;TDS_Version=7.4"},
      {freeTds, "db.example", "sa", "abc};UID=other", nullptr},
      {odbc18, "db.example", "sa", "secret",
       "Driver={ODBC Driver 18 for SQL Server};Server={db.example,1433};Database={StwPh_sys};UID={sa};PWD={secret};"
       "Encrypt=no"},
      {odbc18, "db.example", "Ján Novák", "a;b}c{d=e f",
       "Driver={ODBC Driver 18 for SQL Server};Server={db.example,1433};Database={StwPh_sys};UID={Ján Novák};"
       "PWD={a;b}}c{d=e f};Encrypt=no"},
      {odbc18, "db.example", "sa", "abc};UID=other",
       "Driver={ODBC Driver 18 for SQL Server};Server={db.example,1433};Database={StwPh_sys};UID={sa};"
       "PWD={abc}};UID=other};Encrypt=no"},
      {odbc17, "SRV\\POHODA", "sa", "}}",
       "Driver={ODBC Driver 17 for SQL Server};Server={SRV\\POHODA,1433};Database={StwPh_sys};UID={sa};PWD={}}}}};"
       "Encrypt=no"},
      {odbc17, "a,b", "sa", "secret", nullptr},
      {native11, "db.example", "Ján Novák", "a;b{c=d e",
       "Driver={SQL Server Native Client 11.0};Server={db.example,1433};Database={StwPh_sys};UID={Ján Novák};"
       "PWD={a;b{c=d e};Encrypt=no"},
      {native11, "db.example", "sa", "a}b", nullptr},
      {windows, "db.example", "sa", "a;b=c",
       "Driver={SQL Server};Server={db.example,1433};Database={StwPh_sys};UID={sa};PWD={a;b=c};Encrypt=no"},
      {windows, "db.example", "x}", "secret", nullptr},
  };
  for (const auto& c : cases) {
    config::TInstance instance = sampleInstance();
    instance.MssqlHost = c.host;
    instance.MssqlUser = c.user;
    instance.MssqlPwd = c.password;
    // The result carries either the text or an error.
    auto text = odbcConnectionString(instance, c.driver);
    if (c.expected == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, that is when a text
      // did come back, so dereferencing it here is sound.
      EXPECT_FALSE(text) << c.driver.name << " " << c.password << ": " << *text;
      continue;
    }
    // ASSERT stops the row on failure, so the dereference below never meets an error.
    ASSERT_TRUE(text) << c.driver.name << ": " << text.error().message;
    EXPECT_EQ(*text, c.expected) << c.driver.name;
  }
}

// A configured name is matched without regard to case but returned in its installed spelling. With
// nothing configured, the preference is ODBC Driver 18, then 17, then Native Client 11.0, then
// plain "SQL Server", and other drivers are ignored. A configured name that is not installed is an
// error even when other drivers are.
TEST(ChooseDriver, TakesTheConfiguredDriverOrTheNewestMicrosoftOne) {
  const std::vector<std::string> all{"SQL Server", "ODBC Driver 17 for SQL Server", "SQL Server Native Client 11.0",
                                     "ODBC Driver 18 for SQL Server", "Microsoft Access Driver (*.mdb)"};
  const struct {
    std::vector<std::string> installed;
    const char* configured;
    // An empty optional means ChooseDriver must return an error.
    std::optional<SqlDriver> chosen;
  } cases[] = {
      {all, "", SqlDriver{"ODBC Driver 18 for SQL Server", DriverDialect::MicrosoftOdbc}},
      {{"SQL Server", "ODBC Driver 17 for SQL Server"}, "",
       SqlDriver{"ODBC Driver 17 for SQL Server", DriverDialect::MicrosoftOdbc}},
      {{"SQL Server", "SQL Server Native Client 11.0"}, "",
       SqlDriver{"SQL Server Native Client 11.0", DriverDialect::MicrosoftLegacy}},
      {{"Microsoft Access Driver (*.mdb)", "SQL Server"}, "", SqlDriver{"SQL Server", DriverDialect::MicrosoftLegacy}},
      {all, "odbc driver 17 for sql server", SqlDriver{"ODBC Driver 17 for SQL Server", DriverDialect::MicrosoftOdbc}},
      {{"FreeTDS", "SQL Server"}, "FreeTDS", SqlDriver{"FreeTDS", DriverDialect::FreeTds}},
      {all, "ODBC Driver 19 for SQL Server", std::nullopt},
      {{"Microsoft Access Driver (*.mdb)"}, "", std::nullopt},
      {{}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = ChooseDriver(c.installed, c.configured);
    if (!c.chosen) {
      EXPECT_FALSE(chosen) << c.configured << ": " << chosen->name;
      continue;
    }
    ASSERT_TRUE(chosen) << c.configured << ": " << chosen.error().message;
    EXPECT_EQ(*chosen, *c.chosen) << c.configured;
  }
  // The message lists the names in the order they are preferred.
  EXPECT_EQ(ChooseDriver({}, "").error().message,
            "no SQL Server ODBC driver is installed (looked for \"ODBC Driver 18 for SQL Server\", "
            "\"ODBC Driver 17 for SQL Server\", \"SQL Server Native Client 11.0\", \"SQL Server\")");
  EXPECT_EQ(ChooseDriver(all, "Nope").error().message, "the configured SQL Server driver \"Nope\" is not installed");
}

// The name appears twice: as an N'' literal with "'" doubled, and as a bracketed identifier with
// "]" doubled. Checking both escapings on a hostile name shows it stays one token in each place.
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
    // rfind with start position 0 can only match at the very beginning, so this checks that the
    // query begins with a newline and three tabs.
    EXPECT_EQ(q.rfind("\n\t\t\tSELECT #sys_\"Firma\".*, ", 0), 0u) << type;
    EXPECT_NE(q.find("\n\t\t\tFROM #sys_\"Firma\" LEFT JOIN"), std::string::npos) << type;
    EXPECT_NE(q.find("\n\t\t\tORDER BY #sys_\"Firma\".\"ICO\" ASC, #sys_\"Firma\".\"Rok\" DESC"), std::string::npos);
  }
  // Each accounting type falls back to its own country code or name when the company has none.
  EXPECT_NE(companiesQuery("pohoda_cz").find("'SK') as \"KodStat\""), std::string::npos);
  EXPECT_NE(companiesQuery("demo").find("'Slovensko') as \"Stat\""), std::string::npos);
  EXPECT_NE(companiesQuery("pamica").find("'Česko') as \"Stat\""), std::string::npos);
  // The pamica query has no WHERE clause at all.
  EXPECT_EQ(companiesQuery("pamica").find("WHERE"), std::string::npos);
  // The two user queries differ only in the source of Oddeleni: pamica takes the Pozn column under
  // that alias.
  EXPECT_EQ(usersQuery("pamica"), "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Pozn\" as \"Oddeleni\" FROM #sys_\"USR\"");
  EXPECT_EQ(usersQuery("pohoda_cz"), "SELECT \"IDS\", \"SText\", \"Jmeno\", \"Oddeleni\" FROM #sys_\"USR\"");
}

// A value of the wrong kind counts as absent: ID given as the text "12.00" reads 0, Soubor given
// as an integer reads "", a null KodStat and a missing Stat read "".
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

  // The optional user fields turn null into nullopt, while the plain IDS field turns it into an
  // empty string.
  const User u = userFromRow(Row{{"IDS", codec::Value()}, {"SText", codec::Value("Admin")}, {"Jmeno", codec::Value()}});
  EXPECT_EQ(u.IDS, "");
  EXPECT_EQ(u.SText, "Admin");
  EXPECT_EQ(u.Jmeno, std::nullopt);
  EXPECT_EQ(u.Oddeleni, std::nullopt);
}

}  // namespace
}  // namespace varlo::agent
