#include "codec/unmarshal.hpp"

#include "codec/iso_date.hpp"
#include "codec/time_text.hpp"
#include "codec/value_json.hpp"
#include "codec/value_reader.hpp"

namespace varlo::codec {

namespace {

// The point in time a decoded value stands for: text that matches the date
// pattern and parses, or a date marker (an object whose one member
// "__date__" holds text that parses, without the pattern).
std::optional<Time> dateOf(const Value& value) {
  if (value.isString()) {
    const std::string& text = value.asString();
    if (!isoDateRegex.matches(text)) return std::nullopt;
    return ParseRFC3339(text);
  }
  if (value.isObject()) {
    const Object& object = value.asObject();
    if (object.size() != 1) return std::nullopt;
    const auto& [key, member] = *object.begin();
    if (key != kDateMarkerKey || !member.isString()) return std::nullopt;
    return ParseRFC3339(member.asString());
  }
  return std::nullopt;
}

// The walks change the tree in place.
[[gnu::noinline]] bool replaceByTime(Value& value) {
  const auto t = dateOf(value);
  if (t) value = Value(*t);
  return t.has_value();
}

void markersToTimes(Value& value) {
  if (replaceByTime(value)) {
    return;
  } else if (value.isList()) {
    for (Value& element : value.asList()) markersToTimes(element);
  } else if (value.isObject()) {
    for (auto& [key, member] : value.asObject()) markersToTimes(member);
  }
}

enum class Date { None, Replaced, Failed };

// Replaces a date by its text in the writer's form. Kept out of the
// recursive walk below so that each level of nesting costs a small frame.
[[gnu::noinline]] Date replaceDate(Value& value) {
  const auto t = dateOf(value);
  if (!t) return Date::None;
  char text[kMaxTimeText];
  const auto n = FormatTimeText(*t, text);
  if (!n) return Date::Failed;  // a parsed time always has a text form
  value = Value(std::string(text, *n));
  return Date::Replaced;
}

// Dates straight to their text: the same tree as turning them into points
// in time, writing the tree as JSON and reading it back as generic values.
bool datesToText(Value& value) {
  switch (replaceDate(value)) {
    case Date::Replaced: return true;
    case Date::Failed: return false;
    case Date::None: break;
  }
  if (value.isList()) {
    for (Value& element : value.asList()) {
      if (!datesToText(element)) return false;
    }
  } else if (value.isObject()) {
    for (auto& [key, member] : value.asObject()) {
      if (!datesToText(member)) return false;
    }
  }
  return true;
}

}  // namespace

Value convertMarkersToTimes(Value value) {
  markersToTimes(value);
  return value;
}

Status UnmarshalJSON(std::string_view data, List& target) {
  auto parsed = ReadValue(data);
  if (!parsed) return std::unexpected(parsed.error());
  Value& tree = *parsed;
  if (!datesToText(tree)) return Fail("json: a point in time has no RFC 3339 form");
  if (tree.isNull()) {
    target.clear();
    return Ok();
  }
  if (!tree.isList()) return Fail(std::string("json: cannot unmarshal ") + KindName(tree) + " into a list");
  target = std::move(tree.asList());
  return Ok();
}

}  // namespace varlo::codec
