// Numbers to and from text for binding: integer and floating-point reading
// with the parser's own messages, and the shortest default text of floats.
#include "ui/action/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ui/action/reflect.hpp"

namespace varlo::ui {

namespace {

// fmt's debug format quotes and escapes the text, as in `parsing "12x": invalid syntax`.
std::string syntaxError(std::string_view text) { return fmt::format("parsing {:?}: invalid syntax", text); }
std::string rangeError(std::string_view text) { return fmt::format("parsing {:?}: value out of range", text); }

// Empty text is not digits, so "" and a bare sign fail as syntax errors.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::int64_t> ParseDecimalInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Only ASCII digits may follow the one optional sign; spaces, underscores or "0x" give a syntax
  // error.
  if (!allDigits(digits)) return Fail(syntaxError(text));
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // A negative magnitude may reach 2^63 but a positive one only 2^63−1. So "-9223372036854775808"
  // parses, while "9223372036854775808" is a range error.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit) return Fail(rangeError(text));
  if (ec != std::errc() || end != digits.data() + digits.size()) return Fail(syntaxError(text));
  // 2^63 has no positive int64 form to negate, so it maps straight to the minimum.
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Result<std::uint64_t> ParseDecimalUint(std::string_view text) {
  if (!allDigits(text)) return Fail(syntaxError(text));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // After allDigits only overflow can fail here, for example "18446744073709551616", which is
  // 2^64.
  if (ec == std::errc::result_out_of_range) return Fail(rangeError(text));
  if (ec != std::errc() || end != text.data() + text.size()) return Fail(syntaxError(text));
  return value;
}

Result<double> ParseDecimalFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars takes no sign of its own, and reads hexadecimal mantissas
  // only without their "0x"; a hexadecimal number needs its "p" exponent.
  if (body.empty() || body[0] == '+' || body[0] == '-') return Fail(syntaxError(text));
  auto format = std::chars_format::general;
  // The size test leaves a bare "0x" to the general path, where it fails at the "x".
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    body.remove_prefix(2);
    // For example, "0x1.8p3" has mantissa 1.5, times 2^3, which reads as 12.
    if (body.find_first_of("pP") == std::string_view::npos) return Fail(syntaxError(text));
    format = std::chars_format::hex;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  // Partial reads are syntax errors: "1.5x" stops at the "x".
  if (end != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return Fail(syntaxError(text));
  }
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either an overflow (an error) or an underflow towards
    // zero, which reads as the nearest representable value.
    const std::string copy(body);
    // strtod re-reads the text to learn the direction, with the "0x" put back for hexadecimal. An
    // infinite result means overflow, so "1e400" is a range error, while "1e-400" reads as zero.
    value = format == std::chars_format::hex ? std::strtod(("0x" + copy).c_str(), nullptr)
                                             : std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return Fail(rangeError(text));
  }
  // The sign is applied last, so "-0" gives negative zero.
  return negative ? -value : value;
}

std::string FormatFloatText(double value, int bits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Shortest digits that read back exactly, in scientific form
  // ("-1.2345e+08"), then laid out: the exponent form below 1e-4 and from
  // 1e+06 (by exponent), plain decimals in between.
  char buf[64];
  // With 32 bits the digits are float's shortest, so 0.1f prints as "0.1", not as the double's
  // longer expansion.
  std::to_chars_result r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value),
                                                      std::chars_format::scientific)
                                      : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // The '+' of the exponent is skipped because integer from_chars accepts '-' but not '+'.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string out = negative ? "-" : "";
  // For example, 1234567 gives digits "1234567" and exponent 6, so it prints as "1.234567e+06";
  // 0.00001 has exponent -5 and prints as "1e-05".
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    return out;
  }
  // For example, 0.00012 gives digits "12" and exponent -4, so it prints as "0." then "000" then
  // "12".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    // For example, 12.5 gives digits "125" and exponent 1, which is split into "12.5".
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
  }
  return out;
}

}  // namespace varlo::ui
