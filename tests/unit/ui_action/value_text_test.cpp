// Default text of floating-point values and the number readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/action/reflect.hpp"
#include "ui/action/value_text.hpp"

namespace varlo::ui {
namespace {

// The cases pin the format: plain decimals from 0.0001 up to 999999, an exponent with a sign and
// at least two digits outside that range ("1e-05", "1e+06"), and the shortest digits that read
// back at the given width. For example, 0.1f prints "0.1" with 32 bits but "0.10000000149011612"
// with 64.
TEST(FormatFloatText, ShortestFormWithExponentOutsideTheDecimalRange) {
  struct Case {
    double value;
    int bits;
    std::string text;
  };
  const Case cases[] = {
      {0, 64, "0"},
      {-0.0, 64, "-0"},
      {1, 64, "1"},
      {1.5, 64, "1.5"},
      {-2.25, 64, "-2.25"},
      {0.1, 64, "0.1"},
      {0.0001, 64, "0.0001"},
      {0.00001, 64, "1e-05"},
      {0.000012345, 64, "1.2345e-05"},
      {999999, 64, "999999"},
      {1000000, 64, "1e+06"},
      {123456789, 64, "1.23456789e+08"},
      {1e21, 64, "1e+21"},
      {1e100, 64, "1e+100"},
      {5e-324, 64, "5e-324"},
      {std::numeric_limits<double>::max(), 64, "1.7976931348623157e+308"},
      {0.1 + 0.2, 64, "0.30000000000000004"},
      {static_cast<double>(0.1f), 64, "0.10000000149011612"},
      {static_cast<double>(0.1f), 32, "0.1"},
      {static_cast<double>(3.4028234663852886e38f), 32, "3.4028235e+38"},
      {std::numeric_limits<double>::infinity(), 64, "+Inf"},
      {-std::numeric_limits<double>::infinity(), 64, "-Inf"},
      {std::nan(""), 64, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloatText(c.value, c.bits), c.text) << c.text;
}

// Integers accept leading zeros and the full int64 and uint64 ranges; they refuse a leading space,
// a doubled sign, or a "+" on the unsigned reader. Errors read "parsing "<text>": invalid syntax"
// or "... value out of range".
TEST(NumberReaders, AcceptAndRefuse) {
  EXPECT_EQ(*ParseDecimalInt("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*ParseDecimalInt("007"), 7);
  EXPECT_EQ(ParseDecimalInt("--1").error().message, "parsing \"--1\": invalid syntax");
  EXPECT_EQ(ParseDecimalInt(" 1").error().message, "parsing \" 1\": invalid syntax");
  EXPECT_EQ(ParseDecimalInt("-9223372036854775809").error().message,
            "parsing \"-9223372036854775809\": value out of range");
  EXPECT_EQ(ParseDecimalUint("+1").error().message, "parsing \"+1\": invalid syntax");
  EXPECT_EQ(*ParseDecimalUint("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());

  EXPECT_EQ(*ParseDecimalFloat("1e-400"), 0.0);  // underflow reads as zero
  EXPECT_TRUE(std::isinf(*ParseDecimalFloat("-inf")));
  EXPECT_TRUE(std::isnan(*ParseDecimalFloat("NaN")));
  EXPECT_EQ(*ParseDecimalFloat("5."), 5.0);
  // A hex float needs its "p" exponent: "0x10p0" reads 16 but "0x10" is refused, as are a bare
  // sign, a dangling "e", and trailing space or comma.
  EXPECT_EQ(*ParseDecimalFloat("0x10p0"), 16.0);
  for (std::string_view bad : {"", "+", "-", "+-1", "1e", "1 ", "0x10", "1,5", "e5"}) {
    EXPECT_FALSE(ParseDecimalFloat(bad)) << bad;
  }
  // Overflow is an error, while underflow ("1e-400" above) quietly reads as zero.
  EXPECT_EQ(ParseDecimalFloat("-1e400").error().message, "parsing \"-1e400\": value out of range");
}

}  // namespace
}  // namespace varlo::ui
