/*
 * Builds the T-SQL script an administrator runs, and the quoting helpers it shares with other
 * code. The login and prefix enter the script only as escaped text literals assigned to variables.
 * From there the script itself quotes every name with QUOTENAME. It refuses a short password,
 * creates the login if absent, and then walks the matching online databases to add a user in
 * db_datareader.
 */
#include "agent/policy/read_only_login.hpp"

namespace varlo::agent::policy {

// Each "]" is doubled inside the brackets, e.g. "a]b" becomes "[a]]b]".
std::string QuotedSqlName(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// Each single quote is doubled inside an N'…' literal, e.g. O'Neil becomes N'O''Neil'.
std::string SqlTextLiteral(std::string_view text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string ReadOnlyLoginName(std::string_view prefix) { return "varlo_reader_" + std::string(prefix); }

std::string ReadOnlyLoginScript(std::string_view prefix, std::string_view login) {
  // Names from the settings reach the script only as text literals; every
  // name in the statements it builds goes through QUOTENAME on the server.
  std::string out;
  // Comments hold no name from the settings: a line break in one would end
  // the comment.
  out += "-- A login that can read this instance's databases and change nothing, for the VARLO Agent's\n"
         "-- \"read only\" access. Run it as a sysadmin; type the new login's password first.\n";
  // The password literal is left empty for the administrator to fill in. Because of the length
  // check below, a script run unchanged stops before creating anything.
  out += "DECLARE @password nvarchar(128) = N'';  -- the new login's password, between the quotes\n";
  out += "DECLARE @login sysname = " + SqlTextLiteral(login) + ";\n";
  out += "DECLARE @prefix sysname = " + SqlTextLiteral(prefix) + ";\n";
  out += "DECLARE @sql nvarchar(max), @db sysname;\n";
  // THROW ends the batch here, so no login or user is made with a password shorter than 12
  // characters.
  out += "IF LEN(@password) < 12 THROW 50000, N'Type a password of 12 characters or more for the new login first.', 1;\n";
  // SUSER_ID is null only when no login of that name exists, so running the script again keeps an
  // existing login and its password. The default database is the prefix followed by "_sys".
  out += "IF SUSER_ID(@login) IS NULL\n"
         "BEGIN\n"
         "  SET @sql = N'CREATE LOGIN ' + QUOTENAME(@login) + N' WITH PASSWORD = N' + QUOTENAME(@password, '''')\n"
         "    + N', CHECK_POLICY = ON, DEFAULT_DATABASE = ' + QUOTENAME(@prefix + N'_sys');\n"
         "  EXEC sys.sp_executesql @sql;\n"
         "END;\n";
  // The cursor picks databases that are online (state 0) and whose names start with the prefix and
  // "_". With prefix "acme", it matches "acme_sys" and "acme_shop" but not "acmeshop". Each
  // database gets a user only when the login has none there, so a repeated run adds just the newer
  // databases.
  out += "DECLARE dbs CURSOR LOCAL FAST_FORWARD FOR\n"
         "  SELECT name FROM sys.databases\n"
         "  WHERE state = 0 AND LEFT(name, LEN(@prefix) + 1) = @prefix + N'_' ORDER BY name;\n"
         "OPEN dbs;\n"
         "FETCH NEXT FROM dbs INTO @db;\n"
         "WHILE @@FETCH_STATUS = 0\n"
         "BEGIN\n"
         "  SET @sql = N'USE ' + QUOTENAME(@db) + N'; '\n"
         "    + N'IF DATABASE_PRINCIPAL_ID(N' + QUOTENAME(@login, '''') + N') IS NULL '\n"
         "    + N'CREATE USER ' + QUOTENAME(@login) + N' FOR LOGIN ' + QUOTENAME(@login) + N'; '\n"
         "    + N'ALTER ROLE db_datareader ADD MEMBER ' + QUOTENAME(@login) + N';';\n"
         "  EXEC sys.sp_executesql @sql;\n"
         "  FETCH NEXT FROM dbs INTO @db;\n"
         "END;\n"
         "CLOSE dbs;\n"
         "DEALLOCATE dbs;\n";
  out += "-- Then enter the login (@login above) and its password as the instance's Username and Password\n"
         "-- in the agent's console, and save: the agent proves that the login cannot change data.\n";
  return out;
}

}  // namespace varlo::agent::policy
