/*
 * Turns the texts a driver gives for decimals and dates into row values, and a float into the
 * double with the same shortest form. parseSqlTime reads an optional date, an optional clock and
 * an optional zone, checks ranges through daysInMonth and counts days through daysFromCivil.
 * AppendDecimal checks the whole text before writing to `out`, and formatDecimal runs it on an
 * empty string.
 */
#include "agent/sql/value_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace varlo::agent {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // Never reads past the end; `pos` moves only on success, while `out` may hold a partial value
  // after a failure.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!isDigit(c)) return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12; February has 29 days in leap years, so 1900-02-29 fails and 2000-02-29
// passes.
int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Years are counted from March, so the leap day ends the year; for 1970-01-01 this gives year
// 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Howard Hinnant's days_from_civil.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Status AppendDecimal(std::string& out, std::string_view text, int scale) {
  bool negative = false;
  // The sign is only noted here; nothing is written until every character has been checked, so
  // `out` stays unchanged on failure, and a lone sign or "." fails.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return Fail("invalid decimal text");
  for (char c : whole) {
    if (!isDigit(c)) return Fail("invalid decimal text");
  }
  for (char c : fraction) {
    if (!isDigit(c)) return Fail("invalid decimal text");
  }
  if (negative) out += '-';
  out += whole.empty() ? std::string_view("0") : whole;
  if (scale > 0) {
    const auto digits = static_cast<std::size_t>(scale);
    out += '.';
    // Extra fraction digits are cut, not rounded: ("1.239", 2) gives "1.23"; a scale of zero or
    // less drops both the fraction and the point.
    out += fraction.substr(0, digits);
    if (fraction.size() < digits) out.append(digits - fraction.size(), '0');
  }
  return Ok();
}

Result<std::string> formatDecimal(std::string_view text, int scale) {
  std::string out;
  if (auto st = AppendDecimal(out, text, scale); !st) return std::unexpected(st.error());
  return out;
}

Result<codec::Time> parseSqlTime(std::string_view text) {
  const auto invalid = [&] { return Fail("invalid date or time text: " + std::string(text)); };
  std::size_t pos = 0;
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;

  // FreeTDS writes years below 1000 without leading zeros ("1-01-01").
  std::size_t yearDigits = 0;
  while (yearDigits < 4 && yearDigits < text.size() && isDigit(text[yearDigits])) ++yearDigits;
  // A date needs at least yearDigits + 6 characters ("1-01-01" for one digit), so the reads after
  // the year stay in bounds; "12:30:00" has ':' after its digits and is read as a clock.
  const bool hasDate = yearDigits > 0 && text.size() >= yearDigits + 6 && text[yearDigits] == '-';
  if (hasDate) {
    if (!readNumber(text, pos, yearDigits, year) || text[pos++] != '-' || !readNumber(text, pos, 2, month) ||
        text[pos++] != '-' || !readNumber(text, pos, 2, day)) {
      return invalid();
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return invalid();
    if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) ++pos;
  }
  const bool hasClock = pos + 2 < text.size() && text[pos + 2] == ':';
  if (hasClock) {
    if (!readNumber(text, pos, 2, hour) || text[pos++] != ':' || !readNumber(text, pos, 2, minute) ||
        pos >= text.size() || text[pos++] != ':' || !readNumber(text, pos, 2, second)) {
      return invalid();
    }
    if (hour > 23 || minute > 59 || second > 59) return invalid();
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      // The first fraction digit counts tenths of a second: ".1234567" gives 123456700 ns.
      std::uint32_t scale = 100000000;
      std::size_t digits = 0;
      for (; pos < text.size() && isDigit(text[pos]); ++pos, ++digits) {
        nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
        scale /= 10;  // digits past the ninth are below a nanosecond
      }
      if (digits == 0) return invalid();
    }
  }
  if (!hasDate && !hasClock) return invalid();
  if (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size()) {
    const char sign = text[pos++];
    int zoneHours = 0, zoneMinutes = 0;
    if ((sign != '+' && sign != '-') || !readNumber(text, pos, 2, zoneHours) || pos >= text.size() ||
        text[pos++] != ':' || !readNumber(text, pos, 2, zoneMinutes) || pos != text.size() || zoneMinutes > 59) {
      return invalid();
    }
    // "+01:30" gives 5400 seconds and "-01:30" gives -5400.
    offset = (zoneHours * 3600 + zoneMinutes * 60) * (sign == '-' ? -1 : 1);
  }
  // Subtracting the offset turns the local reading into the instant: "1970-01-02 00:00:00 +01:00"
  // gives local 86400 and then 82800 seconds.
  const std::int64_t local = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                             hour * 3600 + minute * 60 + second;
  return codec::Time{local - offset, nanos, offset};
}

double widenReal(float value) {
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // `out` starts as the plain widening and is kept if parsing fails; to_chars on a float writes
  // the shortest text that reads back as that float, which from_chars then reads as a double.
  double out = value;
  std::from_chars(buffer.data(), written.ptr, out);
  return out;
}

}  // namespace varlo::agent
