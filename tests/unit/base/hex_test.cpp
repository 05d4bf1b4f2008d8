// Bytes as hexadecimal digits.
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varlo {
namespace {

TEST(Hex, EncodesBytesInEitherCaseWithAnOptionalSeparator) {
  // 0x00 and 0x0f show that every byte gives two digits with a leading zero, for example 0x0f
  // becomes "0f".
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
  struct Case {
    HexCase letters;
    std::string_view separator;
    std::string_view want;
  };
  const Case cases[] = {
      {HexCase::lower, "", "000fa5ff10"},
      {HexCase::upper, "", "000FA5FF10"},
      {HexCase::upper, ":", "00:0F:A5:FF:10"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeHex(bytes, c.letters, c.separator), c.want);
  // No bytes give an empty string; with ":" five bytes get four separators, so separators go only
  // between bytes.
  EXPECT_EQ(EncodeHex({}), "");
  std::string out = "%";
  // AppendHex adds digits after the existing "%" and keeps it, giving "%E9".
  AppendHex(out, 0xe9, HexCase::upper);
  EXPECT_EQ(out, "%E9");
}

}  // namespace
}  // namespace varlo
