/*
 * Builds one TypeInfo per C++ type, created on first use, that tells the binding code how to read,
 * write, grow and follow values of that type through type-erased void* callbacks. makeTypeInfo
 * picks a kind by compile-time tests in a fixed order: string, bool, integers, float and double,
 * Time, vectors, pointer-like references, records, then text-like classes; any other type gets
 * only a display name. Records list their fields through BindFieldsOf. Each field entry carries
 * its own TypeOf and address functions, so nested types are described only when a caller follows
 * those pointers.
 */
#pragma once
// The type descriptors behind reflect.hpp: how TypeOf<T> describes each
// supported C++ type through function pointers. Included by reflect.hpp only.
#include <concepts>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "codec/record.hpp"
#include "codec/value.hpp"
#include "ui/action/reflect.hpp"

namespace varlo::ui {

namespace detail {

// A record can supply its binding table as a static BindFields() of its own.
template <class R>
concept HasMemberBindFields = requires { R::BindFields(); };
// It can also supply one through a free BindFields found by argument-dependent lookup on
// type_identity<R>, so a table can be given for a type without changing the type.
template <class R>
concept HasFreeBindFields = requires { BindFields(std::type_identity<R>{}); };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Maps owning and plain pointer types to what they point at, and every other type to void;
// IsReference tests for that void.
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

// A class other than std::string that can be built from a string and viewed as a string_view;
// binding treats it as text through fromText and toText.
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
  // The member table wins over a free one, and both win over the codec table, so a type with
  // several sources binds by the first.
  if constexpr (detail::HasMemberBindFields<R>) {
    return R::BindFields();
  } else if constexpr (detail::HasFreeBindFields<R>) {
    return BindFields(std::type_identity<R>{});
  } else {
    return codec::FieldsOf<R>();
  }
}

namespace detail {

// Binding entries may name a field by `name` or, like codec entries, by `key`; `name` is used when
// both exist.
template <class Def>
constexpr std::string_view defName(const Def& def) {
  if constexpr (requires { def.name; }) {
    return def.name;
  } else {
    return def.key;
  }
}
// An empty result makes fieldInfo fall back to the member type's own name.
template <class Def>
constexpr std::string_view defTypeName(const Def& def) {
  if constexpr (requires { def.typeName; }) {
    return def.typeName;
  } else {
    return {};
  }
}
// Entries without an `exported` flag count as exported.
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
  // Built once per record type. The trailing default FieldInfo lies outside the returned span and
  // keeps the array from having zero length when a record has no fields.
  static const FieldInfo table[sizeof...(I) + 1] = {fieldInfo<R, I>()..., FieldInfo{}};
  return std::span<const FieldInfo>(table, sizeof...(I));
}

template <class R>
std::span<const FieldInfo> fieldsOf() {
  // The field count is the tuple size of the binding table's type.
  constexpr std::size_t n = std::tuple_size_v<decltype(BindFieldsOf<R>())>;
  return recordFields<R>(std::make_index_sequence<n>{});
}

template <class T>
std::string displayOf() {
  return demangle(typeid(T).name());
}

// Names follow only the size and the sign: a 2-byte signed type gives "int16", a 4-byte unsigned
// one "uint", and every size above 4 falls into the 64-bit names.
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
  // Order matters: bool is tested before is_integral because bool is integral, and std::string
  // before NamedText.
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
    // `at` hands out element addresses without comparing i to `size`, so callers keep i below the
    // count.
    info.size = [](const void* list) { return static_cast<const T*>(list)->size(); };
    info.at = [](void* list, std::size_t i) -> void* { return std::addressof((*static_cast<T*>(list))[i]); };
    // Lists of raw pointers get no `grow`: a plain pointer owns nothing, so there is nothing to
    // append.
    if constexpr (!std::is_pointer_v<E>) {
      info.grow = [](void* list) {
        // Owning pointers get a fresh default target, so the new element is never null when bound
        // through `at`; other elements are value-initialised.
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
    // Lists of one-byte integers, such as std::vector<std::uint8_t>, can be set whole from text,
    // one element per byte.
    if constexpr (std::is_integral_v<E> && sizeof(E) == 1 && !std::is_same_v<E, bool>) {
      info.assignBytes = [](void* list, std::string_view value) {
        static_cast<T*>(list)->assign(value.begin(), value.end());
      };
    }
  } else if constexpr (IsReference<T>) {
    using Target = typename PointerTarget<T>::type;  // may be const
    // `element` describes the unqualified target; `constTarget` keeps the const aside.
    info.kind = Kind::Reference;
    info.element = &TypeOf<std::remove_cv_t<Target>>;
    info.constTarget = std::is_const_v<Target>;
    // Returns the pointee as a mutable void* for raw and smart pointers alike; an empty pointer
    // yields null.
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
      // Fills a default target from the text first, and stores it only on success, replacing the
      // old target. On failure the unique_ptr deletes the half-filled object and the reference is
      // left unchanged.
      info.setNew = [](void* ref, std::string_view value) -> Status {
        std::unique_ptr<Target> fresh(new Target());
        if (auto st = setFieldValue(RefOf(*fresh), value); !st) return st;
        *static_cast<T*>(ref) = T(fresh.release());
        return Ok();
      };
    }
  } else if constexpr (BindRecord<T>) {
    // The field table is reached through a function pointer, so it is built only when first asked
    // for.
    info.kind = Kind::Record;
    info.fields = &fieldsOf<T>;
  } else if constexpr (NamedText<T>) {
    info.kind = Kind::String;
    // Without a static TypeName, `name` keeps TypeInfo's default.
    if constexpr (requires { T::TypeName; }) info.name = T::TypeName;
    info.fromText = [](void* obj, std::string_view value) { *static_cast<T*>(obj) = T(std::string(value)); };
    info.toText = [](const void* obj) { return std::string(std::string_view(*static_cast<const T*>(obj))); };
  }
  // Every type gets a demangled display name, including types that match no branch above.
  info.display = &displayOf<T>;
  return info;
}

}  // namespace detail

template <class T>
const TypeInfo* TypeOf() {
  // A function-local static gives one TypeInfo per type; it is initialised once even under
  // concurrent first calls and lives until exit.
  static const TypeInfo info = detail::makeTypeInfo<T>();
  return &info;
}

}  // namespace varlo::ui
