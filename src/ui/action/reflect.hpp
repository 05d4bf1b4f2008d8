#pragma once
// Runtime field access for records bound from posted forms and rendered into
// action calls. C++ has no reflection, so a record declares a field table, in
// the same shape as the codec's JSON tables (codec/record.hpp):
//
//   struct Item { std::string Name; int Count = 0; };
//   constexpr auto BindFields(std::type_identity<Item>) {
//     return ui::Fields(ui::Field("Name", &Item::Name), ui::Field("Count", &Item::Count));
//   }
//
// either as a free function found by argument-dependent lookup (the record's
// module needs no change) or as a static member `BindFields()`. A record with
// no binding table but a codec table (`JsonFields`) binds by its JSON keys.
//
// Each entry names the field as the page posts it, the member, optionally the
// short type name written into call values (aliases such as
// `using TPartyType = std::string` cannot be told apart from their target, so
// the table says "TPartyType"), and whether the field is exported (an
// unexported field is listed but cannot be reached through a path).
//
// Supported field types: std::string, bool, every integer width signed and
// unsigned, float, double, codec::Time, std::vector<T>, std::unique_ptr<T>
// and std::shared_ptr<T> (references), plain pointers (references that are
// followed but never filled or grown), nested records, named text types (a
// type constructible from std::string and convertible to std::string_view),
// and anything else as an opaque value that text cannot be stored into.
//
// Default type names: "string", "bool", "int8", "int16", "int" (32 bits),
// "int64", "uint8", "uint16", "uint" (32 bits), "uint64", "float32",
// "float64", "Time"; empty for lists, references and records; a named text
// type's static `TypeName` member when it has one.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "codec/record.hpp"
#include "codec/value.hpp"

namespace varlo::ui {

// ---------------------------------------------------------------------------
// Field tables

template <class Record, class T>
struct FieldDef {
  std::string_view name;      // as the page posts it
  T Record::*member;
  std::string_view typeName;  // empty: the type's default short name
  bool exported;
};

template <class Record, class T>
constexpr FieldDef<Record, T> Field(std::string_view name, T Record::*member, std::string_view typeName = {},
                                    bool exported = true) {
  return {name, member, typeName, exported};
}

// The table itself is the codec's tuple of definitions.
using codec::Fields;

// ---------------------------------------------------------------------------
// Runtime type descriptors

enum class Kind {
  String,     // std::string or a named text type
  Bool,
  Int,        // signed integers; `bits` tells the width
  Uint,       // unsigned integers
  Float,      // float (bits 32) or double (bits 64)
  Time,       // codec::Time
  List,       // std::vector<T>
  Reference,  // std::unique_ptr<T>, std::shared_ptr<T>
  Record,     // a type with a field table
  Other,      // anything else: shown, never set from text
};

struct TypeInfo;

// One field of a record type, as the walk and the call values see it.
struct FieldInfo {
  std::string_view name;
  std::string_view typeName;  // the declared name, or the type's default
  bool exported = true;
  const TypeInfo* (*type)() = nullptr;
  void* (*address)(void* record) = nullptr;
};

// What the binding needs to know of one C++ type. Made once per type by
// TypeOf<T>(); every operation works through these function pointers.
struct TypeInfo {
  Kind kind = Kind::Other;
  std::string_view name;  // default short type name
  int bits = 0;           // integers and floats
  std::string (*display)() = nullptr;  // the type as messages name it

  // Lists and references: the element or target type.
  const TypeInfo* (*element)() = nullptr;
  // Lists.
  std::size_t (*size)(const void* list) = nullptr;
  void* (*at)(void* list, std::size_t index) = nullptr;
  void (*grow)(void* list) = nullptr;  // appends a fresh empty element; null: fixed
  // References: the target's address, or null for a null reference.
  void* (*target)(const void* ref) = nullptr;
  bool constTarget = false;  // the target cannot be changed through the reference
  // References: converts text into a new target and stores a reference to
  // it; null for plain pointers.
  Status (*setNew)(void* ref, std::string_view value) = nullptr;
  // Records.
  std::span<const FieldInfo> (*fields)() = nullptr;
  // Named text types.
  void (*fromText)(void* obj, std::string_view value) = nullptr;
  std::string (*toText)(const void* obj) = nullptr;
  // Lists whose elements are bytes: text converts into them.
  void (*assignBytes)(void* list, std::string_view value) = nullptr;
};

template <class T>
const TypeInfo* TypeOf();

// A type-erased reference to a value: its type and address. `settable` is
// false for a reference made from a const value (rendering), so binding and
// list growth refuse to change it. `typeName` is the short type name of the
// field the reference came from (a table may name an alias explicitly).
struct Ref {
  const TypeInfo* type = nullptr;
  void* addr = nullptr;
  bool settable = false;
  std::string_view typeName;

