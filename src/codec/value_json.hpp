#pragma once
// Writing a generic value with the JSON writer: objects in ascending byte
// order of their keys, integers as integers, points in time as RFC 3339 text
// in the writer's form (no date markers: those are made by MarshalJSON).
#include <string_view>

#include "base/result.hpp"
#include "codec/json_writer.hpp"
#include "codec/value.hpp"

namespace varlo::codec {

inline constexpr std::string_view kDateMarkerKey = "__date__";

[[nodiscard]] Status WriteValue(JsonWriter& w, const Value& value);

// The same, except that points in time are written as date markers
// {"__date__":"<RFC 3339, whole seconds>"}: what writing the result of
// convertDatesToMarkers gives, without building that tree.
[[nodiscard]] Status WriteValueWithDateMarkers(JsonWriter& w, const Value& value);

// The kind of a value as a word for messages: "null", "bool", "number",
// "string", "array", "object", "time".
const char* KindName(const Value& value);

}  // namespace varlo::codec
