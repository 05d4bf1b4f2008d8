/*
 * Builds the fixed user and company statements for an instance type and turns each row of their
 * results into a `User` or `Company`. `usersQuery` and `companiesQuery` build their statements on
 * the first call and hand out references that stay valid for the rest of the program. `usersAll`
 * and `CompaniesList` run the statement through `SqlConnection::Many` and map each row with the
 * lookup helpers below. Those helpers give a missing or differently typed column a default: an
 * empty string, a null or 0.
 */
#include "agent/sql/accounting_queries.hpp"

namespace varlo::agent {
namespace {

// Lines of a statement, each introduced by a line break and three tabs.
std::string indentedLines(std::initializer_list<std::string_view> lines) {
  // For {"A", "B"} the result is "\n\t\t\tA\n\t\t\tB", so it begins with a line break.
  std::string out;
  for (std::string_view line : lines) {
    out += "\n\t\t\t";
    out += line;
  }
  return out;
}

// The pointer refers into `row` and is valid only while that row is alive and unchanged; null
// means the column is absent.
const codec::Value* column(const Row& row, const char* name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

std::string textOrEmpty(const Row& row, const char* name) {
  const codec::Value* v = column(row, name);
  // A column holding an integer yields "" exactly like a missing one.
  return v != nullptr && v->isString() ? v->asString() : std::string();
}

std::optional<std::string> textOrNull(const Row& row, const char* name) {
  const codec::Value* v = column(row, name);
  if (v != nullptr && v->isString()) return v->asString();
  return std::nullopt;
}

std::int64_t integerOrZero(const Row& row, const char* name) {
  const codec::Value* v = column(row, name);
  return v != nullptr && v->isInteger() ? v->asInteger() : 0;
}

}  // namespace

const std::string& usersQuery(std::string_view instanceType) {
  // Pamica's column "Pozn" is aliased to "Oddeleni", so `userFromRow` reads the same key for both
  // types.
  static const std::string pamica = R"(SELECT "IDS", "SText", "Jmeno", "Pozn" as "Oddeleni" FROM #sys_"USR")";
  static const std::string pohoda = R"(SELECT "IDS", "SText", "Jmeno", "Oddeleni" FROM #sys_"USR")";
  // Any type other than exactly "pamica", including an empty one, gets the Pohoda statement.
  return instanceType == kPamicaType ? pamica : pohoda;
}

const std::string& companiesQuery(std::string_view instanceType) {
  static const std::string pamica = indentedLines({
      R"(SELECT #sys_"Firma".*, COALESCE(#sys_"sZeme".Kod, 'CZ') as "KodStat", COALESCE(#sys_"sZeme".SText, 'Česko') as "Stat")",
      R"(FROM #sys_"Firma" LEFT JOIN #sys_"sZeme" ON #sys_"Firma"."RefZeme" = #sys_"sZeme"."ID")",
      R"(ORDER BY #sys_"Firma"."ICO" ASC, #sys_"Firma"."Rok" DESC)",
  });
  static const std::string pohoda = indentedLines({
      R"(SELECT #sys_"Firma".*, COALESCE(#sys_"sZeme".Kod, 'SK') as "KodStat", COALESCE(#sys_"sZeme".SText, 'Slovensko') as "Stat")",
      R"(FROM #sys_"Firma" LEFT JOIN #sys_"sZeme" ON #sys_"Firma"."RefZeme" = #sys_"sZeme"."ID")",
      R"(WHERE (#sys_"Firma"."Soubor" LIKE '##[_]%[_][0-9][0-9][0-9][0-9]' OR #sys_"Firma"."Soubor" LIKE '##[_]%[_][0-9][0-9][0-9][0-9]P'))",
      R"(ORDER BY #sys_"Firma"."ICO" ASC, #sys_"Firma"."Rok" DESC)",
  });
  return instanceType == kPamicaType ? pamica : pohoda;
}

User userFromRow(const Row& row) {
  return User{textOrEmpty(row, "IDS"), textOrNull(row, "SText"), textOrNull(row, "Jmeno"),
              textOrNull(row, "Oddeleni")};
}

Company companyFromRow(const Row& row) {
  // The company's name is taken from the column "Firma"; a non-integer ID or Rok becomes 0.
  return Company{integerOrZero(row, "ID"),     textOrEmpty(row, "ICO"),  textOrEmpty(row, "Soubor"),
                 integerOrZero(row, "Rok"),    textOrEmpty(row, "KodStat"), textOrEmpty(row, "Stat"),
                 textOrEmpty(row, "Firma")};
}

Result<std::vector<User>> usersAll(const SqlConnection& sql, std::string_view instanceType) {
  auto rows = sql.Many(usersQuery(instanceType));
  if (!rows) return std::unexpected(rows.error());
  std::vector<User> users;
  // The inner value can be empty even on success; that case gives an empty list, not an error.
  if (*rows) {
    for (const Row& row : **rows) users.push_back(userFromRow(row));
  }
  return users;
}

Result<std::vector<Company>> CompaniesList(const SqlConnection& sql, std::string_view instanceType) {
  auto rows = sql.Many(companiesQuery(instanceType));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Company> companies;
  if (*rows) {
    for (const Row& row : **rows) companies.push_back(companyFromRow(row));
  }
  return companies;
}

}  // namespace varlo::agent
