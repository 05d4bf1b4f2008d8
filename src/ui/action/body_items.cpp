// Posted items and patch operations as JSON, and the checks every posted
// item passes before anything is bound.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/json_writer.hpp"
#include "ui/action/context.hpp"

namespace varlo::ui {

namespace {

// nlohmann's messages start with "[json.exception.<kind>.<id>] "; the rest
// is what a reader needs.
std::string jsonMessage(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Compares ASCII letters without regard to case and every other byte exactly. Texts of different
// lengths never match, so "Content_Type" matches "content_type" but "content-type" does not.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Writes name, value and type even when they are empty, so a reader always finds those three keys.
// Only filename and content_type are dropped when empty.
void writeItem(codec::JsonWriter& w, const BodyItem& item) {
  w.BeginObject();
  w.Key("name");
  w.String(item.name);
  w.Key("value");
  w.String(item.value);
  w.Key("type");
  w.String(item.type);
  if (!item.filename.empty()) {
    w.Key("filename");
    w.String(item.filename);
  }
  if (!item.content_type.empty()) {
    w.Key("content_type");
    w.String(item.content_type);
  }
  w.EndObject();
}

// Allows only ASCII letters, digits, ".", "_" and the brackets of list indexes. So "Items[2].Name"
// passes, while "-", a blank or any non-ASCII byte fails.
bool validNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '[' || c == ']';
}

// The whole character starting at byte `at`: one byte, or the UTF-8
// sequence its lead byte announces.
std::string_view characterAt(std::string_view text, std::size_t at) {
  // A lead byte of 0xF0 and up gives four bytes, 0xE0 gives three and 0xC0 gives two. Anything
  // lower, including a continuation byte, counts as one byte. substr clips the length at the end
  // of the text, so a truncated sequence is returned as far as it goes.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return text.substr(at, length);
}

}  // namespace

// Appends to `out` without clearing it, so surrounding text or several arrays can share one
// buffer. An empty span still writes an opened and closed array.
void AppendBodyItemsJson(std::string& out, std::span<const BodyItem> items) {
  codec::JsonWriter w(out);
  w.BeginArray();
  for (const BodyItem& item : items) writeItem(w, item);
  w.EndArray();
}

std::string BodyItemsJson(std::span<const BodyItem> items) {
  std::string out;
  AppendBodyItemsJson(out, items);
  return out;
}

// Anything but an object fails with its JSON type name, as in "cannot read array as an item".
// Members under other keys are ignored.
Result<BodyItem> ReadBodyItem(const nlohmann::json& object) {
  if (!object.is_object()) return Fail(fmt::format("cannot read {} as an item", object.type_name()));
  BodyItem item;
  // Keys match exactly or, failing that, in any letter case; a missing or
  // null key leaves the text empty.
  std::string* const slots[] = {&item.name, &item.value, &item.type, &item.filename, &item.content_type};
  constexpr std::string_view keys[] = {"name", "value", "type", "filename", "content_type"};
  // Tries each member against the five keys without regard to case. When two members match one
  // slot, the later one in the object's iteration order overwrites the earlier one. A null member
  // leaves the slot as it was.
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (std::size_t k = 0; k < std::size(keys); ++k) {
      if (!sameKey(it.key(), keys[k])) continue;
      if (it->is_null()) break;
      // A number or boolean under a known key fails the whole item instead of being turned into
      // text.
      if (!it->is_string()) {
        return Fail(fmt::format("cannot read {} as the text of item key \"{}\"", it->type_name(), keys[k]));
      }
      *slots[k] = it->get<std::string>();
      break;
    }
  }
  return item;
}

Result<std::vector<BodyItem>> ReadBodyItems(const nlohmann::json& array) {
  std::vector<BodyItem> items;
  // A JSON null reads as an empty list, so an absent items array is not an error.
  if (array.is_null()) return items;
  if (!array.is_array()) return Fail(fmt::format("cannot read {} as a list of items", array.type_name()));
  items.reserve(array.size());
  // The first element that fails stops the read, and its error is returned unchanged. Items
  // already read are dropped with the vector.
  for (const auto& element : array) {
    auto item = ReadBodyItem(element);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// Only nlohmann's exceptions are caught. Malformed text comes back as a Fail whose message has the
// prefix stripped by jsonMessage.
Result<std::vector<BodyItem>> ParseBodyItems(std::string_view json) {
  try {
    return ReadBodyItems(nlohmann::json::parse(json));
  } catch (const nlohmann::json::exception& e) {
    return Fail(jsonMessage(e));
  }
}

Status validateInputSafety(std::span<const BodyItem> items) {
  // With MaxFieldCount at 1000, a list of 1001 items fails here before any single item is
  // inspected.
  if (items.size() > MaxFieldCount) {
    return Fail(fmt::format("too many fields: {} exceeds maximum of {}", items.size(), MaxFieldCount));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const BodyItem& item = items[i];
    // Length is checked before emptiness and characters. An overlong name therefore reports its
    // length even if it also holds bad characters.
    if (item.name.size() > MaxFieldNameLen) {
      return Fail(fmt::format("field name too long at index {}: {} exceeds maximum of {}", i, item.name.size(),
                              MaxFieldNameLen));
    }
    if (item.name.empty()) return Fail(fmt::format("empty field name at index {}", i));
    for (std::size_t k = 0; k < item.name.size(); ++k) {
      if (validNameChar(item.name[k])) continue;
      // The byte at k may start a multibyte character, and characterAt quotes the whole character
      // instead of one byte of it. The index in the message is the item's position in the span,
      // not the byte position.
      return Fail(fmt::format("unsafe character in field name at index {}: '{}'", i, characterAt(item.name, k)));
    }
    if (item.value.size() > MaxFieldValueLen) {
      return Fail(fmt::format("field value too long at index {}: {} exceeds maximum of {}", i, item.value.size(),
                              MaxFieldValueLen));
    }
    if (item.type.size() > MaxFieldTypeLen) {
      return Fail(fmt::format("field type too long at index {}: {} exceeds maximum of {}", i, item.type.size(),
                              MaxFieldTypeLen));
    }
    if (item.filename.size() > MaxFilenameLen) {
      return Fail(fmt::format("filename too long at index {}: {} exceeds maximum of {}", i, item.filename.size(),
                              MaxFilenameLen));
    }
    if (item.content_type.size() > MaxContentTypeLen) {
      return Fail(fmt::format("content type too long at index {}: {} exceeds maximum of {}", i,
                              item.content_type.size(), MaxContentTypeLen));
    }
  }
  return Ok();
}

// Appends one object to `out`. "op" is written even when empty; each other text member goes
// through `text`, which skips empty values. Html is never written.
void AppendPatchOpJson(std::string& out, const JSPatchOp& op) {
  codec::JsonWriter w(out);
  w.BeginObject();
  w.Key("op");
  w.String(op.Op);
  const auto text = [&w](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.Key(key);
    w.String(value);
  };
  text("tgt", op.Tgt);
  // El already holds JSON text, so it goes in raw instead of being quoted as a string.
  if (!op.El.empty()) {
    w.Key("el");
    w.Raw(op.El);
  }
  text("js", op.JS);
  text("msg", op.Msg);
  text("variant", op.Variant);
  text("title", op.Title);
  text("href", op.Href);
  text("data", op.Data);
  text("content_type", op.ContentType);
  text("filename", op.Filename);
  w.EndObject();
}

}  // namespace varlo::ui
