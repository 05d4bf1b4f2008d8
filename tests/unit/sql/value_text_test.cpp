// Conversions of the driver's decimal and date texts into row values.
#include <gtest/gtest.h>

#include <ctime>

#include "agent/sql/value_text.hpp"
#include "support/civil_time.hpp"

namespace varlo::agent {
namespace {

using testing::UtcSeconds;

// The fraction is padded to exactly scale digits, a bare leading point gains a 0, and the sign is
// kept. The 30-digit integer part comes back unchanged, so no floating-point rounding is involved.
TEST(FormatDecimal, GivesExactlyTheColumnsScale) {
  const struct {
    const char* text;
    int scale;
    const char* expected;
  } cases[] = {
      {"12.5", 2, "12.50"},      {"12.50", 2, "12.50"},   {".5", 4, "0.5000"},
      {"-.25", 2, "-0.25"},      {"-3", 0, "-3"},         {"7", 3, "7.000"},
      {"0", 2, "0.00"},          {"-12.3456", 4, "-12.3456"},
      {"123456789012345678901234567890.12345678", 8, "123456789012345678901234567890.12345678"},
  };
  for (const auto& c : cases) {
    auto out = formatDecimal(c.text, c.scale);
    ASSERT_TRUE(out) << c.text;
    EXPECT_EQ(*out, c.expected) << c.text << " scale " << c.scale;
  }
}

// An exponent, a comma separator, a second point, a lone sign and empty text are all refused.
TEST(FormatDecimal, RefusesWhatIsNotADecimalNumber) {
  for (const char* text : {"", "-", "1e5", "12,5", "abc", "1.2.3"}) {
    EXPECT_FALSE(formatDecimal(text, 2)) << text;
  }
}

// Fractions of any length up to nine digits are scaled to nanoseconds: ".500" gives 500000000 and
// ".1234567" gives 123456700. Years below 1000 may come with or without zero padding. For "+01:30"
// the offset is 5400 seconds, and 10:11:12 less 1:30 gives 08:41:12 UTC.
TEST(ParseSqlTime, ReadsEveryFormOfTheDriver) {
  const struct {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::int32_t offset;
  } cases[] = {
      {"2024-03-01", UtcSeconds(2024, 3, 1, 0, 0, 0), 0, 0},
      {"2024-03-01 10:11:12", UtcSeconds(2024, 3, 1, 10, 11, 12), 0, 0},
      {"2024-03-01 10:11:12.500", UtcSeconds(2024, 3, 1, 10, 11, 12), 500000000, 0},
      {"2024-03-01 10:11:12.1234567", UtcSeconds(2024, 3, 1, 10, 11, 12), 123456700, 0},
      {"2024-02-29 23:59:59.999999999", UtcSeconds(2024, 2, 29, 23, 59, 59), 999999999, 0},
      // A zone keeps its offset; the instant is the local time less the offset.
      {"2024-03-01 10:11:12.1234567 +01:30", UtcSeconds(2024, 3, 1, 8, 41, 12), 123456700, 5400},
      {"2024-03-01 00:30:00 -02:00", UtcSeconds(2024, 3, 1, 2, 30, 0), 0, -7200},
      {"1900-01-01 00:00:00.000", UtcSeconds(1900, 1, 1, 0, 0, 0), 0, 0},
      {"1-01-01", UtcSeconds(1, 1, 1, 0, 0, 0), 0, 0},
      {"1-01-01 00:00:00.0000000", UtcSeconds(1, 1, 1, 0, 0, 0), 0, 0},
      {"999-12-31 23:59:59", UtcSeconds(999, 12, 31, 23, 59, 59), 0, 0},
      {"0001-01-01", UtcSeconds(1, 1, 1, 0, 0, 0), 0, 0},
      // A time of day alone stands on the first day of year 1.
      {"10:11:12.1234567", UtcSeconds(1, 1, 1, 10, 11, 12), 123456700, 0},
  };
  for (const auto& c : cases) {
    auto t = parseSqlTime(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    EXPECT_EQ(t->unixSeconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.text;
  }
}

// Refused: February 30, month 13, hour 25, minute 61, a trailing point, a one-digit offset hour
// and trailing text.
TEST(ParseSqlTime, RefusesMalformedText) {
  for (const char* text : {"", "2024-02-30", "2024-13-01", "2024-03-01 25:00:00", "10:61:00", "2024-03-01 10:11:12.",
                           "2024-03-01 10:11:12 +1:00", "yesterday", "2024-03-01 10:11:12 x"}) {
    EXPECT_FALSE(parseSqlTime(text)) << text;
  }
}

// 0.1f converted directly to double gives 0.100000001490116..., so equality with 0.1 means
// widening goes through the float's shortest decimal form. 16777216 is 2^24, which both types hold
// exactly.
TEST(WidenReal, KeepsTheShortestDecimalForm) {
  EXPECT_EQ(widenReal(0.1f), 0.1);
  EXPECT_EQ(widenReal(-3.25f), -3.25);
  EXPECT_EQ(widenReal(16777216.0f), 16777216.0);
}

}  // namespace
}  // namespace varlo::agent
