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
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

void appendUnicodeEscape(std::string& out, unsigned value) {
  const char buf[6] = {'\\', 'u', kHex[(value >> 12) & 0xF], kHex[(value >> 8) & 0xF], kHex[(value >> 4) & 0xF],
                       kHex[value & 0xF]};
  out.append(buf, sizeof buf);
}

void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); break;
    case '\\': out.append("\\\\", 2); break;
    case '\n': out.append("\\n", 2); break;
    case '\r': out.append("\\r", 2); break;
    case '\t': out.append("\\t", 2); break;
    case '\b': out.append("\\b", 2); break;
    case '\f': out.append("\\f", 2); break;
    default: appendUnicodeEscape(out, c); break;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  const char* data = s.data();
  const std::size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (true) {
    // The common case: a run of bytes that are copied as they are.
    while (i < n && kByteClass[static_cast<unsigned char>(data[i])] == 0) ++i;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(data[i]);
    if (kByteClass[c] == 1) {
      out.append(data + start, i - start);
      appendAsciiEscape(out, c);
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = Utf8SequenceAt(s, i, cp);
    if (len == 0) {
      out.append(data + start, i - start);
      out.append("\\ufffd", 6);
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(data + start, i - start);
      appendUnicodeEscape(out, static_cast<unsigned>(cp));
      start = i + len;
    }
    i += len;
  }
  out.append(data + start, n - start);
  out += '"';
}

Status AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return Fail("json: unsupported value: " + std::string(std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf"));
  }
  const double magnitude = std::fabs(value);
  char buf[64];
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
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, end, exponent);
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

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_ > 0) newline(counts_.size());
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  counts_.push_back(0);
}

void JsonWriter::EndObject() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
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

void JsonWriter::Key(std::string_view key) {
  beforeValue();
  AppendJsonString(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  beforeValue();
  AppendJsonString(out_, text);
}

Status JsonWriter::Number(double value) {
  if (!std::isfinite(value)) return AppendJsonNumber(out_, value);
  beforeValue();
  return AppendJsonNumber(out_, value);
}

void JsonWriter::Integer(std::int64_t value) {
  beforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void JsonWriter::Unsigned(std::uint64_t value) {
  beforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

Status JsonWriter::Timestamp(const Time& value) {
  char buf[kMaxTimeText + 2];
  auto n = FormatTimeText(value, buf + 1);
  if (!n) return std::unexpected(n.error());
  buf[0] = '"';
  buf[*n + 1] = '"';
  beforeValue();
  out_.append(buf, *n + 2);
  return Ok();
}

void JsonWriter::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::Raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

}  // namespace varlo::codec
