#pragma once
// Records written as JSON objects whose members appear in declared order.
//
// A record declares its fields once, as a table of JSON keys and member
// pointers, either as a static member function
//
//   struct User {
//     std::string IDS;
//     std::optional<std::string> SText;
//     static constexpr auto JsonFields() {
//       return codec::Fields(codec::Field("IDS", &User::IDS), codec::Field("SText", &User::SText));
//     }
//   };
//
// or, for a type that should not know about JSON, as a free function in the
// type's own namespace:
//
//   constexpr auto JsonFields(std::type_identity<User>) { return codec::Fields(...); }
//
// WriteJson then writes any record, and any of the field types below:
//   bool; integers; double (a non-finite value is an error); std::string and
//   text views; Value (a generic value, see value_json.hpp); Time (RFC 3339
//   text with its fraction); std::optional<T> (null when empty);
//   std::vector<T> (a list); std::map<std::string, T> (an object in key
//   order); another record; and any type with a member
//   `Status WriteJson(JsonWriter&) const` for a form of its own.
// A field declared with Omit::WhenEmpty is left out when it holds false, 0,
// empty text, an empty list or map, an empty optional or a null Value.
// Points in time inside records are never turned into date markers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "codec/json_writer.hpp"
#include "codec/value.hpp"
#include "codec/value_json.hpp"

namespace varlo::codec {

enum class Omit { Never, WhenEmpty };

template <class Record, class T>
struct FieldDef {
  std::string_view key;
  T Record::*member;
  Omit omit;
};

template <class Record, class T>
constexpr FieldDef<Record, T> Field(std::string_view key, T Record::*member, Omit omit = Omit::Never) {
  return {key, member, omit};
}

template <class... Defs>
constexpr std::tuple<Defs...> Fields(Defs... defs) {
  return std::tuple<Defs...>(defs...);
}

namespace detail {

template <class R>
concept HasMemberFields = requires { R::JsonFields(); };

template <class R>
concept HasFreeFields = requires { JsonFields(std::type_identity<R>{}); };

template <class T>
concept HasOwnWriter = requires(const T& v, JsonWriter& w) {
  { v.WriteJson(w) } -> std::same_as<Status>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool kAlwaysFalse = false;

}  // namespace detail

template <class R>
concept JsonRecord = detail::HasMemberFields<R> || detail::HasFreeFields<R>;

// The field table of a record.
template <JsonRecord R>
constexpr auto FieldsOf() {
  if constexpr (detail::HasMemberFields<R>) {
    return R::JsonFields();
  } else {
    return JsonFields(std::type_identity<R>{});
  }
}

template <class T>
bool IsEmptyForOmit(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.isNull();
  } else if constexpr (detail::IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;  // records and points in time are never left out
  }
}

template <class T>
[[nodiscard]] Status WriteJson(JsonWriter& w, const T& v);

// One field of a record: its key and value, or nothing when it is left out.
template <class R, class Def>
[[nodiscard]] Status WriteField(JsonWriter& w, const R& record, const Def& def) {
  const auto& value = record.*(def.member);
  if (def.omit == Omit::WhenEmpty && IsEmptyForOmit(value)) return Ok();
  w.Key(def.key);
  return WriteJson(w, value);
}

template <JsonRecord R>
[[nodiscard]] Status WriteRecord(JsonWriter& w, const R& record) {
  w.BeginObject();
  Status status = Ok();
  // Fields in declared order; the first failure skips the rest.
  std::apply([&](const auto&... def) { ((status = status ? WriteField(w, record, def) : status), ...); },
             FieldsOf<R>());
  if (!status) return status;
  w.EndObject();
  return Ok();
}

template <class T>
Status WriteJson(JsonWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    w.Unsigned(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Integer(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return w.Number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return WriteValue(w, v);
  } else if constexpr (std::is_same_v<T, Time>) {
    return w.Timestamp(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) {
      w.Null();
      return Ok();
    }
    return WriteJson(w, *v);
  } else if constexpr (detail::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& element : v) {
      if (auto st = WriteJson(w, element); !st) return st;
    }
    w.EndArray();
  } else if constexpr (detail::IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [key, member] : v) {
      w.Key(key);
      if (auto st = WriteJson(w, member); !st) return st;
    }
    w.EndObject();
  } else if constexpr (detail::HasOwnWriter<T>) {
    return v.WriteJson(w);
  } else if constexpr (JsonRecord<T>) {
    return WriteRecord(w, v);
  } else {
    static_assert(detail::kAlwaysFalse<T>, "this type has no JSON form: declare its JsonFields");
  }
  return Ok();
}

}  // namespace varlo::codec
