/*
 * Tests how a party id becomes an endpoint id, an endpoint name and an endpoint hash.
 * GenerateEndpointId takes a literal path when the raw id starts with "endpoint.", dropping that
 * prefix and only trimming; any other id is trimmed and normalised, that is lowercased, stripped
 * of accents by canonical decomposition, with listed punctuation and line breaks removed.
 * GenerateEndpointHash fails on an empty endpoint id and otherwise mixes its first twenty bytes,
 * repeated from the start when shorter, with a table of kEndpointHashTableBytes bytes into
 * lowercase hex. Results are compared with a Python reference that reads the same random table and
 * ids from a file and prints, per id, the normalised id and hash.
 */
#include "crypto/endpoint_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::crypto {
namespace {

struct IdCase {
  std::string partyId;
  std::string endpointId;
};

TEST(EndpointIdTest, Examples) {
  const IdCase cases[] = {
      {"endpoint.ABC Shop", "ABC Shop"},                   // literal path: prefix dropped, nothing else
      {"endpoint.  ABC Shop \t", "ABC Shop"},              // ... apart from trimming
      {"endpoint.Firma, s.r.o.", "Firma, s.r.o."},
      {"  ABC Shop  ", "abc shop"},
      {" endpoint.ABC Shop", "abc shop"},                  // trimmed first, then normalised
      {"Firma, s.r.o. (Košice)", "firma s.r.o. kosice"},
      {"Čučoriedka", "cucoriedka"},
      {"Line\nbreak", "linebreak"},
      {"Carriage\r\nreturn", "carriagereturn"},
      {"Tab\tstays", "tab\tstays"},
      {"a\\b/c,d<e>f?g|h'i\"j;k:l[m]n{o}p=q+r(s)t*u&v^w$x#y@z!1%2`3~4", "abcdefghijklmnopqrstuvwxyz1234"},
      {"Dots.hyphens-under_scores 42", "dots.hyphens-under_scores 42"},
      {"\xC2\xA0NBSP and ideographic\xE3\x80\x80", "nbsp and ideographic"},
      {"\xE2\x80\xA8Separators\xE2\x80\xA9", "separators"},
      {"e\xCC\x81\xC3\xA9", "ee"},                         // combining and precomposed accents alike
      {"\xC3\x85ngstr\xC3\xB6m \xE2\x84\xAB", "angstrom a"},  // U+212B decomposes to A and a ring
      {"\xEF\xAC\x81le", "\xEF\xAC\x81le"},                // the fi ligature is no canonical decomposition
      {"STRASSE Stra\xC3\x9F" "e", "strasse stra\xC3\x9F" "e"},
      {"\xC4\xB0stanbul", "istanbul"},                     // simple mapping of dotted capital I
      {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x83"},  // no final-sigma context
      {"x\xFFy", "x\xEF\xBF\xBDy"},                        // an invalid byte counts as U+FFFD
  };
  // The party id is printed with each failure to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(GenerateEndpointId(c.partyId), c.endpointId) << c.partyId;
}

TEST(EndpointNameTest, DropsPrefixAndTrims) {
  // Only a raw id starting with "endpoint." loses the prefix, and only one copy of it goes, as the
  // last line shows.
  EXPECT_EQ(GenerateEndpointName("endpoint. Shop "), "Shop");
  EXPECT_EQ(GenerateEndpointName(" Shop, a.s. "), "Shop, a.s.");
  EXPECT_EQ(GenerateEndpointName(" endpoint.Shop"), "endpoint.Shop");
  EXPECT_EQ(GenerateEndpointName("endpoint.endpoint.x"), "endpoint.x");
}

TEST(NormalizeStringTest, DropsPrefixItself) {
  // normalizeString drops the prefix on its own, so the two paths differ only in the normalising.
  EXPECT_EQ(normalizeString("endpoint.ABC (Shop)"), "abc shop");
  EXPECT_EQ(normalizeString("  Ab  "), "ab");
}

// A fixed seed gives the same table every run; each byte is the low 8 bits of a generator output.
std::vector<std::uint8_t> testTable() {
  std::vector<std::uint8_t> table(kEndpointHashTableBytes);
  std::mt19937 random(1234);
  for (auto& b : table) b = static_cast<std::uint8_t>(random());
  return table;
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Exactly kEndpointHashDigits characters, all lowercase hex digits.
bool isHash(const std::string& s) {
  return s.size() == kEndpointHashDigits &&
         s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(EndpointHashTest, AgreesWithIndependentImplementation) {
  const std::vector<std::string> partyIds = {
      "endpoint.ABC Shop",
      "  ABC Shop  ",
      " endpoint.ABC Shop",
      "Firma, s.r.o. (Košice)",
      "Čučoriedka",
      "Line\nbreak",
      "Tab\tstays",
      "a",
      "ab",
      "exactly twenty bytes",
      "A party id that is much longer than twenty bytes",
      "Žltý kôň úpel ďábelské ódy",
      "Příliš žluťoučký kůň",
      "ÁÉÍÓÚ ÄËÏÖÜ ŐŰ ÅØÆ Ñ Ç",
      "e\xCC\x81\xC3\xA9",
      "\xC3\x85ngstr\xC3\xB6m \xE2\x84\xAB",
      "\xEF\xAC\x81le",
      "\xC4\xB0stanbul",
      "\xCE\xA3\xCE\x99\xCE\xA3 \xCE\x86\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                // Hangul syllables
      "\xE1\x84\x80\n\xE1\x85\xA1",                          // jamo split by a line break
      "Москва ООО «Ромашка»",
      "Tiếng Việt",
      "\xC2\xA0\xE2\x80\x83Spaces\xE2\x80\xAF\xE3\x80\x80",
      "\xC2\x85next line\xC2\x85",
      "\x1CSeparators are not white space\x1F",
      "x+y=z; (a|b) & c",
      "12345678901234567890",
      "endpoint.",
      "   ",
      "()[]{}",
      "\xCC\x81",
      "\n\r",
  };
  const std::vector<std::uint8_t> table = testTable();

  testing::TempDir dir;
  std::ostringstream input;
  // First line is the table in hex, then one line per party id in hex, so any bytes pass through a
  // text file.
  input << hex(std::string_view(reinterpret_cast<const char*>(table.data()), table.size())) << "\n";
  for (const auto& id : partyIds) input << hex(id) << "\n";
  testing::WriteFile(dir / "input", input.str());
  // Standard error is merged so script failures show in the failure message.
  const auto result = testing::RunCommand("python3 " + testing::ShellQuote(VARLO_REFERENCE_ENDPOINT_HASH) + " " +
                                          testing::ShellQuote((dir / "input").string()) + " 2>&1");
  ASSERT_EQ(result.exitCode, 0) << result.output;

  std::istringstream lines(result.output);
  int nonEmpty = 0;
  for (const auto& partyId : partyIds) {
    std::string idHex, hash;
    // Each output line holds the normalised id in hex and its hash, read in the order of partyIds.
    ASSERT_TRUE(static_cast<bool>(lines >> idHex >> hash)) << "reference output ended early: " << result.output;
    SCOPED_TRACE("party id: " + partyId);
    // "-" marks an id the reference normalises to empty; ours must then refuse to hash it.
    if (idHex == "-") {
      EXPECT_EQ(GenerateEndpointId(partyId), "");
      const auto ours = GenerateEndpointHash(partyId, table);
      ASSERT_FALSE(ours.has_value());
      continue;
    }
    EXPECT_EQ(hex(GenerateEndpointId(partyId)), idHex);
    const auto ours = GenerateEndpointHash(partyId, table);
    ASSERT_TRUE(ours.has_value()) << ours.error().message;
    EXPECT_EQ(*ours, hash);
    EXPECT_TRUE(isHash(*ours)) << *ours;
    ++nonEmpty;
  }
  // More than 25 hashed ids guard against a reference that marks most ids as empty.
  EXPECT_GT(nonEmpty, 25);
}

TEST(EndpointHashTest, OnlyTheFirstTwentyBytesOfTheIdCount) {
  const std::vector<std::uint8_t> table = testTable();
  const std::string head = "abcdefghijklmnopqrst";  // 20 bytes, unchanged by normalisation
  const auto base = GenerateEndpointHash(head, table);
  ASSERT_TRUE(base.has_value());
  for (const std::string suffix : {"u", "xyz and more", " tail", "ŽŽŽ"}) {
    // Bytes after the twentieth change nothing, including multibyte letters.
    EXPECT_EQ(GenerateEndpointHash(head + suffix, table).value(), *base) << suffix;
  }
  // A difference inside the first 20 bytes shows in the hash.
  for (std::size_t i = 0; i < head.size(); ++i) {
    std::string changed = head;
    // Toggling between 'z' and 'y' always changes byte i.
    changed[i] = changed[i] == 'z' ? 'y' : 'z';
    const std::string hash = GenerateEndpointHash(changed, table).value();
    EXPECT_NE(hash, *base) << changed;
    // Changing input byte i leaves the first i hash bytes (2i hex digits) alone, so hash byte k
    // does not depend on later input bytes.
    EXPECT_EQ(hash.substr(0, 2 * i), base->substr(0, 2 * i));
  }
  // The table's bytes past the twentieth do not matter.
  std::vector<std::uint8_t> other = table;
  // Flips every table byte from index 20 onward.
  for (std::size_t i = 20; i < other.size(); ++i) other[i] ^= 0xFF;
  EXPECT_EQ(GenerateEndpointHash(head, other).value(), *base);
  // Byte 19 is still used, so the hash must move.
  other[19] ^= 0x01;
  EXPECT_NE(GenerateEndpointHash(head, other).value(), *base);
}

TEST(EndpointHashTest, ShortIdsRepeatFromTheirStart) {
  const std::vector<std::uint8_t> table = testTable();
  // "ab" and "abab...ab" (20 bytes) mix in the same bytes.
  EXPECT_EQ(GenerateEndpointHash("ab", table).value(), GenerateEndpointHash("abababababababababab", table).value());
  // Order counts, not just which bytes occur.
  EXPECT_NE(GenerateEndpointHash("ab", table).value(), GenerateEndpointHash("ba", table).value());
}

TEST(EndpointHashTest, EmptyIdIsAnErrorNamingThePartyId) {
  const std::vector<std::uint8_t> table = testTable();
  // The quoted form escapes tab, newline and the double quote, but keeps other bytes raw.
  const struct {
    std::string partyId;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"   ", "\"   \""},
      {"\t\n", "\"\\t\\n\""},
      {"endpoint.", "\"endpoint.\""},
      {"endpoint.   ", "\"endpoint.   \""},
      {"(),;", "\"(),;\""},
      {"\"", "\"\\\"\""},
      {"\xCC\x81\xCC\x81", "\"\xCC\x81\xCC\x81\""},
  };
  for (const auto& c : cases) {
    const auto hash = GenerateEndpointHash(c.partyId, table);
    ASSERT_FALSE(hash.has_value()) << c.partyId;
    EXPECT_EQ(hash.error().message, "cannot make an endpoint hash: party id " + c.quoted + " has an empty endpoint id");
  }
}

TEST(EndpointHashTest, TableMustHoldSixHundredBytes) {
  const std::vector<std::uint8_t> shortTable(20, 0x11);
  const auto hash = GenerateEndpointHash("shop", shortTable);
  ASSERT_FALSE(hash.has_value());
  // Only the number 600 is checked in the message, not its wording.
  EXPECT_NE(hash.error().message.find("600"), std::string::npos);
}

}  // namespace
}  // namespace varlo::crypto
