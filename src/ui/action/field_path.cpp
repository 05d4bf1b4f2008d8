// Field paths: the checks made before a path is walked, and the walk from a
// record to the addressed field, growing lists within fixed bounds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ui/action/context.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/value_text.hpp"

namespace varlo::ui {

namespace {

// Fragments a path may not contain, in any letter case; checked in order.
constexpr std::string_view kForbidden[] = {"os.", "exec.", "syscall.", "runtime.", "unsafe.", "reflect.", "__"};

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A name starts with an ASCII letter or "_" and continues with letters, digits and "_". The empty
// name fails, so an empty path part, such as the middle of "a..b", is rejected.
bool validName(std::string_view name) {
  if (name.empty() || !(letter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!letter(c) && !digit(c) && c != '_') return false;
  }
  return true;
}

// Splits on every "." and always yields at least one part. "A.B[1]" gives "A" and "B[1]". "A."
// gives "A" and "", and "" gives one empty part.
std::vector<std::string_view> splitParts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// "Name[3]" or "[3]": a part holding "[" and ending with "]".
bool bracketed(std::string_view part) {
  // Tests only the outer shape. What lies between "[" and the final "]" is checked later, when
  // listElement parses it as the index.
  return part.find('[') != std::string_view::npos && part.ends_with(']');
}

// The field is settable exactly when its record is. Its type name comes from the field table.
Ref fieldRef(const FieldInfo& f, const Ref& record) {
  return Ref{f.type(), f.address(record.addr), record.settable, f.typeName};
}

// Follows a reference; a null reference leaves `cur` invalid.
Ref follow(const Ref& ref) {
  // The target is settable only when the reference was reached through a settable path and its
  // type does not mark the target const. The target's table name becomes the typeName.
  const TypeInfo* target = ref.type->element();
  return Ref{target, ref.type->target(ref.addr), ref.settable && !ref.type->constTarget, target->name};
}

// The named field of a record, or the message of why there is none.
Result<Ref> recordField(const Ref& cur, std::string_view name, std::size_t part) {
  // Field names compare exactly, with case, unlike posted item keys. The first field with that
  // name is the one used.
  if (cur.type->kind != Kind::Record) {
    return Fail(fmt::format("cannot access field '{}' on non-struct type {} at part {}", name, TypeDisplay(cur.type),
                            part));
  }
  for (const FieldInfo& f : cur.type->fields()) {
    if (f.name != name) continue;
    if (!f.exported) return Fail(fmt::format("cannot access unexported field '{}' at part {}", name, part));
    return fieldRef(f, cur);
  }
  return Fail(fmt::format("field '{}' not found at part {}", name, part));
}

// The list element at the part's index, growing the list up to it.
Result<Ref> listElement(Ref cur, std::string_view name, std::string_view indexText, std::size_t part) {
  // The index must parse as a decimal integer in 0..MaxSliceIndex. That check runs before the kind
  // check, so a bad index is reported even on a field that is not a list.
  auto parsed = ParseDecimalInt(indexText);
  if (!parsed) return Fail(fmt::format("invalid slice index '{}' in part {}: {}", indexText, part, parsed.error().message));
  const std::int64_t index = *parsed;
  if (index < 0 || index > MaxSliceIndex) return Fail(fmt::format("slice index out of reasonable bounds: {}", index));
  if (cur.type->kind != Kind::List) return Fail(fmt::format("field '{}' is not a slice at part {}", name, part));
  const auto wanted = static_cast<std::size_t>(index);
  // Grows the list one element at a time until `wanted` is in range, and refuses once the size
  // passes MaxSliceGrowth. Starting empty, index 1000 grows the list to 1001 elements and
  // succeeds, while index 1001 fails. Higher indexes up to MaxSliceIndex work only on lists that
  // are already long enough.
  while (cur.type->size(cur.addr) <= wanted) {
    if (cur.type->size(cur.addr) > MaxSliceGrowth) {
      return Fail("slice grew too large, potential memory exhaustion attack");
    }
    // Growing needs a settable list and a grow hook. A walk through read-only data can reach only
    // existing elements.
    if (!cur.settable || cur.type->grow == nullptr) return Fail(fmt::format("cannot modify slice at part {}", part));
    cur.type->grow(cur.addr);
  }
  const TypeInfo* element = cur.type->element();
  return Ref{element, cur.type->at(cur.addr, wanted), cur.settable, element->name};
}

}  // namespace

// The length limit counts bytes. Forbidden fragments are searched in a lowercased copy, so
// "Items.OS.x" is refused, as is any path holding "__".
Status validateFieldAccess(std::string_view path) {
  if (path.size() > MaxFieldPathLen) return Fail(fmt::format("field path too long: {} characters", path.size()));
  std::string lower(path);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view fragment : kForbidden) {
    if (lower.find(fragment) != std::string::npos) {
      return Fail(fmt::format("potentially unsafe field path: contains '{}'", fragment));
    }
  }
  for (std::string_view part : splitParts(path)) {
    // For "Tags[3]" only "Tags" is checked. A bare "[3]" passes and indexes the current value
    // itself.
    if (bracketed(part)) {
      const std::string_view name = part.substr(0, part.find('['));
      if (!name.empty() && !validName(name)) return Fail(fmt::format("invalid field name in slice notation: {}", name));
    } else if (!validName(part)) {
      return Fail(fmt::format("invalid field name: {}", part));
    }
  }
  return Ok();
}

// Validation runs before the root is looked at, so an unsafe path fails even on an invalid root.
// The result carries the root's settable flag down the walk, and lists along the way may already
// have grown.
Result<Ref> PathValue(Ref root, std::string_view path) {
  if (auto st = validateFieldAccess(path); !st) return Wrap("unsafe field access", st.error());
  if (!root.valid()) return Fail("invalid starting object");
  Ref cur = root;
  const std::vector<std::string_view> parts = splitParts(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool bracket = bracketed(part);
    // Follows one reference per part before the part is applied, so "Ptr.Name" walks through a
    // reference to a record. A null target ends the walk with an error.
    if (cur.type->kind == Kind::Reference) {
      cur = follow(cur);
      if (cur.addr == nullptr) {
        return Fail(bracket ? fmt::format("nil pointer encountered at part {}", i)
                            : fmt::format("nil pointer encountered at part {}: {}", i, part));
      }
    }
    if (!bracket) {
      auto field = recordField(cur, part, i);
      if (!field) return field;
      cur = *field;
      continue;
    }
    const std::size_t open = part.find('[');
    const std::string_view name = part.substr(0, open);
    // For "Tags[12]" (8 bytes, "[" at 4), name is "Tags" and indexText takes the 2 bytes starting
    // at 5, which are "12".
    const std::string_view indexText = part.substr(open + 1, part.size() - open - 2);
    if (!name.empty()) {
      auto field = recordField(cur, name, i);
      if (!field) return field;
      cur = *field;
      // A list field held behind a reference is followed before it is indexed.
      if (cur.type->kind == Kind::Reference) {
        cur = follow(cur);
        if (cur.addr == nullptr) return Fail(fmt::format("nil pointer encountered at part {}", i));
      }
    }
    auto element = listElement(cur, name, indexText, i);
    if (!element) return element;
    cur = *element;
  }
  return cur;
}

}  // namespace varlo::ui
