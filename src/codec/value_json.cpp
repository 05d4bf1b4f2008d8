/*
 * Writes a Value tree through a JsonWriter by recursing over its variant, one case per
 * Value::Storage alternative in declaration order (0 null through 7 Time). The two public writers
 * differ only in the flag that turns points in time into date markers. The first error a writer
 * call reports is kept in `error`, and every level then returns false at once, so writing stops
 * there.
 */
#include "codec/value_json.hpp"

#include "codec/time_text.hpp"

namespace varlo::codec {

namespace {

// Recursive on purpose but lean: one small frame per level of nesting, and
// the error goes to `error` instead of travelling back up as a value.
bool writeValue(JsonWriter& w, const Value& value, bool dateMarkers, Error& error) {
  const Value::Storage& v = value.storage();
  switch (v.index()) {
    case 0:
      w.Null();
      return true;
    case 1:
      w.Bool(*std::get_if<bool>(&v));
      return true;
    case 2:
      if (auto st = w.Number(*std::get_if<double>(&v)); !st) {
        error = st.error();
        return false;
      }
      return true;
    case 3:
      w.Integer(*std::get_if<std::int64_t>(&v));
      return true;
    case 4:
      w.String(*std::get_if<std::string>(&v));
      return true;
    case 5:
      w.BeginArray();
      for (const Value& element : *std::get_if<List>(&v)) {
        if (!writeValue(w, element, dateMarkers, error)) return false;
      }
      w.EndArray();
      return true;
    case 6:
      // std::map keeps its keys in ascending byte order already.
      w.BeginObject();
      for (const auto& [key, member] : *std::get_if<Object>(&v)) {
        w.Key(key);
        if (!writeValue(w, member, dateMarkers, error)) return false;
      }
      w.EndObject();
      return true;
    // Index 7 is Time. With markers it becomes a one-member object under kDateMarkerKey holding
    // TimeSecondsText, and that path always succeeds. Otherwise the writer's Timestamp form is
    // used, and it can report an error.
    default: {
      const Time& t = *std::get_if<Time>(&v);
      if (dateMarkers) {
        w.BeginObject();
        w.Key(kDateMarkerKey);
        w.String(TimeSecondsText(t));
        w.EndObject();
        return true;
      }
      if (auto st = w.Timestamp(t); !st) {
        error = st.error();
        return false;
      }
      return true;
    }
  }
}

}  // namespace

Status WriteValue(JsonWriter& w, const Value& value) {
  Error error;
  if (!writeValue(w, value, false, error)) return std::unexpected(std::move(error));
  return Ok();
}

Status WriteValueWithDateMarkers(JsonWriter& w, const Value& value) {
  Error error;
  if (!writeValue(w, value, true, error)) return std::unexpected(std::move(error));
  return Ok();
}

const char* KindName(const Value& value) {
  switch (value.storage().index()) {
    case 0: return "null";
    case 1: return "bool";
    // Doubles and integers share one word.
    case 2:
    case 3: return "number";
    case 4: return "string";
    case 5: return "array";
    case 6: return "object";
    default: return "time";
  }
}

}  // namespace varlo::codec
