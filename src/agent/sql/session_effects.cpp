/*
 * Classifies T-SQL text by what it may leave on the session. tokenize drops comments and string
 * literals and turns the rest into upper-cased words, quoted identifiers and one-character
 * symbols. ScanSessionEffects then walks the tokens looking for keywords and the token that
 * follows them, using isAssignment to tell a variable or column assignment after SET from a
 * session option. The scan ignores statement boundaries, so one match anywhere in the text sets
 * its flag.
 */
#include "agent/sql/session_effects.hpp"

#include <cctype>
#include <string>
#include <vector>

namespace varlo::agent {
namespace {

struct Token {
  enum Kind { Word, Quoted, Symbol } kind;
  std::string text;  // words in upper case; a symbol is one character
};

// Bytes from 0x80 up count as word characters, so UTF-8 letters stay inside one word, and '@' or
// '#' can begin a variable or temporary name.
bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '@' || c == '#' || c == '$' || c >= 0x80; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits the text into words, quoted identifiers and single-character
// symbols; string literals and comments are dropped.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Example: for 'it''s' the doubled quote is stepped over and i ends just past the final quote;
  // an unclosed quote runs to the end of the text.
  auto skipQuoted = [&](char close) {  // i at the opening quote; doubled close escapes
    ++i;
    while (i < n) {
      if (s[i] == close) {
        if (i + 1 < n && s[i + 1] == close) {
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // T-SQL block comments nest.
      int depth = 0;
      while (i < n) {
        if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
    } else if (c == '\'') {
      skipQuoted('\'');
    } else if ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'') {
      // Steps over the N prefix of a Unicode literal so that the prefix is not read as a word.
      ++i;
      skipQuoted('\'');
    } else if (c == '[' || c == '"') {
      const std::size_t start = i;
      skipQuoted(c == '[' ? ']' : '"');
      // Quoted identifiers keep their brackets or quotes and their case, so they never match a
      // keyword.
      out.push_back({Token::Quoted, std::string(s.substr(start, i - start))});
    } else if (wordChar(c)) {
      const std::size_t start = i;
      while (i < n && wordChar(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Token::Word, upper(s.substr(start, i - start))});
    } else {
      out.push_back({Token::Symbol, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

bool isWord(const std::vector<Token>& t, std::size_t i, std::string_view word) {
  return i < t.size() && t[i].kind == Token::Word && t[i].text == word;
}

bool isSymbol(const std::vector<Token>& t, std::size_t i, char c) {
  return i < t.size() && t[i].kind == Token::Symbol && t[i].text[0] == c;
}

// After SET at `i`: an assignment is a variable, or a (dotted) column name
// followed by "=" or a compound assignment ("+=", "-=", ...).
bool isAssignment(const std::vector<Token>& t, std::size_t i) {
  std::size_t j = i + 1;
  if (j >= t.size()) return false;
  // A word starting with '@' right after SET is a variable assignment.
  if (t[j].kind == Token::Word && t[j].text[0] == '@') return true;
  // A symbol right after SET is not an assignment, so the SET counts as a setting.
  if (t[j].kind == Token::Symbol) return false;
  ++j;
  while (isSymbol(t, j, '.') && j + 1 < t.size() && t[j + 1].kind != Token::Symbol) j += 2;
  if (isSymbol(t, j, '=')) return true;
  static constexpr std::string_view kCompound = "+-*/%&|^";
  // Example: "SET x += 1" gives the tokens X, '+', '=', so j points at '+' and j + 1 at '='.
  return j + 1 < t.size() && t[j].kind == Token::Symbol && kCompound.find(t[j].text[0]) != std::string_view::npos &&
         isSymbol(t, j + 1, '=');
}

}  // namespace

SessionEffects ScanSessionEffects(std::string_view sql) {
  const std::vector<Token> t = tokenize(sql);
  SessionEffects out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Word) continue;
    const std::string& w = t[i].text;
    if (w == "SET") {
      // Example: "SET NOCOUNT ON" has ON after NOCOUNT, not '=', so it counts as a setting.
      if (!isAssignment(t, i)) out.settings = true;
    } else if (w == "BEGIN") {
      if (isWord(t, i + 1, "TRAN") || isWord(t, i + 1, "TRANSACTION") || isWord(t, i + 1, "DISTRIBUTED")) {
        out.transaction = true;
      }
    } else if (w == "EXEC" || w == "EXECUTE") {
      // Any procedure call may open a transaction, whatever it is named.
      out.transaction = true;
    } else if (w == "TABLE" || w == "INTO" || w == "PROC" || w == "PROCEDURE") {
      // Example: "CREATE TABLE #t" or "INTO #t" sets temporaryObjects; "INTO dbo.t" does not,
      // since its first word lacks '#'.
      if (i + 1 < t.size() && t[i + 1].kind == Token::Word && t[i + 1].text[0] == '#') out.temporaryObjects = true;
    } else if (w == "USE") {
      out.database = true;
    }
  }
  return out;
}

}  // namespace varlo::agent
