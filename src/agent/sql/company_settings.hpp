#pragma once
// A company database's settings: where its documents folder is. The
// accounting software keeps its settings as one Windows-1250 blob in the
// table `sKonfig`; the folder follows the field name "m_sPathDoc" there.
#include <optional>
#include <string>
#include <string_view>

#include "agent/sql/sql_connection.hpp"
#include "base/result.hpp"
#include "codec/record.hpp"

namespace varlo::agent {

// JSON: "db_name", "doc_path", in this order.
struct CompanySettings {
  std::string DBName;                  // the database name as requested
  std::optional<std::string> DocPath;  // the documents folder, or null

  static constexpr auto JsonFields() {
    return codec::Fields(codec::Field("db_name", &CompanySettings::DBName),
                         codec::Field("doc_path", &CompanySettings::DocPath));
  }
  friend bool operator==(const CompanySettings&, const CompanySettings&) = default;
};

// Reads the settings of the database `dbName` ("##" and "#sys_" in the name
// are expanded as in every query). std::nullopt when `sKonfig` has no row.
// Fails with "dbName is required" (running no query) for an empty name, with
// the query's error unchanged, or with "settings is not a byte array".
[[nodiscard]] Result<std::optional<CompanySettings>> GetCompanySettings(const SqlConnection& sql,
                                                                        std::string_view dbName);

// The query for a database name whose placeholders are already expanded: the
// name enters as a bracket-quoted identifier and as a string literal, each
// quoted so that no name can change what the statement does.
std::string companySettingsQuery(std::string_view expandedDbName);

// The documents folder in the decoded settings text, or std::nullopt.
std::optional<std::string> extractDocPath(std::string_view settings);

}  // namespace varlo::agent
