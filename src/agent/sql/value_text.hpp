#pragma once
// Pure conversions from the texts the ODBC driver delivers for decimals and
// dates to the values of a result row.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::agent {

// A decimal number's text with exactly `scale` digits after the point and at
// least one before it: ("12.5", 2) -> "12.50", (".5", 4) -> "0.5000",
// ("-3", 0) -> "-3". Fails on text that is not a plain decimal number.
[[nodiscard]] Result<std::string> formatDecimal(std::string_view text, int scale);
// The same form appended to `out` (which is left unchanged on failure).
[[nodiscard]] Status AppendDecimal(std::string& out, std::string_view text, int scale);

// A date or time text as SQL Server's drivers write it -- "YYYY-MM-DD",
// "hh:mm:ss[.fffffff]", "YYYY-MM-DD hh:mm:ss[.fffffff]" (a year below 1000
// also with fewer digits), each optionally
// followed by a zone "+hh:mm" / "-hh:mm" (with or without a blank before it)
// -- as a point in time. Without a zone the value is taken as UTC; a time of
// day alone stands on 0001-01-01; a date alone at midnight.
[[nodiscard]] Result<codec::Time> parseSqlTime(std::string_view text);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// The value of a `real` column as the double with the same shortest decimal
// form (0.1f becomes 0.1, not 0.100000001490116...).
double widenReal(float value);

}  // namespace varlo::agent
