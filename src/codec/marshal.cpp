/*
 * Turns a generic value into JSON. convertDatesToMarkers builds a copy in which points in time
 * become date-marker objects. MarshalJSONTo writes the same result straight into the caller's
 * buffer through a compact JsonWriter, and MarshalJSON returns it as a new string.
 */
#include "codec/marshal.hpp"

#include "codec/time_text.hpp"
#include "codec/value_json.hpp"

namespace varlo::codec {

// Only the generic level is walked: lists and objects are rebuilt member by member, a point in
// time becomes a one-member object holding its whole-second text, and any other kind is returned
// as a copy.
Value convertDatesToMarkers(const Value& value) {
  if (value.isTime()) {
    Object marker;
    marker.emplace(std::string(kDateMarkerKey), Value(TimeSecondsText(value.asTime())));
    return Value(std::move(marker));
  }
  if (value.isList()) {
    List list;
    list.reserve(value.asList().size());
    for (const Value& element : value.asList()) list.push_back(convertDatesToMarkers(element));
    return Value(std::move(list));
  }
  if (value.isObject()) {
    Object object;
    for (const auto& [key, member] : value.asObject()) object.emplace_hint(object.end(), key, convertDatesToMarkers(member));
    return Value(std::move(object));
  }
  return value;
}

Status MarshalJSONTo(std::string& out, const Value& value) {
  const std::size_t old = out.size();
  JsonWriter w(out);
  // Writes what convertDatesToMarkers(value) would hold, without the copy.
  if (auto st = WriteValueWithDateMarkers(w, value); !st) {
    out.resize(old);
    return st;
  }
  return Ok();
}

Result<std::string> MarshalJSON(const Value& value) {
  std::string out;
  if (auto st = MarshalJSONTo(out, value); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace varlo::codec
