/*
 * Checks calendar arithmetic and the two text forms of Time, which holds UTC seconds, nanoseconds
 * and an offset in seconds. CivilFromDays, DaysFromCivil and DaysInMonth are compared with
 * std::chrono for every day of years -3 to 10003. AppendTimeText writes the full form with a
 * trimmed fraction. It fails and leaves the output untouched for years outside 0000 to 9999,
 * offsets of a whole day, or a full second of nanoseconds. TimeSecondsText still gives
 * whole-second text for such years. ParseRFC3339 enforces a strict grammar and the calendar, and
 * each result is checked by writing it back.
 */
#include "codec/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace varlo::codec {
namespace {

// A time from its calendar fields at the given offset, computed with the
// standard library's calendar rather than the code under test.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanos, std::int32_t offset) {
  using namespace std::chrono;
  const sys_days date = year{y} / month{mo} / std::chrono::day{d};
  // These are local wall-clock seconds; subtracting the offset gives the UTC seconds Time stores,
  // so 10:00 at +01:00 (3600) is stored as 09:00 UTC.
  const std::int64_t local = date.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
  return Time{local - offset, nanos, offset};
}

TEST(CivilCalendarTest, AgreesWithStandardCalendar) {
  using namespace std::chrono;
  // Every day from 0000-01-01 to 9999-12-31 and a stretch on each side.
  const int from = sys_days{year{-3} / 1 / 1}.time_since_epoch().count();
  const int to = sys_days{year{10003} / 12 / 31}.time_since_epoch().count();
  for (int days = from; days <= to; ++days) {
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    std::int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    ASSERT_EQ(y, static_cast<int>(ymd.year()));
    ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(ymd.month())));
    ASSERT_EQ(d, static_cast<int>(static_cast<unsigned>(ymd.day())));
    // The day number must come back unchanged through DaysFromCivil, so the two conversions are
    // exact inverses over the whole range.
    ASSERT_EQ(DaysFromCivil(y, m, d), days);
    // last picks each month's final day, which checks DaysInMonth for February in both leap and
    // common years.
    ASSERT_EQ(DaysInMonth(y, m), static_cast<int>(static_cast<unsigned>((ymd.year() / ymd.month() / last).day())));
  }
}

struct TextCase {
  Time time;
  const char* text;  // nullptr: no text form
};

TEST(TimeTextTest, WriterForm) {
  // The fraction drops trailing zeros but no significant digit: 100 ns is .0000001 and 120000000
  // ns is .12. Offsets up to ±23:59 pass while ±24:00 fails, years run 0000 to 9999, and
  // 1000000000 nanoseconds is out of range.
  const TextCase cases[] = {
      {at(2024, 3, 1, 10, 0, 0, 0, 3600), "2024-03-01T10:00:00+01:00"},
      {at(2024, 3, 1, 10, 0, 0, 500000000, 3600), "2024-03-01T10:00:00.5+01:00"},
      {at(2024, 3, 1, 10, 0, 0, 123456789, 0), "2024-03-01T10:00:00.123456789Z"},
      {at(2024, 3, 1, 10, 0, 0, 100, 0), "2024-03-01T10:00:00.0000001Z"},
      {at(2024, 3, 1, 10, 0, 0, 120000000, -5400), "2024-03-01T10:00:00.12-01:30"},
      {at(2024, 12, 31, 23, 59, 59, 0, 23 * 3600 + 59 * 60), "2024-12-31T23:59:59+23:59"},
      {at(1969, 12, 31, 23, 59, 59, 999999999, 0), "1969-12-31T23:59:59.999999999Z"},
      {at(0, 1, 1, 0, 0, 0, 0, 0), "0000-01-01T00:00:00Z"},
      {at(9999, 12, 31, 23, 59, 59, 0, 0), "9999-12-31T23:59:59Z"},
      {at(1, 1, 1, 0, 0, 0, 0, 0), "0001-01-01T00:00:00Z"},
      {at(10000, 1, 1, 0, 0, 0, 0, 0), nullptr},
      {at(-1, 12, 31, 23, 59, 59, 0, 0), nullptr},
      {at(2024, 3, 1, 10, 0, 0, 0, 24 * 3600), nullptr},
      {at(2024, 3, 1, 10, 0, 0, 0, -24 * 3600), nullptr},
      {Time{0, 1000000000, 0}, nullptr},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that success appends and failure leaves the text as it was.
    std::string out = "x";
    const auto st = AppendTimeText(out, c.time);
    if (c.text == nullptr) {
      EXPECT_FALSE(st.has_value()) << out;
      EXPECT_EQ(out, "x");
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().message;
      EXPECT_EQ(out, std::string("x") + c.text);
    }
  }
}

