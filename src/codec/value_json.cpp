#include "codec/value_json.hpp"

#include <type_traits>

namespace varlo::codec {

Status WriteValue(JsonWriter& w, const Value& value) {
  return std::visit(
      [&w](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return w.Number(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.Integer(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.String(v);
        } else if constexpr (std::is_same_v<T, List>) {
          w.BeginArray();
          for (const Value& element : v) {
            if (auto st = WriteValue(w, element); !st) return st;
          }
          w.EndArray();
        } else if constexpr (std::is_same_v<T, Object>) {
          // std::map keeps its keys in ascending byte order already.
          w.BeginObject();
          for (const auto& [key, member] : v) {
            w.Key(key);
            if (auto st = WriteValue(w, member); !st) return st;
          }
          w.EndObject();
        } else {
          static_assert(std::is_same_v<T, Time>);
          return w.Timestamp(v);
        }
        return Ok();
      },
      value.storage());
}

const char* KindName(const Value& value) {
  switch (value.storage().index()) {
    case 0: return "null";
    case 1: return "bool";
    case 2:
    case 3: return "number";
    case 4: return "string";
    case 5: return "array";
    case 6: return "object";
    default: return "time";
  }
}

}  // namespace varlo::codec
