// Container and void element builders, value text forms, class lists,
// scripts and targets.
#include <charconv>
#include <cmath>
#include <string>

#include "ui/element/elements.hpp"
#include "ui/element/random_string.hpp"

namespace varlo::ui {

namespace {

std::vector<Attr> withClass(std::vector<Attr> attrs, std::string_view cls) {
  // A class record is always appended after the caller's records; an empty class leaves it empty,
  // so it writes nothing.
  attrs.emplace_back().Class = cls;
  return attrs;
}

std::string joinBlank(std::span<const std::string_view> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Empty parts still get their blank: "a", "", "b" join as "a  b".
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

ElementBuilder::ElementBuilder(std::string_view tag, std::string_view cls, std::vector<Attr> attrs)
    : tag_(tag), attrs_(withClass(std::move(attrs), cls)) {}

std::string ElementBuilder::operator()(std::span<const std::string> children) const {
  std::size_t size = 0;
  for (const auto& c : children) size += c.size();
  std::string joined;
  // Reserving the summed size lets the joining loop append without reallocating.
  joined.reserve(size);
  for (const auto& c : children) joined += c;
  return element(tag_, attrs_, joined);
}

ElementBuilder Div(std::string_view cls, std::vector<Attr> attrs) { return {"div", cls, std::move(attrs)}; }
ElementBuilder Span(std::string_view cls, std::vector<Attr> attrs) { return {"span", cls, std::move(attrs)}; }
ElementBuilder A(std::string_view cls, std::vector<Attr> attrs) { return {"a", cls, std::move(attrs)}; }
ElementBuilder I(std::string_view cls, std::vector<Attr> attrs) { return {"i", cls, std::move(attrs)}; }
ElementBuilder Form(std::string_view cls, std::vector<Attr> attrs) { return {"form", cls, std::move(attrs)}; }

std::string Input(std::string_view cls, std::vector<Attr> attrs) {
  return elementClosed("input", withClass(std::move(attrs), cls));
}

std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest digits that read back exactly, in exponent form first, to
  // learn the decimal exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  int exponent = 0;
  // from_chars does not accept a leading '+', so that sign is skipped; a minus stays and is
  // parsed.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // Example: 1234.5 gives "1.2345e+03", exponent 3, so the fixed form "1234.5" is returned; 1e6
  // has exponent 6 and keeps "1e+06"; 0.00001 has exponent -5 and keeps "1e-05".
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string Hidden(std::string_view name, std::string_view value, std::vector<Attr> attrs) {
  Attr& field = attrs.emplace_back();
  field.Type = "hidden";
  field.Name = name;
  field.Value = value;
  return Input("hidden", std::move(attrs));
}

std::string Hidden(std::string_view name, double value, std::vector<Attr> attrs) {
  return Hidden(name, std::string_view(FormatFloat(value)), std::move(attrs));
}

// Trim collapses only runs of four or more blanks, so the doubled blank of an empty part can
// remain.
std::string Classes(std::span<const std::string_view> parts) { return Trim(joinBlank(parts)); }

std::string Script(std::span<const std::string_view> texts) {
  return Trim("<script>" + joinBlank(texts) + "</script>");
}

Attr Target() {
  Attr target;
  // The 'i' comes first, so every id starts with that letter whatever RandomString returns.
  target.ID = 'i';
  target.ID += RandomString(15);
  return target;
}

}  // namespace varlo::ui
