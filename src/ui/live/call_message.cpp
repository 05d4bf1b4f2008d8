// The live channel's incoming messages.
#include "ui/live/call_message.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/ascii_text.hpp"

namespace varlo::ui {
namespace {

using nlohmann::json;

// A text member: absent or null reads as empty; any other kind fails.
Status readText(const json& object, const char* key, std::string& out) {
  // Leaves `out` unchanged unless the member is a string, so a missing, null or failing member
  // keeps the caller's value.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return Ok();
  if (!found->is_string()) return Fail(fmt::format("cannot read \"{}\": not a text", key));
  out = found->get<std::string>();
  return Ok();
}

}  // namespace

// Parses without exceptions, so bad JSON becomes a discarded value. The six text members are read
// in order, and the first member that is not text ends decoding.
Result<CallMessage> DecodeCallMessage(const std::string& text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail("not valid JSON");
  if (!doc.is_object()) return Fail("not a JSON object");
  CallMessage msg;
  for (auto [key, field] : {std::pair{"type", &msg.type}, {"rid", &msg.rid}, {"act", &msg.act},
                            {"path", &msg.path}, {"swap", &msg.swap}, {"tgt", &msg.tgt}}) {
    if (auto status = readText(doc, key, *field); !status) return std::unexpected(status.error());
  }
  const auto vals = doc.find("vals");
  // Absent or null vals leave the list empty. A null entry still adds an empty item, so positions
  // match the sent list.
  if (vals == doc.end() || vals->is_null()) return msg;
  if (!vals->is_array()) return Fail("cannot read \"vals\": not a list of items");
  for (std::size_t i = 0; i < vals->size(); ++i) {
    const json& entry = (*vals)[i];
    BodyItem item;
    if (!entry.is_null()) {
      if (!entry.is_object()) return Fail(fmt::format("cannot read \"vals\" item {}: not an object", i));
      for (auto [key, field] : {std::pair{"name", &item.name}, {"value", &item.value}, {"type", &item.type},
                                {"filename", &item.filename}, {"content_type", &item.content_type}}) {
        if (auto status = readText(entry, key, *field); !status) {
          // Example: [null, {"name": 5}] fails with cannot read "vals" item 1: cannot read "name":
          // not a text.
          return Fail(fmt::format("cannot read \"vals\" item {}: {}", i, status.error().message));
        }
      }
    }
    msg.vals.push_back(std::move(item));
  }
  return msg;
}

// Empty for unparsable text, for a non-object, and for a rid that is absent, null or not a string.
std::string CallMessageRid(const std::string& text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  std::string rid;
  (void)readText(doc, "rid", rid);
  return rid;
}

// A piece starting with "{" after leading white space starts a new assembly and drops anything
// held. Other pieces are appended to what is held, or parsed alone when nothing is held. Example:
// {"type": is held and yields nothing; then "x"} completes {"type":"x"}, which is returned and the
// buffer released.
std::optional<std::string> MessageAssembler::Add(std::string message) {
  if (ascii::TrimSpace(message).starts_with('{')) {
    buffer_ = std::move(message);
    message.clear();
  } else if (!buffer_.empty()) {
    buffer_ += message;
    message.clear();
  }
  const std::string& candidate = buffer_.empty() ? message : buffer_;
  const json doc = json::parse(candidate, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    // A held text longer than kMaxAssembly that still does not parse is dropped, with its capacity
    // released.
    if (buffer_.size() > kMaxAssembly) std::string().swap(buffer_);
    return std::nullopt;
  }
  std::string complete = candidate;
  std::string().swap(buffer_);
  return complete;
}

}  // namespace varlo::ui
