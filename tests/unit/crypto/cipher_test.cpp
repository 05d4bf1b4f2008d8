/*
 * Checks the password cipher against an independent Python script and pins its stored-text format
 * and decode errors. All tests share one cipher built from a fixed passphrase and salt;
 * reference() runs the script with the same passphrase and salt and the plain text in hex, and can
 * ask it to skip padding so Decode sees final blocks Encode never makes. Stored text is base64 of
 * whole 16-byte blocks, and Encode returns the same text for the same input.
 */
#include "crypto/cipher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/deployment.hpp"
#include "support/run_command.hpp"

namespace varlo::crypto {
namespace {

using testing::RunCommand;
using testing::ShellQuote;

const std::string kPassphrase = "Zq7-pass+phrase";  // 15 characters
const std::string kSaltHex = "00112233445566778899aabbccdd";

std::vector<std::uint8_t> salt() { return *config::DecodeHex(kSaltHex); }

const Cipher& cipher() {
  static const Cipher c = *CreateCipher(kPassphrase, salt());
  return c;
}

// High nibble first, so byte 0x3a becomes "3a".
std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The independent implementation's stored text for `plain`.
std::string reference(std::string_view plain, bool nopad = false, const std::string& passphrase = kPassphrase) {
  auto r = RunCommand("python3 " + ShellQuote(REFERENCE_CIPHER) + " " + ShellQuote(passphrase) + " " + kSaltHex +
                      " " + ShellQuote(hexOf(plain)) + (nopad ? " nopad" : ""));
  // An EXPECT rather than an ASSERT, since this helper returns a value.
  EXPECT_EQ(r.exitCode, 0);
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

TEST(Cipher, MatchesIndependentImplementation) {
  const std::vector<std::string> plains = {"", "a", "heslo123", std::string(15, 'x'), std::string(16, 'y'),
                                           "Žluťoučký kůň; pwd}={x", std::string(33, '\0')};
  for (const auto& plain : plains) {
    auto stored = cipher().Encode(plain);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(*stored, reference(plain)) << "plain of length " << plain.size();
    auto back = cipher().Decode(*stored);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, plain);
  }
}

TEST(Cipher, StoredTextLengths) {
  auto empty = cipher().Encode("");
  ASSERT_TRUE(empty);
  // 24 base64 characters are 16 bytes, so even an empty plain text gets one full block.
  EXPECT_EQ(empty->size(), 24u);
  EXPECT_TRUE(empty->ends_with("=="));
  auto sixteen = cipher().Encode(std::string(16, 'p'));
  ASSERT_TRUE(sixteen);
  // 16 plain bytes plus a full padding block make 32 bytes, written as 44 characters.
  EXPECT_EQ(sixteen->size(), 44u);
  EXPECT_EQ(*cipher().Encode("same"), *cipher().Encode("same"));
}

TEST(Cipher, DecodeErrors) {
  struct Case {
    std::string token;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "plaintext is empty"},
      {"AAAAAAAAAAAAAAAA", "ciphertext is not a multiple of the block size"},  // 12 bytes
      {"AAAA*AAA", "illegal base64 data at input byte 4"},
      {"AAA", "illegal base64 data at input byte 3"},
      {"A===", "illegal base64 data at input byte 1"},
      {"AA==AAAA", "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    auto r = cipher().Decode(c.token);
    ASSERT_FALSE(r) << "token " << c.token;
    EXPECT_EQ(r.error().message, c.error) << "token " << c.token;
  }
}

TEST(Cipher, PaddingRuleLooksOnlyAtTheLastByte) {
  // A block whose last byte is 0 removes nothing.
  std::string block(15, 'k');
  block += '\0';
  auto r = cipher().Decode(reference(block, true));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, block);

  // Other padding bytes are not compared: "ab" + 14 bytes of 3... ending in 3.
  std::string loose = "abcdefghijklm" + std::string("\x01\x02\x03", 3);
  auto trimmed = cipher().Decode(reference(loose, true));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, "abcdefghijklm");

  // A last byte above 16 is invalid padding.
  std::string bad(15, 'z');
  // 0x11 is 17, more than one block's worth of padding.
  bad += '\x11';
  auto invalid = cipher().Decode(reference(bad, true));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid padding");
}

TEST(Cipher, AnotherPassphraseDoesNotReadTheText) {
  auto other = CreateCipher("another-passphr", salt());
  ASSERT_TRUE(other);
  auto stored = cipher().Encode("secret password");
  ASSERT_TRUE(stored);
  auto r = other->Decode(*stored);
  // The other cipher may fail or produce other text; both count as not reading it.
  EXPECT_TRUE(!r || *r != "secret password");
}

TEST(Cipher, EmptySecretIsRefused) {
  auto c = CreateCipher("", salt());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "secret cannot be empty");
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    auto encoded = Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, bytes);
    // Lengths 0 to 39 cover every remainder modulo 3, and the multiplier spreads byte values
    // across the range.
    bytes += static_cast<char>(n * 37 + 200);
  }
}

}  // namespace
}  // namespace varlo::crypto