  bool valid() const { return type != nullptr && addr != nullptr; }
};

template <class T>
Ref RefOf(T& value) {
  const TypeInfo* t = TypeOf<std::remove_const_t<T>>();
  return Ref{t, const_cast<void*>(static_cast<const void*>(std::addressof(value))), !std::is_const_v<T>, t->name};
}

// ---------------------------------------------------------------------------
// Operations

// Checks a field path before it is walked: length, forbidden fragments and
// the form of every field name.
Status validateFieldAccess(std::string_view path);

// The field addressed by a dotted path ("Name", "Items[2].Name", "[0]") from
// a record or a reference to one. Lists grow to reach an index (within fixed
// bounds) when the reference is settable.
[[nodiscard]] Result<Ref> PathValue(Ref root, std::string_view path);

// Converts text into the referenced field by the field's kind.
[[nodiscard]] Status setFieldValue(Ref field, std::string_view value);

// The time forms accepted for date-time fields.
[[nodiscard]] Result<codec::Time> parseTimeValue(std::string_view value);

// The default text form: integers in decimal, floats in their shortest exact
// form ("1.5", "1e+06"), "true"/"false", text unchanged, times as
// "2024-05-01 13:45:00 +0200 UTC", lists as "[a b]", records as "{a b}", a
// null reference as "<nil>" (a set one shows its target).
std::string DefaultText(Ref value);
// The short type name ("string", "int", "TPartyType", ...); empty for
// unnamed composite types.
std::string TypeName(Ref value);
// The type as error messages name it ("int", "[]string", "*Item", ...).
std::string TypeDisplay(const TypeInfo* type);

// Helpers of the form controls.
bool IsNumber(Ref value);       // an integer or floating-point field
bool IsZeroNumber(Ref value);   // a number field holding zero
double AsDouble(Ref value);     // a number field's value; 0 for anything else

// Shortest exact text of a floating-point number in the default form;
// `bits` 32 formats the value as a float.
std::string FormatFloatText(double value, int bits = 64);

// ---------------------------------------------------------------------------
// Implementation of TypeOf (templates)

namespace detail {

template <class R>
concept HasMemberBindFields = requires { R::BindFields(); };
template <class R>
concept HasFreeBindFields = requires { BindFields(std::type_identity<R>{}); };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct PointerTarget {
  using type = void;
};
template <class T, class D>
struct PointerTarget<std::unique_ptr<T, D>> {
  using type = T;
};
template <class T>
struct PointerTarget<std::shared_ptr<T>> {
  using type = T;
};
template <class T>
struct PointerTarget<T*> {
  using type = T;
};

template <class T>
concept IsReference = !std::is_void_v<typename PointerTarget<T>::type>;

template <class T>
concept NamedText = !std::is_same_v<T, std::string> && std::is_class_v<T> && std::is_constructible_v<T, std::string> &&
                    requires(const T& t) { std::string_view(t); };

std::string demangle(const char* mangled);

}  // namespace detail

template <class R>
concept BindRecord = detail::HasMemberBindFields<R> || detail::HasFreeBindFields<R> || codec::JsonRecord<R>;

// The binding table of a record: its own, or its codec table as a fallback.
template <BindRecord R>
constexpr auto BindFieldsOf() {
  if constexpr (detail::HasMemberBindFields<R>) {
    return R::BindFields();
  } else if constexpr (detail::HasFreeBindFields<R>) {
    return BindFields(std::type_identity<R>{});
  } else {
    return codec::FieldsOf<R>();
  }
}

namespace detail {

template <class Def>
constexpr std::string_view defName(const Def& def) {
  if constexpr (requires { def.name; }) {
    return def.name;
  } else {
    return def.key;
  }
}
template <class Def>
constexpr std::string_view defTypeName(const Def& def) {
  if constexpr (requires { def.typeName; }) {
    return def.typeName;
  } else {
    return {};
  }
}
template <class Def>
constexpr bool defExported(const Def& def) {
  if constexpr (requires { def.exported; }) {
    return def.exported;
  } else {
    return true;
  }
}

template <class R, std::size_t I>
void* fieldAddress(void* record) {
  static constexpr auto defs = BindFieldsOf<R>();
  return std::addressof(static_cast<R*>(record)->*(std::get<I>(defs).member));
}

template <class R, std::size_t I>
FieldInfo fieldInfo() {
  static constexpr auto defs = BindFieldsOf<R>();
  constexpr auto& def = std::get<I>(defs);
  using Member = std::remove_cvref_t<decltype(std::declval<R&>().*(def.member))>;
  std::string_view typeName = defTypeName(def);
  if (typeName.empty()) typeName = TypeOf<Member>()->name;
  return FieldInfo{defName(def), typeName, defExported(def), &TypeOf<Member>, &fieldAddress<R, I>};
}

template <class R, std::size_t... I>
std::span<const FieldInfo> recordFields(std::index_sequence<I...>) {
  static const FieldInfo table[sizeof...(I) + 1] = {fieldInfo<R, I>()..., FieldInfo{}};
  return std::span<const FieldInfo>(table, sizeof...(I));
}

template <class R>
std::span<const FieldInfo> fieldsOf() {
  constexpr std::size_t n = std::tuple_size_v<decltype(BindFieldsOf<R>())>;
  return recordFields<R>(std::make_index_sequence<n>{});
}

template <class T>
std::string displayOf() {
  return demangle(typeid(T).name());
}

template <class T>
constexpr std::string_view integerName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "int8" : "uint8";
    case 2:
      return s ? "int16" : "uint16";
    case 4:
      return s ? "int" : "uint";
    default:
      return s ? "int64" : "uint64";
  }
}

