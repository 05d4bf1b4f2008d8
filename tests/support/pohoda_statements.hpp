#pragma once
// The Pohoda companies statement for the prefix "X1" as the SQL server
// receives it (placeholders expanded, trimmed), written out in full as an
// independent copy of the agent's text.
#include <string>

namespace varlo::testing {

inline const std::string kPohodaCompaniesSent =
    "SELECT X1_sys.dbo.\"Firma\".*, COALESCE(X1_sys.dbo.\"sZeme\".Kod, 'SK') as \"KodStat\", "
    "COALESCE(X1_sys.dbo.\"sZeme\".SText, 'Slovensko') as \"Stat\"\n\t\t\t"
    "FROM X1_sys.dbo.\"Firma\" LEFT JOIN X1_sys.dbo.\"sZeme\" ON X1_sys.dbo.\"Firma\".\"RefZeme\" = "
    "X1_sys.dbo.\"sZeme\".\"ID\"\n\t\t\t"
    "WHERE (X1_sys.dbo.\"Firma\".\"Soubor\" LIKE 'X1[_]%[_][0-9][0-9][0-9][0-9]' OR "
    "X1_sys.dbo.\"Firma\".\"Soubor\" LIKE 'X1[_]%[_][0-9][0-9][0-9][0-9]P')\n\t\t\t"
    "ORDER BY X1_sys.dbo.\"Firma\".\"ICO\" ASC, X1_sys.dbo.\"Firma\".\"Rok\" DESC";

}  // namespace varlo::testing
