/*
 * Converts between Time values and RFC 3339 text. Each formatter first calls LocalCivil, which
 * shifts the Unix seconds by the stored offset and splits them into calendar fields with the
 * day-count conversions; put2 and putDateTime then write fixed-width digits. FormatTimeText
 * refuses what the strict form cannot hold, while AppendTimeSeconds writes a wider or signed year
 * instead. ParseRFC3339 runs the day arithmetic the other way and subtracts the offset.
 */
#include "codec/time_text.hpp"

#include <charconv>
#include <cstdlib>

namespace varlo::codec {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, unlike C++ division: floorDiv(-1, 86400) is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The result takes the sign of b: floorMod(-1, 86400) is 86399, so a time before 1970 still gets a
// clock time in 0..86399.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

bool isLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

char* put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Decimal digits of v, left-padded with zeros to `width`, with a leading "-"
// for a negative value.
void appendPadded(std::string& out, std::int64_t v, int width) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    out += '-';
    // Negating in unsigned arithmetic gives the magnitude even for the smallest int64, whose
    // signed negation would overflow.
    u = 0 - u;
  }
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u);
  const auto n = static_cast<int>(end - buf);
  if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(buf, end);
}

// Date and clock part "YYYY-MM-DDTHH:MM:SS" for a year of four digits.
char* putDateTime(char* p, const CivilTime& c) {
  const auto y = static_cast<int>(c.year);
  p = put2(p, y / 100);
  p = put2(p, y % 100);
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  p = put2(p, c.day);
  *p++ = 'T';
  p = put2(p, c.hour);
  *p++ = ':';
  p = put2(p, c.minute);
  *p++ = ':';
  return put2(p, c.second);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Two ASCII digits at s[i], or -1.
int num2(std::string_view s, std::size_t i) {
  // Reads s[i] and s[i + 1] unchecked, so callers first make sure the text is long enough.
  if (!digit(s[i]) || !digit(s[i + 1])) return -1;
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

}  // namespace

// Counts years from March 1, so the leap day falls last and each 400-year era has 146097 days.
// Tracing 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 -
// 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

CivilTime LocalCivil(const Time& t) {
  // Split first so that adding the offset cannot overflow.
  const std::int64_t secondsOfDay = floorMod(t.unixSeconds, kSecondsPerDay) + t.offsetSeconds;
  // Example: unixSeconds -1 with offset 3600 gives secondsOfDay 89999, days -1 + 1 = 0 and sod
  // 3599, that is 1970-01-01T00:59:59.
  const std::int64_t days = floorDiv(t.unixSeconds, kSecondsPerDay) + floorDiv(secondsOfDay, kSecondsPerDay);
  const std::int64_t sod = floorMod(secondsOfDay, kSecondsPerDay);
  CivilTime c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

Status AppendTimeText(std::string& out, const Time& t) {
  char buf[kMaxTimeText];
  auto n = FormatTimeText(t, buf);
  if (!n) return std::unexpected(n.error());
  out.append(buf, *n);
  return Ok();
}

Result<std::size_t> FormatTimeText(const Time& t, char* buf) {
  if (t.nanos > 999'999'999) return Fail("json: time nanoseconds outside of range [0,999999999]");
  const CivilTime c = LocalCivil(t);
  if (c.year < 0 || c.year > 9999) return Fail("json: time year outside of range [0,9999]");
  // The zone is written in whole minutes, truncated toward zero.
  const std::int32_t zone = t.offsetSeconds / 60;
  const std::int32_t absZone = zone < 0 ? -zone : zone;
  if (t.offsetSeconds != 0 && absZone / 60 >= 24) return Fail("json: time zone offset hour outside of range [0,23]");

  char* p = putDateTime(buf, c);
  // Trailing zeros are stripped first: nanos 500000000 divides down to n 5 with one digit, written
  // as ".5". The loop ends because nanos is non-zero here.
  if (t.nanos != 0) {
    *p++ = '.';
    std::uint32_t n = t.nanos;
    int digits = 9;
    while (n % 10 == 0) {
      n /= 10;
      --digits;
    }
    // Fills from the right so that leading zeros stay: nanos 5000 leaves n 5 with six digits and
    // writes ".000005".
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    p += digits;
  }
  // Only an offset of exactly zero gives "Z"; a non-zero offset under one minute, such as 30
  // seconds, has zone 0 and is written "+00:00".
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = zone < 0 ? '-' : '+';
    p = put2(p, absZone / 60);
    *p++ = ':';
    p = put2(p, absZone % 60);
  }
  return static_cast<std::size_t>(p - buf);
}

void AppendTimeSeconds(std::string& out, const Time& t) {
  const CivilTime c = LocalCivil(t);
  if (c.year >= 0 && c.year <= 9999) {
    char buf[24];
    out.append(buf, putDateTime(buf, c));
  } else {
    // A wider year keeps its own digits and sign, for example -1 becomes "-0001" and 12345 stays
    // "12345". The rest is formatted with year 0 and its "0000" skipped.
    appendPadded(out, c.year, 4);
    char buf[24];
    CivilTime rest = c;
    rest.year = 0;
    char* p = putDateTime(buf, rest);
    out.append(buf + 4, p);  // "-MM-DDTHH:MM:SS"
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  const std::int32_t zone = t.offsetSeconds / 60;
  const std::int32_t absZone = zone < 0 ? -zone : zone;
  out += zone < 0 ? '-' : '+';
  // Padding sets only a minimum width, so an offset of 25 hours is written "+25:00" rather than
  // refused.
  appendPadded(out, absZone / 60, 2);
  out += ':';
  appendPadded(out, absZone % 60, 2);
}

std::string TimeSecondsText(const Time& t) {
  std::string out;
  AppendTimeSeconds(out, t);
  return out;
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  // "2006-01-02T15:04:05" is the fixed part.
  if (s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const int y1 = num2(s, 0), y2 = num2(s, 2);
  const int month = num2(s, 5), day = num2(s, 8);
  const int hour = num2(s, 11), minute = num2(s, 14), second = num2(s, 17);
  if (y1 < 0 || y2 < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const std::int64_t year = y1 * 100 + y2;
  if (day > DaysInMonth(year, month)) return std::nullopt;

  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && digit(s[i])) {
      if (i - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" gives 5 with one digit, then 500000000.
    for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
  }

  std::int32_t offset = 0;
  // The remainder must be exactly "Z" or a six-byte signed offset, so trailing text or a missing
  // zone fails.
  const std::string_view zone = s.substr(i);
  if (zone == "Z") {
    offset = 0;
  } else {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const int oh = num2(zone, 1), om = num2(zone, 4);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60;
    if (zone[0] == '-') offset = -offset;
  }

  // The wall-clock seconds minus the offset give Unix seconds: "1970-01-01T01:00:00+01:00" yields
  // local 3600 and unixSeconds 0.
  const std::int64_t local = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Time{local - offset, nanos, offset};
}

}  // namespace varlo::codec