TEST(TimeTextTest, MarkerFormDropsFractionWithoutRounding) {
  // Fractions are cut, not rounded, so .999999999 stays at :00. In 1969 the stored second is -1,
  // and adding .5 still yields :59. Years outside four digits print as they are, with five digits
  // or a leading minus, and -9000 prints as -02:30.
  const TextCase cases[] = {
      {at(2024, 3, 1, 10, 0, 0, 999999999, 3600), "2024-03-01T10:00:00+01:00"},
      {at(2024, 3, 1, 10, 0, 0, 500000000, 0), "2024-03-01T10:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 500000000, 0), "1969-12-31T23:59:59Z"},
      {at(2024, 3, 1, 0, 30, 0, 0, -9000), "2024-03-01T00:30:00-02:30"},
      {at(10000, 1, 1, 0, 0, 0, 0, 0), "10000-01-01T00:00:00Z"},
      {at(-1, 12, 31, 23, 59, 59, 0, 0), "-0001-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeSecondsText(c.time), c.text);
}

TEST(TimeTextTest, ExtremeInstantsDoNotOverflow) {
  // Adding either offset to these seconds exceeds the int64 range. The marker must still come out
  // date-shaped, and the full form must fail.
  const Time extremes[] = {Time{INT64_MAX, 999999999, INT32_MAX}, Time{INT64_MIN, 0, INT32_MIN}};
  for (const auto& t : extremes) {
    const std::string marker = TimeSecondsText(t);
    EXPECT_NE(marker.find('T'), std::string::npos) << marker;
    std::string out;
    EXPECT_FALSE(AppendTimeText(out, t).has_value());
  }
}

struct ParseCase {
  const char* text;
  const char* canonical;  // nullptr: does not parse
};

TEST(ParseRFC3339Test, StrictGrammarAndCalendar) {
  // Accepted shape: uppercase T and Z, a "." fraction of at least one digit, and ±HH:MM offsets
  // below 24:00, with both +00:00 and -00:00 reading as UTC. Fractions beyond nine digits are cut
  // to nanoseconds. Unlike the pattern, the calendar is enforced: 2024-02-30 and 1900-02-29 fail,
  // while 2000-02-29 and 0000-02-29 pass.
  const ParseCase cases[] = {
      {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},
      {"2024-03-01T10:00:00.500+01:00", "2024-03-01T10:00:00.5+01:00"},
      {"2024-03-01T10:00:00.000Z", "2024-03-01T10:00:00Z"},
      {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:00Z"},
      {"2024-03-01T10:00:00-00:00", "2024-03-01T10:00:00Z"},
      {"2024-03-01T10:00:00.123456Z", "2024-03-01T10:00:00.123456Z"},
      {"2024-03-01T10:00:00.1234567891234Z", "2024-03-01T10:00:00.123456789Z"},
      {"2024-03-01T10:00:00.000000000000Z", "2024-03-01T10:00:00Z"},
      {"2024-03-01T23:59:59+23:59", "2024-03-01T23:59:59+23:59"},
      {"2024-03-01T00:00:00-23:59", "2024-03-01T00:00:00-23:59"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-02-29T00:00:00Z", "0000-02-29T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"1900-02-29T00:00:00Z", nullptr},
      {"2024-02-30T10:00:00Z", nullptr},
      {"2024-04-31T10:00:00Z", nullptr},
      {"2024-13-01T10:00:00Z", nullptr},
      {"2024-00-01T10:00:00Z", nullptr},
      {"2024-03-00T10:00:00Z", nullptr},
      {"2024-03-01T24:00:00Z", nullptr},
      {"2024-03-01T10:60:00Z", nullptr},
      {"2024-03-01T10:00:60Z", nullptr},
      {"2024-03-01t10:00:00Z", nullptr},
      {"2024-03-01T10:00:00z", nullptr},
      {"2024-03-01 10:00:00Z", nullptr},
      {"2024-03-01T10:00:00,5Z", nullptr},
      {"2024-03-01T10:00:00.Z", nullptr},
      {"2024-03-01T10:00:00", nullptr},
      {"2024-03-01T10:00:00+01", nullptr},
      {"2024-03-01T10:00:00+0100", nullptr},
      {"2024-03-01T10:00:00+24:00", nullptr},
      {"2024-03-01T10:00:00+01:60", nullptr},
      {"2024-03-01T10:00:00Z ", nullptr},
      {"2024-03-01T1:00:00Z", nullptr},
      {"24-03-01T10:00:00Z", nullptr},
      {"+2024-03-01T10:00:00Z", nullptr},
      {"2024-3-01T10:00:00Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<Time> t = ParseRFC3339(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.text;
    std::string out;
    // The canonical text is the writer's form of the parsed value, so trailing fraction zeros and
    // zero offsets come back normalized.
    ASSERT_TRUE(AppendTimeText(out, *t).has_value());
    EXPECT_EQ(out, c.canonical) << c.text;
  }
}

TEST(ParseRFC3339Test, KeepsInstantAndOffset) {
  const auto t = ParseRFC3339("2024-03-01T10:00:00.250-01:30");
  ASSERT_TRUE(t.has_value());
  // The offset survives parsing: the value equals the one built from the same local fields at
  // -5400 seconds.
  EXPECT_EQ(*t, at(2024, 3, 1, 10, 0, 0, 250000000, -5400));
  EXPECT_EQ(t->unixSeconds, 1709292600);  // 11:30 UTC
}

}  // namespace
}  // namespace varlo::codec
