/*
 * Turns an RPC value into text by visiting its variant. Lists and objects recurse through ArgText,
 * doubles go through generalNumber, and the one remaining alternative is written as a time.
 */
#include "agent/rpc/rpc_args.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "codec/time_text.hpp"

namespace varlo::agent {

namespace {

// The shortest digits of `d` in a general format: exponent form when the
// decimal exponent is below -4 or at least 21, plain otherwise.
std::string generalNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Scientific form with no precision gives the shortest digits that read back to the same double,
  // and it is used here to find the decimal exponent. For example, 123.5 gives "1.235e+02",
  // exponent 2.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);
  const auto e = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e + 1);
  // Exponent form applies when the exponent is below -4 or at least 21: 1e21 gives "1e+21" and
  // 0.00001 gives "1e-05", while 1e20 is written in fixed form.
  if (exponent < -4 || exponent >= 21) {
    // Two exponent digits at least, as "1e+21" and "1e-05".
    std::string mantissa = sci.substr(0, e);
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2) digits = "0" + digits;
    return mantissa + "e" + (exponent < 0 ? "-" : "+") + digits;
  }
  // Fixed form, again with the shortest round-trip digits, so 123.5 stays "123.5".
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fend);
}

}  // namespace

std::string ArgText(const codec::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          return generalNumber(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, codec::List>) {
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ' ';
            out += ArgText(v[i]);
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, codec::Object>) {
          std::string out = "map[";
          bool first = true;
          // Keys come in the object container's own iteration order.
          for (const auto& [key, item] : v) {
            if (!first) out += ' ';
            first = false;
            out += key + ":" + ArgText(item);
          }
          return out + "]";
        } else {
          std::string out;
          // When AppendTimeText cannot write the time, the text falls back to TimeSecondsText.
          if (!codec::AppendTimeText(out, v)) return codec::TimeSecondsText(v);
          return out;
        }
      },
      value.storage());
}

}  // namespace varlo::agent
