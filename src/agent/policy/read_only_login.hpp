#pragma once
// The T-SQL an administrator runs with their own tools (SQL Server
// Management Studio, sqlcmd) to make a login that can read an instance's
// databases and change nothing: the login the read-only proof passes with.
// The agent only shows it; it never asks for nor keeps a login that could
// run it. The script holds no secret: the administrator types the new
// login's password into it.
#include <string>
#include <string_view>

namespace varlo::agent::policy {

// "[name]" with every "]" doubled, as QUOTENAME writes an identifier.
std::string QuotedSqlName(std::string_view name);
// "N'text'" with every "'" doubled, as QUOTENAME(text, '''') writes a literal.
std::string SqlTextLiteral(std::string_view text);

// The login's suggested name for the databases of `prefix`: "varlo_reader_"
// and the prefix.
std::string ReadOnlyLoginName(std::string_view prefix);

// The script: creates the login `login` (unless it exists) with the password
// typed in its first lines, and in every online database whose name is the
// prefix, "_" and anything (the system database and the companies' ones) a
// user for it that is a member of db_datareader and nothing else. The
// databases are found when the script runs, so running it again after a
// company's database was added covers that one too.
std::string ReadOnlyLoginScript(std::string_view prefix, std::string_view login);

}  // namespace varlo::agent::policy
