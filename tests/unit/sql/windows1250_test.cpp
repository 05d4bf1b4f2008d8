// The Windows-1250 decoder against the C library's own converter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "agent/sql/windows1250.hpp"

namespace varlo::agent {
namespace {

// The byte converted by iconv, or nothing when iconv calls it undefined.
std::optional<std::string> iconvDecode(unsigned char byte) {
  iconv_t cd = ::iconv_open("UTF-8", "CP1250");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  std::size_t inLeft = 1, outLeft = sizeof out;
  const std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(out, sizeof out - outLeft);
}

TEST(Windows1250, EveryByteAgreesWithTheSystemConverter) {
  const iconv_t probe = ::iconv_open("UTF-8", "CP1250");
  ASSERT_NE(probe, reinterpret_cast<iconv_t>(-1)) << "no CP1250 converter";
  ::iconv_close(probe);
  int undefined = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string decoded = decodeWindows1250(std::string(1, static_cast<char>(b)));
    const auto expected = iconvDecode(static_cast<unsigned char>(b));
    if (expected) {
      EXPECT_EQ(decoded, *expected) << "byte " << b;
    } else {
      ++undefined;
      EXPECT_EQ(decoded, "\uFFFD") << "byte " << b;
    }
  }
  EXPECT_EQ(undefined, 5);
}

TEST(Windows1250, DecodesCzechAndSlovakText) {
  // "Účtovníctvo Žilina" as the accounting software stores it.
  const std::string bytes = "\xDA\xE8tovn\xED" "ctvo \x8E" "ilina";
  EXPECT_EQ(decodeWindows1250(bytes), "Účtovníctvo Žilina");
  EXPECT_EQ(decodeWindows1250(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace varlo::agent