template <class T>
TypeInfo makeTypeInfo() {
  TypeInfo info;
  if constexpr (std::is_same_v<T, std::string>) {
    info.kind = Kind::String;
    info.name = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    info.kind = Kind::Bool;
    info.name = "bool";
  } else if constexpr (std::is_integral_v<T>) {
    info.kind = std::is_signed_v<T> ? Kind::Int : Kind::Uint;
    info.name = integerName<T>();
    info.bits = static_cast<int>(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    info.kind = Kind::Float;
    info.bits = static_cast<int>(sizeof(T) * 8);
    info.name = sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_same_v<T, codec::Time>) {
    info.kind = Kind::Time;
    info.name = "Time";
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> cannot be bound: its elements have no address");
    info.kind = Kind::List;
    info.element = &TypeOf<E>;
    info.size = [](const void* list) { return static_cast<const T*>(list)->size(); };
    info.at = [](void* list, std::size_t i) -> void* { return std::addressof((*static_cast<T*>(list))[i]); };
    if constexpr (!std::is_pointer_v<E>) {
      info.grow = [](void* list) {
        if constexpr (IsReference<E>) {
          using Target = typename PointerTarget<E>::type;
          if constexpr (std::is_same_v<E, std::shared_ptr<Target>>) {
            static_cast<T*>(list)->push_back(std::make_shared<Target>());
          } else {
            static_cast<T*>(list)->push_back(E(new Target()));
          }
        } else {
          static_cast<T*>(list)->emplace_back();
        }
      };
    }
    if constexpr (std::is_integral_v<E> && sizeof(E) == 1 && !std::is_same_v<E, bool>) {
      info.assignBytes = [](void* list, std::string_view value) {
        static_cast<T*>(list)->assign(value.begin(), value.end());
      };
    }
  } else if constexpr (IsReference<T>) {
    using Target = typename PointerTarget<T>::type;  // may be const
    info.kind = Kind::Reference;
    info.element = &TypeOf<std::remove_cv_t<Target>>;
    info.constTarget = std::is_const_v<Target>;
    info.target = [](const void* ref) -> void* {
      if constexpr (std::is_pointer_v<T>) {
        return const_cast<void*>(static_cast<const void*>(*static_cast<const T*>(ref)));
      } else {
        return const_cast<void*>(static_cast<const void*>(static_cast<const T*>(ref)->get()));
      }
    };
    // A plain pointer owns nothing, so binding never stores a new target
    // behind one; nor behind a reference to a constant.
    if constexpr (!std::is_pointer_v<T> && !std::is_const_v<Target>) {
      info.setNew = [](void* ref, std::string_view value) -> Status {
        std::unique_ptr<Target> fresh(new Target());
        if (auto st = setFieldValue(RefOf(*fresh), value); !st) return st;
        *static_cast<T*>(ref) = T(fresh.release());
        return Ok();
      };
    }
  } else if constexpr (BindRecord<T>) {
    info.kind = Kind::Record;
    info.fields = &fieldsOf<T>;
  } else if constexpr (NamedText<T>) {
    info.kind = Kind::String;
    if constexpr (requires { T::TypeName; }) info.name = T::TypeName;
    info.fromText = [](void* obj, std::string_view value) { *static_cast<T*>(obj) = T(std::string(value)); };
    info.toText = [](const void* obj) { return std::string(std::string_view(*static_cast<const T*>(obj))); };
  }
  info.display = &displayOf<T>;
  return info;
}

}  // namespace detail

template <class T>
const TypeInfo* TypeOf() {
  static const TypeInfo info = detail::makeTypeInfo<T>();
  return &info;
}

}  // namespace varlo::ui
