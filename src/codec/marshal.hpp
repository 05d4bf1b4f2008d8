#pragma once
// Encoding values into the JSON bytes that travel over the messaging server.
//
// A generic value is first walked by convertDatesToMarkers: every point in
// time found at the generic level (the value itself, or inside generic lists
// and objects at any depth) becomes a date marker {"__date__":"<RFC 3339,
// whole seconds>"}. Records (RpcResponse, update data, ...) are not walked:
// their points in time, and those of the generic values they hold, are
// written as RFC 3339 text with the fraction.
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "codec/json_writer.hpp"
#include "codec/record.hpp"
#include "codec/value.hpp"
#include "codec/value_json.hpp"

namespace varlo::codec {

// The walk described above; returns a new value.
Value convertDatesToMarkers(const Value& value);

// A generic value (text, number, list, object, point in time, ...).
[[nodiscard]] Result<std::string> MarshalJSON(const Value& value);

// A record or any other typed value with a JSON form (see record.hpp),
// written as it is.
template <class T>
  requires(!std::is_convertible_v<const T&, Value>)
[[nodiscard]] Result<std::string> MarshalJSON(const T& value);

// The same encodings appended to `out`, for callers that keep one buffer
// (and its capacity) for many large messages. On failure `out` is left as
// it was.
[[nodiscard]] Status MarshalJSONTo(std::string& out, const Value& value);

template <class T>
  requires(!std::is_convertible_v<const T&, Value>)
[[nodiscard]] Status MarshalJSONTo(std::string& out, const T& value) {
  const std::size_t old = out.size();
  JsonWriter w(out);
  if (auto st = WriteJson(w, value); !st) {
    out.resize(old);
    return st;
  }
  return Ok();
}

template <class T>
  requires(!std::is_convertible_v<const T&, Value>)
Result<std::string> MarshalJSON(const T& value) {
  std::string out;
  if (auto st = MarshalJSONTo(out, value); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace varlo::codec
