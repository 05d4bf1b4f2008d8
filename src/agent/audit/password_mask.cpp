/*
 * Scans a statement text once, left to right, and copies it to the output unchanged except after a
 * keyword that stands as a word of its own and is followed, blanks allowed, by "=". There the
 * keyword, the "=" and the blanks around it are copied, and the value that follows becomes "***".
 * keywordAt decides whether a keyword starts at a position, wordByte decides what counts as part
 * of a word, and whether the value opens with a quote decides how far the mask runs.
 */
#include "agent/audit/password_mask.hpp"

#include <array>

namespace varlo::agent::audit {

namespace {

// "@" and "#" count as word bytes, so "@password" or "#secret" is a name and not a keyword. Bytes
// 0x80 and above count too, so a keyword joined to a non-ASCII letter is not a word of its own.
bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must be in lower case, because only the text is lowered. Neither neighbouring byte may be
// a word byte: "pwd" matches in "Pwd=" but not in "pwds" or "my_pwd".
bool keywordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  if (at > 0 && wordByte(text[at - 1])) return false;
  return at + word.size() == text.size() || !wordByte(text[at + word.size()]);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string MaskPasswords(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kWords = {"password", "pwd", "secret"};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t wordLength = 0;
    for (const auto word : kWords) {
      if (keywordAt(text, i, word)) wordLength = word.size();
    }
    if (wordLength == 0) {
      out += text[i++];
      continue;
    }
    std::size_t j = i + wordLength;
    while (j < text.size() && blank(text[j])) ++j;
    // A keyword with no "=" after it is copied as it stands. Only the keyword is consumed, so the
    // blanks after it go through the ordinary copy path.
    if (j >= text.size() || text[j] != '=') {
      out.append(text.substr(i, wordLength));
      i += wordLength;
      continue;
    }
    ++j;
    while (j < text.size() && blank(text[j])) ++j;
    out.append(text.substr(i, j - i));
    std::size_t quote = j;
    // For N'...', quote moves onto the quote while j stays on the N, so "N'" is copied whole
    // before the mask.
    if (quote < text.size() && (text[quote] == 'N' || text[quote] == 'n') && quote + 1 < text.size() &&
        text[quote + 1] == '\'') {
      ++quote;
    }
    // After "PASSWORD = ", the literal 'a''b' ends up as '***': the doubled quote is stepped over
    // and the last quote closes the literal. A literal that is never closed is masked to the end
    // of the text, and no quote is added.
    if (quote < text.size() && text[quote] == '\'') {
      // A literal: to its closing quote, a doubled quote being part of it.
      std::size_t k = quote + 1;
      while (k < text.size()) {
        if (text[k] == '\'') {
          if (k + 1 < text.size() && text[k + 1] == '\'') {
            k += 2;
            continue;
          }
          break;
        }
        ++k;
      }
      out.append(text.substr(j, quote + 1 - j));
      out += "***";
      if (k < text.size()) out += '\'';
      i = k < text.size() ? k + 1 : k;
      continue;
    }
    // An unquoted value runs to a stop character, so "Pwd=abc;x" becomes "Pwd=***;x". When a stop
    // character follows at once, k equals j and nothing is masked.
    std::size_t k = j;
    while (k < text.size() && text[k] != ';' && text[k] != '\'' && text[k] != '"' && text[k] != ')' && !blank(text[k])) {
      ++k;
    }
    if (k > j) out += "***";
    i = k;
  }
  return out;
}

}  // namespace varlo::agent::audit
