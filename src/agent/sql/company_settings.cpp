#include "agent/sql/company_settings.hpp"

#include <algorithm>

#include "agent/sql/text_trim.hpp"
#include "agent/sql/windows1250.hpp"

namespace varlo::agent {
namespace {

constexpr std::string_view kPathField = "m_sPathDoc";
constexpr std::string_view kNextFields = "m_p";

// A delimiter around the path: a control character, blank, "!" or '"'.
bool isDelimiter(char c) { return static_cast<unsigned char>(c) <= 0x22; }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// ".+" from `start` followed by a delimiter, as long as possible: the run may
// not contain a line feed (the delimiter after it may be one).
std::optional<std::string_view> longestRunBeforeDelimiter(std::string_view s, std::size_t start) {
  if (start >= s.size()) return std::nullopt;
  const std::size_t lineEnd = std::min(s.find('\n', start), s.size() - 1);
  for (std::size_t j = lineEnd; j > start; --j) {
    if (isDelimiter(s[j])) return s.substr(start, j - start);
  }
  return std::nullopt;
}

// Group 1 of the leftmost match of "[\x00-\x22]?(.+)[\x00-\x22]", where "."
// is any character but a line feed and repetition is greedy: at each start
// the form with the leading delimiter is preferred, and the longest run.
std::optional<std::string_view> pathCapture(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isContinuationByte(s[i])) continue;  // matches start at characters
    if (isDelimiter(s[i])) {
      if (auto group = longestRunBeforeDelimiter(s, i + 1)) return group;
    }
    if (auto group = longestRunBeforeDelimiter(s, i)) return group;
  }
  return std::nullopt;
}

// Doubles every occurrence of `quote`.
std::string doubled(std::string_view text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out;
}

}  // namespace

std::optional<std::string> extractDocPath(std::string_view settings) {
  const std::size_t field = settings.find(kPathField);
  if (field == std::string_view::npos) return std::nullopt;
  std::string_view piece = settings.substr(field + kPathField.size());
  piece = piece.substr(0, piece.find(kPathField));
  piece = piece.substr(0, piece.find(kNextFields));
  piece = trimSpace(piece);
  const auto group = pathCapture(piece);
  if (!group) return std::nullopt;
  std::string_view path = trimSpace(*group);
  if (!path.empty() && path.front() == '%') path.remove_prefix(1);
  return std::string(path);
}

std::string companySettingsQuery(std::string_view expandedDbName) {
  return "SELECT CONVERT(VARBINARY(MAX), \"Settings\") AS \"Settings\", N'" + doubled(expandedDbName, '\'') +
         "' AS \"Soubor\" FROM [" + doubled(expandedDbName, ']') + "].dbo.\"sKonfig\"";
}

Result<std::optional<CompanySettings>> GetCompanySettings(const SqlConnection& sql, std::string_view dbName) {
  if (dbName.empty()) return Fail("dbName is required");
  // The placeholders are expanded before quoting, so that even a prefix with
  // a bracket or an apostrophe stays inside the quotes; the statement is then
  // complete and runs without a second expansion.
  auto row = sql.oneExpanded(companySettingsQuery(expandPlaceholders(dbName, sql.prefix())));
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<CompanySettings>();
  const auto settings = (*row)->find("Settings");
  if (settings == (*row)->end() || !settings->second.isString()) return Fail("settings is not a byte array");
  const std::string text = decodeWindows1250(settings->second.asString());
  return std::optional<CompanySettings>(CompanySettings{std::string(dbName), extractDocPath(text)});
}

}  // namespace varlo::agent
