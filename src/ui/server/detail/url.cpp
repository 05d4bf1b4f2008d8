/*
 * Splits a query string on "&" into "key=value" pairs, percent-decodes both halves with "+" read
 * as a blank, and gathers each key's values in order, so "a=1&b=2&a=3" gives a to ["1","3"] and b
 * to ["2"]. Both parsers share one walk over the pairs; the strict one fails the whole query on
 * any bad pair, and the lenient one keeps the good ones.
 */
#include "ui/server/detail/url.hpp"

namespace varlo::ui::detail {
namespace {

// The value of one hex digit in either case, or -1 for any other character.
int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// One "key=value" pair; nullopt when malformed.
std::optional<std::pair<std::string, std::string>> parsePair(std::string_view pair) {
  // A ";" anywhere rejects the pair. With no "=", the whole pair is the key and the value is
  // empty, so "flag" gives ("flag", "").
  if (pair.find(';') != std::string_view::npos) return std::nullopt;
  const std::size_t eq = pair.find('=');
  auto key = percentDecode(pair.substr(0, eq), true);
  auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
  if (!key || !value) return std::nullopt;
  return std::make_pair(std::move(*key), std::move(*value));
}

// Empty pieces, as in "a=1&&b=2" or a trailing "&", are skipped without counting as failures.
// Every good pair reaches onPair even after a bad one, and the result only says whether any pair
// was bad.
template <class OnPair>
bool eachPair(std::string_view query, OnPair onPair) {
  bool ok = true;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (auto parsed = parsePair(pair)) onPair(std::move(*parsed));
    else ok = false;
  }
  return ok;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '%') {
      // An escape needs two characters after the "%", so "%4" or a trailing "%" fails the whole
      // decode.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2B" becomes "+" here, before the plus check, so an encoded plus stays a plus.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (ch == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<QueryValues> parseQuery(std::string_view query) {
  QueryValues values;
  if (!eachPair(query, [&](auto pair) { values[pair.first].push_back(std::move(pair.second)); })) return std::nullopt;
  return values;
}

QueryValues parseQueryLenient(std::string_view query) {
  QueryValues values;
  eachPair(query, [&](auto pair) { values[pair.first].push_back(std::move(pair.second)); });
  return values;
}

}  // namespace varlo::ui::detail
