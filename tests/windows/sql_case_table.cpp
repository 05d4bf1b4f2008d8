/*
 * Builds the table of SQL cases that the Linux and Windows checks share: each case pairs a name
 * and a query with the exact text the sql.many outcome must equal. Long texts are built with
 * repeated() so the table stays short.
 */
#include "sql_case_table.hpp"

#include "agent/sql/accounting_queries.hpp"

namespace varlo::sqlcases {
namespace {

// "[" + rows + "]", appended piece by piece.
std::string listOf(const std::string& rows) {
  std::string out;
  out.append("[").append(rows).append("]");
  return out;
}

}  // namespace

// Each call builds a new vector and its long strings again, so tableCases, which calls it twice,
// gets two independent copies.
std::vector<SqlCase> Cases() {
  // A thousand copies with no separator, so the value ends in a blank.
  const std::string longNote = repeated("Čučoriedka ", 1000);
  const std::string long1250 = repeated("Žluťoučký kůň úpěl ďábelské ódy ", 300);
  // The fetch-block case repeats a two-row object 150 times with commas, which gives 300 rows
  // inside one listOf.
  return {
      {"Czech and Slovak letters and both placeholders in the query text, and in the column names",
       R"(SELECT "Množstvo", "Účet" FROM #sys_"Sklad" JOIN [##_2024].dbo."Položky" ON 1 = 1 WHERE "Názov" = N'Čučoriedka žltá')",
       R"([{"Množstvo":12,"Účet":"Ďateľ Ľubomír"}])"},
      {"every column kind, values and NULLs", R"(SELECT * FROM #sys_"Druhy")", kColumnKindRows},
      {"more rows than one fetch block", R"(SELECT * FROM #sys_"Riadky")",
       listOf(repeated(R"({"n":1,"t":"Čaj"},{"n":2,"t":"Káva"})", 150, ","))},
      {"a long nvarchar(max) and a Windows-1250 varchar(max)", R"(SELECT "Poznámka", "Text1250" FROM #sys_"Dlhé")",
       listOf(R"({"Poznámka":")" + longNote + R"(","Text1250":")" + long1250 + R"("})")},
      {"a server error whose text has diacritics", R"(SELECT * FROM #sys_"Účtovníctvo")",
       "error: query failed: Neplatný názov objektu 'X1_sys.dbo.Účtovníctvo'. (SQLSTATE 42S02)"},
      {"the companies query", agent::companiesQuery("pohoda_sk"),
       R"([{"Firma":"Účtovná kancelária Žilina s.r.o.","ICO":"36123456","ID":1,"KodStat":"SK","RefZeme":1,)"
       R"("Rok":2024,"Soubor":"X1_Účtovná_2024","Stat":"Slovensko"},)"
       R"({"Firma":"Účtovná kancelária Žilina s.r.o.","ICO":"36123456","ID":2,"KodStat":"SK","RefZeme":1,)"
       R"("Rok":2023,"Soubor":"X1_Účtovná_2023","Stat":"Slovensko"},)"
       R"({"Firma":"Čučoriedka, spol. s r.o.","ICO":"47654321","ID":3,"KodStat":"CZ","RefZeme":2,)"
       R"("Rok":2024,"Soubor":"X1_Čučoriedka_2024P","Stat":"Česko"}])"},
  };
}

}  // namespace varlo::sqlcases
