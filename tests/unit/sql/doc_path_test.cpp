// Finding the documents folder in a company's settings text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/sql/company_settings.hpp"

namespace varlo::agent {
namespace {

TEST(ExtractDocPath, FollowsTheFieldNameUpToTheNextDelimiter) {
  const struct {
    std::string settings;
    std::optional<std::string> expected;
  } cases[] = {
      {"m_sFirma\x01X\x02m_sPathDoc\x01" "C:\\Data\\Doklady\x02m_pNext\x03", "C:\\Data\\Doklady"},
      {"m_sPathDoc\x01%C:\\Docs\x02m_pX", "C:\\Docs"},              // one leading "%" dropped
      {"m_sPathDoc\x01%%C:\\Docs\x02m_pX", "%C:\\Docs"},            // only one
      {"m_sPathDoc \"C:\\My Docs\"m_pX", "C:\\My Docs"},             // blanks inside stay
      {"m_sPathDoc\x01 C:\\Docs \x02m_pX", "C:\\Docs"},              // trimmed
      {"m_sPathDoc\x01" "A\x02 m_sPathDoc\x01" "B\x02", "A"},        // the first occurrence
      {"m_sPathDoc\x01" "C:\\a\nb\x02", "C:\\a"},                    // a line feed ends the path
      {"m_sPathDoc\x01%\x02m_p", ""},                                // empty, but found
      {"m_sPathDoc\x01" "C:\\\xC3\x9A\xC4\x8Dty\x02m_p", "C:\\Účty"}, // non-ASCII letters
      {"m_sPathDocC:\\Docs\x02", "C:\\Docs"},                         // no leading delimiter
      {"m_sPathDoc\x01" "C:\\m_pdocs\x02", std::nullopt},            // cut at "m_p": no delimiter left
      {"m_sPathDoc\x01" "abc", std::nullopt},                        // no closing delimiter
      {"m_sPathDo\x01" "C:\\Docs\x02", std::nullopt},                // no field
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractDocPath(c.settings), c.expected) << "settings: " << c.settings;
  }
}

}  // namespace
}  // namespace varlo::agent
