/*
 * Checks MaskPasswords against a table of texts. The value after PASSWORD, SECRET or Pwd must
 * become *** whether it is quoted, N-prefixed, contains a doubled quote, is unquoted or is never
 * closed. OLD_PASSWORD's value, the bare word, a word that only ends in password and texts with no
 * value must stay as they are.
 */
#include <gtest/gtest.h>

#include "agent/audit/password_mask.hpp"

namespace varlo::agent::audit {
namespace {

TEST(MaskPasswords, ValuesAfterPasswordWordsAreMasked) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"CREATE LOGIN a WITH PASSWORD = 'x1'", "CREATE LOGIN a WITH PASSWORD = '***'"},
      {"alter login a with password='it''s' , check_policy=off", "alter login a with password='***' , check_policy=off"},
      {"ALTER LOGIN a WITH PASSWORD = N'sec' OLD_PASSWORD = 'old'",
       "ALTER LOGIN a WITH PASSWORD = N'***' OLD_PASSWORD = 'old'"},
      {"OPEN MASTER KEY DECRYPTION BY PASSWORD = 'k'", "OPEN MASTER KEY DECRYPTION BY PASSWORD = '***'"},
      {"CREATE CREDENTIAL c WITH IDENTITY = 'u', SECRET = 's3'", "CREATE CREDENTIAL c WITH IDENTITY = 'u', SECRET = '***'"},
      {"OPENROWSET('SQLNCLI', 'Server=h;Uid=u;Pwd=p@ss;', 'SELECT 1')",
       "OPENROWSET('SQLNCLI', 'Server=h;Uid=u;Pwd=***;', 'SELECT 1')"},
      {"x Password=abc def", "x Password=*** def"},
      {"PASSWORD = 'never closed", "PASSWORD = '***"},
      {"SELECT password FROM users", "SELECT password FROM users"},
      {"SELECT * FROM t WHERE mypassword = 'x'", "SELECT * FROM t WHERE mypassword = 'x'"},
      {"SELECT 1", "SELECT 1"},
      {"", ""},
      {"password", "password"},
      {"password =", "password ="},
  };
  // Each failure prints its input, so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(MaskPasswords(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varlo::agent::audit
