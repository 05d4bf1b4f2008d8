/*
 * Turns a party id into its endpoint id and its endpoint hash. decode splits bytes into code
 * points with their byte offsets. trimWhiteSpace uses those offsets to cut on byte boundaries, and
 * stripMarks uses decode to hand utf8proc valid UTF-8. normalizeString chains dropPrefix, the trim
 * and stripMarks, then filters characters and lowers case. GenerateEndpointId picks between that
 * path and GenerateEndpointName, and GenerateEndpointHash XORs the id's bytes with the table and
 * writes them as hex.
 */
#include "crypto/endpoint_hash.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "base/hex.hpp"
#include "codec/utf8.hpp"

namespace varlo::crypto {

namespace {

// Stands in for each byte that does not start a valid UTF-8 sequence.
constexpr char32_t kReplacement = 0xFFFD;

// The characters removed from an endpoint id, in the order they are removed.
constexpr std::string_view kRemovedCharacters = "\\/,<>?|'\";:[]{}=+()*&^$#@!%`~";

// Unicode White_Space.
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      // Covers U+2000 to U+200A, the run of spaces not listed above.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The offset and the length let callers slice the original bytes, which may be invalid UTF-8,
// rather than re-encoded text.
struct CodePoint {
  char32_t value;
  std::size_t offset;  // first byte in the text
  std::size_t length;  // bytes
};

// The code points of a text; a byte that does not start a valid sequence
// is one U+FFFD of length 1.
std::vector<CodePoint> decode(std::string_view s) {
  std::vector<CodePoint> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back({b0, i, 1});
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and stray continuation bytes, leave `len` at 0 and
    // so are invalid.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    // A sequence cut off by the end of the text is invalid.
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 would give 0, below 0x800), values past U+10FFFF and
    // surrogates.
    valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid) {
      out.push_back({cp, i, len});
      i += len;
    } else {
      // Only the lead byte is consumed, so its continuation bytes are decoded again. For example,
      // a truncated E2 82 gives two U+FFFD.
      out.push_back({kReplacement, i, 1});
      ++i;
    }
  }
  return out;
}

std::string_view trimWhiteSpace(std::string_view s) {
  const std::vector<CodePoint> cps = decode(s);
  std::size_t first = 0, last = cps.size();
  while (first < last && isWhiteSpace(cps[first].value)) ++first;
  while (last > first && isWhiteSpace(cps[last - 1].value)) --last;
  // Empty or all-blank text gives an empty view.
  if (first == last) return {};
  const std::size_t begin = cps[first].offset;
  const std::size_t end = cps[last - 1].offset + cps[last - 1].length;
  // The result views into `s`, so it lives only as long as the caller's text.
  return s.substr(begin, end - begin);
}

std::string_view dropPrefix(std::string_view s) {
  // Only one prefix is removed; "endpoint.endpoint.x" becomes "endpoint.x".
  if (s.starts_with(kEndpointPrefix)) s.remove_prefix(kEndpointPrefix.size());
  return s;
}

// Canonical decomposition, removal of category Mn, canonical composition.
std::vector<utf8proc_int32_t> stripMarks(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  // Re-encoding turns each invalid byte into U+FFFD, so utf8proc receives valid UTF-8.
  for (const CodePoint& cp : decode(text)) codec::AppendUtf8(valid, cp.value);

  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  const auto size = static_cast<utf8proc_ssize_t>(valid.size());
  // One slot per input byte plus one is a first guess. utf8proc_decompose returns the count it
  // needs when that is larger, and the second call uses a buffer of that size.
  std::vector<utf8proc_int32_t> buffer(valid.size() + 1);
  utf8proc_ssize_t n = utf8proc_decompose(bytes, size, buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()), options);
  if (n > static_cast<utf8proc_ssize_t>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(n));
    n = utf8proc_decompose(bytes, size, buffer.data(), n, options);
  }
  if (n < 0) n = 0;  // cannot happen for valid UTF-8 without REJECTNA
  buffer.resize(static_cast<std::size_t>(n));

  // Removing marks between decomposition and composition turns, for example, "é" (e + U+0301) into
  // "e".
  std::erase_if(buffer, [](utf8proc_int32_t c) { return utf8proc_category(c) == UTF8PROC_CATEGORY_MN; });
  if (buffer.empty()) return buffer;
  const utf8proc_ssize_t composed =
      utf8proc_normalize_utf32(buffer.data(), static_cast<utf8proc_ssize_t>(buffer.size()),
                               static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  buffer.resize(composed < 0 ? 0 : static_cast<std::size_t>(composed));
  return buffer;
}

// The party id in double quotes for a message, control bytes escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

// Copies the text because the trim returns a view into `name`.
std::string GenerateEndpointName(std::string_view name) { return std::string(trimWhiteSpace(dropPrefix(name))); }

std::string GenerateEndpointId(std::string_view name) {
  // A prefixed name only loses the prefix and blanks; it is never normalised.
  if (name.starts_with(kEndpointPrefix)) return GenerateEndpointName(name);
  // The trim here comes before the prefix check inside normalizeString. So "  endpoint.X" fails
  // the test above, is trimmed to "endpoint.X" and still ends as "x".
  return normalizeString(trimWhiteSpace(name));
}

std::string normalizeString(std::string_view text) {
  const std::vector<utf8proc_int32_t> letters = stripMarks(trimWhiteSpace(dropPrefix(text)));
  std::string out;
  out.reserve(letters.size());
  for (const utf8proc_int32_t c : letters) {
    // Line feeds, carriage returns and the 29 removed characters are all
    // ASCII, so removing them in any order gives the same text.
    if (c == '\n' || c == '\r') continue;
    if (c < 0x80 && kRemovedCharacters.find(static_cast<char>(c)) != std::string_view::npos) continue;
    // Uses the simple one-to-one mapping. The ASCII test above means no non-ASCII character is
    // ever removed.
    codec::AppendUtf8(out, static_cast<char32_t>(utf8proc_tolower(c)));
  }
  return out;
}

Result<std::string> GenerateEndpointHash(std::string_view name, std::span<const std::uint8_t> table) {
  // The table must have exactly this size, even though only its first 20 bytes are read.
  if (table.size() != kEndpointHashTableBytes) {
    return Fail("cannot make an endpoint hash: the endpoint hash table holds " + std::to_string(table.size()) +
                " bytes instead of " + std::to_string(kEndpointHashTableBytes));
  }
  const std::string id = GenerateEndpointId(name);
  // This check also keeps `i % id.size()` below from dividing by zero.
  if (id.empty()) return Fail("cannot make an endpoint hash: party id " + quoted(name) + " has an empty endpoint id");
  std::string hash;
  hash.reserve(kEndpointHashDigits);
  for (std::size_t i = 0; i < kEndpointHashDigits / 2; ++i) {
    // The id repeats cyclically. Id "ab" pairs table bytes 0 to 19 with a, b, a, b and so on. An
    // id longer than 20 bytes contributes only its first 20.
    const auto b = static_cast<std::uint8_t>(table[i] ^ static_cast<std::uint8_t>(id[i % id.size()]));
    AppendHex(hash, b);
  }
  return hash;
}

}  // namespace varlo::crypto
