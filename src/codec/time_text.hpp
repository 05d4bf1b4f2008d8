#pragma once
// Points in time as RFC 3339 text, in the two forms the codec writes and the
// one strict form it reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::codec {

// Calendar fields of a point in time as seen at its own UTC offset.
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);
int DaysInMonth(std::int64_t year, int month);

// The calendar fields of `t` at its own offset.
CivilTime LocalCivil(const Time& t);

// The writer's form: "2024-03-01T10:00:00.5+01:00". The fraction has up to
// nine digits with trailing zeros dropped (none at all when zero); a zero
// offset is written "Z". Fails for a year outside 0..9999, an offset of 24
// hours or more, or nanoseconds outside 0..999,999,999; nothing is appended
// then.
[[nodiscard]] Status AppendTimeText(std::string& out, const Time& t);

// The same form written into `buf`, which holds at least kMaxTimeText bytes;
// returns the length written.
inline constexpr std::size_t kMaxTimeText = 40;
[[nodiscard]] Result<std::size_t> FormatTimeText(const Time& t, char* buf);

// The whole-second form of date markers: "2024-03-01T10:00:00+01:00". The
// fraction is dropped, not rounded. Never fails: a year outside 0..9999 is
// written with a sign or more digits rather than refused.
void AppendTimeSeconds(std::string& out, const Time& t);
std::string TimeSecondsText(const Time& t);

// Strict RFC 3339 reading: "YYYY-MM-DDTHH:MM:SS", an optional "." with one
// or more fraction digits (digits past the ninth are ignored), then "Z" or a
// signed "HH:MM" offset (hours 00..23, minutes 00..59). The day must exist
// in the calendar; hours run to 23, minutes and seconds to 59. Nothing else
// is accepted: no lower-case "t" or "z", no blank separator, no comma.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace varlo::codec
