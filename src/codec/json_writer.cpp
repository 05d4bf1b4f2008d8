/*
 * Writes JSON text: strings are escaped in one pass into space sized beforehand, numbers are
 * rendered from their shortest exact digits, and JsonWriter appends values to its output with a
 * stack of per-container value counts that the End calls read. jsonStringBytes and WriteJsonString
 * must agree byte for byte, since AppendLongJsonString sizes the string with one and fills it with
 * the other. Errors come back only for non-finite numbers and times that cannot be formatted.
 */
#include "codec/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "codec/time_text.hpp"
#include "codec/utf8.hpp"

namespace varlo::codec {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// How each byte is treated inside a string: 0 copied as it is, 1 an ASCII
// byte that needs an escape, 2 a byte of a multi-byte sequence to check.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  // Every byte from 0x80 up starts a UTF-8 check rather than being copied blindly.
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

char* writeUnicodeEscape(char* q, unsigned value) {
  q[0] = '\\';
  q[1] = 'u';
  q[2] = kHex[(value >> 12) & 0xF];
  q[3] = kHex[(value >> 8) & 0xF];
  q[4] = kHex[(value >> 4) & 0xF];
  q[5] = kHex[value & 0xF];
  return q + 6;
}

// The two-character escape of an ASCII byte, or 0 when it takes \u00XX.
char shortEscape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return 0;
  }
}

char* writeAsciiEscape(char* q, unsigned char c) {
  const char second = shortEscape(c);
  if (second == 0) return writeUnicodeEscape(q, c);
  q[0] = '\\';
  q[1] = second;
  return q + 2;
}

// Bytes the literal of `s` takes, quotes included.
std::size_t jsonStringBytes(std::string_view s) {
  // Starts at 2 for the quotes and then matches WriteJsonString case by case: 1 per plain byte, 2
  // or 6 per escaped ASCII byte, 6 per invalid byte or U+2028/U+2029, else the sequence's own
  // length.
  std::size_t n = 2;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kByteClass[c] == 0) {
      ++n, ++i;
    } else if (kByteClass[c] == 1) {
      n += shortEscape(c) != 0 ? 2 : 6;
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t len = Utf8SequenceAt(s, i, cp);
      if (len == 0) {
        n += 6, ++i;
      } else {
        // U+2028 and U+2029 are valid UTF-8 but are written escaped, so they cost 6 bytes instead
        // of 3.
        n += (cp == 0x2028 || cp == 0x2029) ? 6 : len;
        i += len;
      }
    }
  }
  return n;
}

}  // namespace

namespace detail {

char* WriteJsonString(char* q, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  *q++ = '"';
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    const unsigned kind = kByteClass[c];
    if (kind == 0) {
      *q++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (kind == 1) {
      q = writeAsciiEscape(q, c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = Utf8SequenceAt(s, i, cp);
    if (len == 0) {
      q = writeUnicodeEscape(q, 0xFFFD);  // one replacement per invalid byte
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      q = writeUnicodeEscape(q, static_cast<unsigned>(cp));
      i += len;
    } else {
      std::memcpy(q, p + i, len);
      q += len;
      i += len;
    }
  }
  *q++ = '"';
  return q;
}

void AppendLongJsonString(std::string& out, std::string_view s) {
  const std::size_t old = out.size();
  // The string grows by exactly the counted size; the lambda's returned end becomes the final
  // size, which is old plus the count only while both functions agree.
  out.resize_and_overwrite(old + jsonStringBytes(s), [old, s](char* p, std::size_t) {
    return static_cast<std::size_t>(WriteJsonString(p + old, s) - p);
  });
}

}  // namespace detail

Status AppendJsonNumber(std::string& out, double value) {
  // NaN and the infinities have no JSON form: they fail and nothing is appended.
  if (!std::isfinite(value)) {
    return Fail("json: unsupported value: " + std::string(std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf"));
  }
  const double magnitude = std::fabs(value);
  char buf[64];
  // Below 1e15 every whole double fits an int64 exactly, so 42.0 is written as "42".
  if (magnitude < 1e15 && value == std::trunc(value)) {
    // Whole numbers, the common case, as integers; -0 keeps its sign.
    if (value == 0) {
      out += std::signbit(value) ? "-0" : "0";
      return Ok();
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
    out.append(buf, end);
    return Ok();
  }
  // The shortest digits that read back exactly, as d.ddde±x.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::size_t n = static_cast<std::size_t>(end - buf);
  // Very small and very large magnitudes keep the exponent form: 1e-7 comes out of to_chars as
  // "1e-07" and is trimmed to "1e-7", while 1e21 stays "1e+21".
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    // Two-digit negative exponents lose their leading zero: 1e-07 becomes 1e-7.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return Ok();
  }
  // Plain decimal made from those digits. (A fixed-format to_chars would
  // spell out the exact binary value of large numbers, 123456789012345683968,
  // where the shortest form is 123456789012345680000.)
  const char* p = buf;
  if (*p == '-') out += *p++;
  char digits[24];
  std::size_t count = 0;
  // Gathers the mantissa digits without the point: "-1.2345e+02" gives the digits 12345 and,
  // below, the exponent 2.
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, end, exponent);
  // With digits 12345 and exponent 2, whole is 3 and the output is "123.45"; with digits 15 and
  // exponent 17, it is "15" followed by 16 zeros.
  if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (count <= whole) {
      out.append(digits, count);
      out.append(whole - count, '0');
    } else {
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, count - whole);
    }
  } else {
    // A negative exponent puts -exponent - 1 zeros after "0.": 1.5e-3 becomes "0.0015".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
  }
  return Ok();
}

void JsonWriter::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  // Each open container pushes a zero count; its End pops it and breaks the line before the
  // bracket only if it held a value and indenting is on, so an empty one prints as {}.
  counts_.push_back(0);
}

void JsonWriter::EndObject() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  // After the pop, the stack size is the nesting depth of the closing bracket.
  if (any && indent_ > 0) newline(counts_.size());
  out_ += '}';
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
}

void JsonWriter::EndArray() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any && indent_ > 0) newline(counts_.size());
  out_ += ']';
}

Status JsonWriter::Number(double value) {
  // A non-finite value returns its error before beforeValue runs, so no separator or count change
  // is recorded for a value that is never written.
  if (!std::isfinite(value)) return AppendJsonNumber(out_, value);
  beforeValue();
  return AppendJsonNumber(out_, value);
}

void JsonWriter::Unsigned(std::uint64_t value) {
  // Twenty bytes is the longest a uint64 takes (18446744073709551615).
  token(20, [value](char* q) { return std::to_chars(q, q + 20, value).ptr; });
}

Status JsonWriter::Timestamp(const Time& value) {
  char text[kMaxTimeText];
  auto n = FormatTimeText(value, text);
  if (!n) return std::unexpected(n.error());
  // Room for the formatted time plus its two quotes.
  token(*n + 2, [&](char* q) {
    *q++ = '"';
    std::memcpy(q, text, *n);
    q += *n;
    *q++ = '"';
    return q;
  });
  return Ok();
}

void JsonWriter::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

// The text is appended as it is; the caller must pass valid JSON.
void JsonWriter::Raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

}  // namespace varlo::codec
