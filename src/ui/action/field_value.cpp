// Storing posted text into a field by the field's kind, and the default text
// and type names of fields for call values and form controls.
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ui/action/reflect.hpp"
#include "ui/action/value_text.hpp"

namespace varlo::ui {

namespace {

// These limits apply to the text after underscores are removed. Twenty characters fit
// "-9223372036854775808", the longest int64 text.
constexpr std::size_t kMaxIntegerText = 20;
constexpr std::size_t kMaxFloatText = 50;
// The largest finite float. Larger magnitudes fail instead of becoming infinity in a 32-bit field.
constexpr double kMaxFloat32 = 3.4028234663852886e38;

// "1_000_000" reads as "1000000". Underscores are removed anywhere, not only between digits.
std::string withoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// Integers of every width are copied byte-wise: `long` and `long long` (or
// `char` and `signed char`) are distinct types of one size.
std::int64_t loadSigned(const void* addr, int bits) {
  // Any width other than 8, 16 or 32 is read as 8 bytes.
  switch (bits) {
    case 8: {
      std::int8_t v;
      std::memcpy(&v, addr, 1);
      return v;
    }
    case 16: {
      std::int16_t v;
      std::memcpy(&v, addr, 2);
      return v;
    }
    case 32: {
      std::int32_t v;
      std::memcpy(&v, addr, 4);
      return v;
    }
    default: {
      std::int64_t v;
      std::memcpy(&v, addr, 8);
      return v;
    }
  }
}

// Narrower widths are zero-extended; any width other than 8, 16 or 32 is read as 8 bytes.
std::uint64_t loadUnsigned(const void* addr, int bits) {
  std::uint64_t v = 0;
  switch (bits) {
    case 8: {
      std::uint8_t b;
      std::memcpy(&b, addr, 1);
      return b;
    }
    case 16: {
      std::uint16_t b;
      std::memcpy(&b, addr, 2);
      return b;
    }
    case 32: {
      std::uint32_t b;
      std::memcpy(&b, addr, 4);
      return b;
    }
    default:
      std::memcpy(&v, addr, 8);
      return v;
  }
}

// memcpy writes exactly sizeof(T) bytes, whatever the alignment of the field's address.
template <class T>
void storeAs(void* addr, T value) {
  std::memcpy(addr, &value, sizeof value);
}

// The casts truncate; setSigned range-checks the value before calling this.
void storeSigned(void* addr, int bits, std::int64_t v) {
  switch (bits) {
    case 8:
      return storeAs(addr, static_cast<std::int8_t>(v));
    case 16:
      return storeAs(addr, static_cast<std::int16_t>(v));
    case 32:
      return storeAs(addr, static_cast<std::int32_t>(v));
    default:
      return storeAs(addr, v);
  }
}

void storeUnsigned(void* addr, int bits, std::uint64_t v) {
  switch (bits) {
    case 8:
      return storeAs(addr, static_cast<std::uint8_t>(v));
    case 16:
      return storeAs(addr, static_cast<std::uint16_t>(v));
    case 32:
      return storeAs(addr, static_cast<std::uint32_t>(v));
    default:
      return storeAs(addr, v);
  }
}

// A 32-bit float is widened to double; every other width is read as a double.
double loadFloat(const void* addr, int bits) {
  if (bits == 32) {
    float f;
    std::memcpy(&f, addr, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, addr, sizeof d);
  return d;
}

// Example: "1_000" into an 8-bit field gives text "1000", which parses but exceeds 127. It fails
// with the field unchanged, since nothing is stored before every check passes.
Status setSigned(Ref field, std::string_view value) {
  const std::string text = withoutUnderscores(value);
  if (text.size() > kMaxIntegerText) return Fail(fmt::format("integer value too long: {} characters", text.size()));
  auto parsed = ParseDecimalInt(text);
  if (!parsed) return Wrap("invalid integer value", parsed.error());
  const std::int64_t v = *parsed;
  const int bits = field.type->bits;
  if (bits < 64) {
    // For 8 bits, hi is 127, so -128..127 is accepted. At 64 bits only the parser's own range
    // applies.
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    if (v < -hi - 1 || v > hi) return Fail(fmt::format("value {} out of range for int{}", v, bits));
  }
  storeSigned(field.addr, bits, v);
  return Ok();
}

Status setUnsigned(Ref field, std::string_view value) {
  const std::string text = withoutUnderscores(value);
  if (text.size() > kMaxIntegerText) {
    return Fail(fmt::format("unsigned integer value too long: {} characters", text.size()));
  }
  auto parsed = ParseDecimalUint(text);
  if (!parsed) return Wrap("invalid unsigned integer value", parsed.error());
  const std::uint64_t v = *parsed;
  const int bits = field.type->bits;
  // For 16 bits the limit is 65535. The shift stays in range because bits is below 64 here.
  if (bits < 64 && v > (std::uint64_t{1} << bits) - 1) {
    return Fail(fmt::format("value {} out of range for uint{}", v, bits));
  }
  storeUnsigned(field.addr, bits, v);
  return Ok();
}

Status setFloat(Ref field, std::string_view value) {
  const std::string text = withoutUnderscores(value);
  if (text.size() > kMaxFloatText) return Fail(fmt::format("float value too long: {} characters", text.size()));
  auto parsed = ParseDecimalFloat(text);
  if (!parsed) return Wrap("invalid float value", parsed.error());
  const double v = *parsed;
  if (field.type->bits == 32) {
    // The value is stored only after the range check. A double within range is then rounded to
    // float by the cast.
    if (v > kMaxFloat32 || v < -kMaxFloat32) {
      return Fail(fmt::format("value {} out of range for float32", FormatFloatText(v)));
    }
    storeAs(field.addr, static_cast<float>(v));
  } else {
    storeAs(field.addr, v);
  }
  return Ok();
}

// Separates elements with blanks and renders each with DefaultText, so three ints give "[1 2 3]"
// and an empty list gives "[]".
std::string listText(Ref list) {
  const TypeInfo* element = list.type->element();
  const std::size_t n = list.type->size(list.addr);
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += DefaultText(Ref{element, list.type->at(list.addr, i), false, element->name});
  }
  out += ']';
  return out;
}

// Lists fields in table order, separated by blanks and without names, so a record holding 7 and
// "x" gives "{7 x}".
std::string recordText(Ref record) {
  std::string out = "{";
  bool first = true;
  for (const FieldInfo& f : record.type->fields()) {
    if (!first) out += ' ';
    first = false;
    out += DefaultText(Ref{f.type(), f.address(record.addr), false, f.typeName});
  }
  out += '}';
  return out;
}

}  // namespace

namespace detail {

// __cxa_demangle returns a malloc'ed buffer, which std::free releases. On any failure the mangled
// text is returned unchanged.
std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace detail

Status setFieldValue(Ref field, std::string_view value) {
  // An invalid or read-only field fails before anything is written. Kinds without a usable
  // conversion fall to the "cannot convert" failure at the end.
  if (!field.valid()) return Fail("cannot set an invalid field");
  if (!field.settable) return Fail(fmt::format("cannot set field of type {}", TypeDisplay(field.type)));
  switch (field.type->kind) {
    case Kind::String:
      // A string-kind type with a fromText hook parses the text itself; otherwise the text is
      // copied into the std::string.
      if (field.type->fromText) {
        field.type->fromText(field.addr, value);
      } else {
        static_cast<std::string*>(field.addr)->assign(value);
      }
      return Ok();
    case Kind::Time: {
      // Empty text stores the zero Time, so clearing a date input clears the field instead of
      // failing.
      if (value.empty()) {
        *static_cast<codec::Time*>(field.addr) = codec::Time{};
        return Ok();
      }
      auto t = parseTimeValue(value);
      if (!t) return Wrap("error parsing time", t.error());
      *static_cast<codec::Time*>(field.addr) = *t;
      return Ok();
    }
    case Kind::Bool:
      // Only the exact lowercase words are accepted; "True" or "1" fail.
      if (value == "true" || value == "false") {
        *static_cast<bool*>(field.addr) = value == "true";
        return Ok();
      }
      return Fail(fmt::format("invalid boolean value: {} (must be 'true' or 'false')", value));
    case Kind::Int:
      return setSigned(field, value);
    case Kind::Uint:
      return setUnsigned(field, value);
    case Kind::Float:
      return setFloat(field, value);
    case Kind::Reference:
      // Reference and List kinds convert only through their type's hooks. Without a hook they
      // break to the failure below.
      if (field.type->setNew) return field.type->setNew(field.addr, value);
      break;
    case Kind::List:
      if (field.type->assignBytes) {
        field.type->assignBytes(field.addr, value);
        return Ok();
      }
      break;
    case Kind::Record:
    case Kind::Other:
      break;
  }
  return Fail(fmt::format("cannot convert string to {}", TypeDisplay(field.type)));
}

std::string DefaultText(Ref value) {
  // An invalid Ref shows as "<nil>". The Other kind yields an empty string.
  if (!value.valid()) return "<nil>";
  const TypeInfo* t = value.type;
  switch (t->kind) {
    case Kind::String:
      return t->toText ? t->toText(value.addr) : *static_cast<const std::string*>(value.addr);
    case Kind::Bool:
      return *static_cast<const bool*>(value.addr) ? "true" : "false";
    case Kind::Int:
      return std::to_string(loadSigned(value.addr, t->bits));
    case Kind::Uint:
      return std::to_string(loadUnsigned(value.addr, t->bits));
    case Kind::Float:
      return FormatFloatText(loadFloat(value.addr, t->bits), t->bits);
    case Kind::Time:
      return timeDefaultText(*static_cast<const codec::Time*>(value.addr));
    case Kind::List:
      return listText(value);
    case Kind::Reference: {
      // A null reference shows as "<nil>". A reference to an int 5 shows as "5", and a reference
      // to a record holding 5 shows as "&{5}".
      void* target = t->target(value.addr);
      if (target == nullptr) return "<nil>";
      const TypeInfo* element = t->element();
      std::string inner = DefaultText(Ref{element, target, false, element->name});
      // Composite targets show as "&{...}" or "&[...]"; plain values as themselves.
      return element->kind == Kind::Record || element->kind == Kind::List ? fmt::format("&{}", inner) : inner;
    }
    case Kind::Record:
      return recordText(value);
    case Kind::Other:
      break;
  }
  return {};
}

// Returns the typeName carried by the Ref as it is, which can differ from TypeDisplay's rendering.
std::string TypeName(Ref value) { return std::string(value.typeName); }

std::string TypeDisplay(const TypeInfo* type) {
  if (type == nullptr) return "<nil>";
  switch (type->kind) {
    case Kind::List:
      // Builds the name recursively, so a list of references to a type named "int" shows as
      // "[]*int".
      return fmt::format("[]{}", TypeDisplay(type->element()));
    case Kind::Reference:
      return fmt::format("*{}", TypeDisplay(type->element()));
    case Kind::Record:
    case Kind::Other:
      break;
    // Other kinds show their table name; one with an empty name falls through to the C++ name
    // below.
    default:
      if (!type->name.empty()) return std::string(type->name);
      break;
  }
  // A record or other type: its unqualified C++ name.
  std::string name = type->display();
  // Strips qualifiers only before the first "<", so "app::Form<std::string>" becomes
  // "Form<std::string>". Without a "<", everything up to the last "::" is dropped.
  const std::size_t angle = name.find('<');
  const std::size_t colon = name.rfind("::", angle);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

bool IsNumber(Ref value) {
  return value.valid() &&
         (value.type->kind == Kind::Int || value.type->kind == Kind::Uint || value.type->kind == Kind::Float);
}

// A non-number gives 0. 64-bit integers above 2^53 may lose precision in the conversion to double.
double AsDouble(Ref value) {
  if (!IsNumber(value)) return 0;
  switch (value.type->kind) {
    case Kind::Int:
      return static_cast<double>(loadSigned(value.addr, value.type->bits));
    case Kind::Uint:
      return static_cast<double>(loadUnsigned(value.addr, value.type->bits));
    default:
      return loadFloat(value.addr, value.type->bits);
  }
}

// A non-number is never zero. For floats, -0.0 compares equal to 0 and counts as zero.
bool IsZeroNumber(Ref value) {
  if (!IsNumber(value)) return false;
  switch (value.type->kind) {
    case Kind::Int:
      return loadSigned(value.addr, value.type->bits) == 0;
    case Kind::Uint:
      return loadUnsigned(value.addr, value.type->bits) == 0;
    default:
      return loadFloat(value.addr, value.type->bits) == 0;
  }
}

}  // namespace varlo::ui
