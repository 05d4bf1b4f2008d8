#include "codec/unmarshal.hpp"

#include "codec/iso_date.hpp"
#include "codec/marshal.hpp"
#include "codec/time_text.hpp"
#include "codec/value_reader.hpp"

namespace varlo::codec {

namespace {

// The single member of a date marker whose text parses, as a point in time.
std::optional<Time> markerTime(const Object& object) {
  if (object.size() != 1) return std::nullopt;
  const auto& [key, member] = *object.begin();
  if (key != kDateMarkerKey || !member.isString()) return std::nullopt;
  return ParseRFC3339(member.asString());
}

// Points in time become their text in the writer's form, which is what
// writing the tree as JSON and reading it back as generic values yields.
Status timesToText(Value& value) {
  if (value.isTime()) {
    std::string text;
    if (auto st = AppendTimeText(text, value.asTime()); !st) return st;
    value = Value(std::move(text));
  } else if (value.isList()) {
    for (Value& element : value.asList()) {
      if (auto st = timesToText(element); !st) return st;
    }
  } else if (value.isObject()) {
    for (auto& [key, member] : value.asObject()) {
      if (auto st = timesToText(member); !st) return st;
    }
  }
  return Ok();
}

}  // namespace

Value convertMarkersToTimes(Value value) {
  if (value.isString()) {
    const std::string& text = value.asString();
    if (isoDateRegex.matches(text)) {
      if (auto t = ParseRFC3339(text)) return Value(*t);
    }
    return value;
  }
  if (value.isList()) {
    for (Value& element : value.asList()) element = convertMarkersToTimes(std::move(element));
    return value;
  }
  if (value.isObject()) {
    if (auto t = markerTime(value.asObject())) return Value(*t);
    for (auto& [key, member] : value.asObject()) member = convertMarkersToTimes(std::move(member));
    return value;
  }
  return value;
}

Status UnmarshalJSON(std::string_view data, List& target) {
  auto parsed = ReadValue(data);
  if (!parsed) return std::unexpected(parsed.error());
  Value walked = convertMarkersToTimes(std::move(*parsed));
  if (auto st = timesToText(walked); !st) return st;
  if (walked.isNull()) {
    target.clear();
    return Ok();
  }
  if (!walked.isList()) return Fail(std::string("json: cannot unmarshal ") + KindName(walked) + " into a list");
  target = std::move(walked.asList());
  return Ok();
}

}  // namespace varlo::codec
