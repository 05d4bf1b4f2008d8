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
// Write the table's entries as `ui::Field(...)`, qualified: for a member of
// a codec type the codec's own `Field` is otherwise found as well.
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

}  // namespace varlo::ui

// The templates behind TypeOf.
#include "ui/action/type_descriptor.hpp"
