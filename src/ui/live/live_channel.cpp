// Live-channel messages and the call of an action.
#include "ui/live/live_channel.hpp"

#include <nlohmann/json.hpp>

#include "codec/json_writer.hpp"
#include "ui/action/registry.hpp"
#include "ui/live/element_tree.hpp"
#include "ui/server/app.hpp"
#include "ui/server/detail/log.hpp"

namespace varlo::ui {
namespace {

using nlohmann::json;

std::string_view trimSpace(std::string_view text) {
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

struct CallMessage {
  std::string type, rid, act, path, swap, tgt;
  std::vector<BodyItem> vals;
};

// A text member: absent or null reads as empty; any other kind fails.
Status readText(const json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return Ok();
  if (!found->is_string()) return Fail(fmt::format("cannot read \"{}\": not a text", key));
  out = found->get<std::string>();
  return Ok();
}

Result<CallMessage> decodeCall(const std::string& text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail("not valid JSON");
  if (!doc.is_object()) return Fail("not a JSON object");
  CallMessage msg;
  for (auto [key, field] : {std::pair{"type", &msg.type}, {"rid", &msg.rid}, {"act", &msg.act},
                            {"path", &msg.path}, {"swap", &msg.swap}, {"tgt", &msg.tgt}}) {
    if (auto status = readText(doc, key, *field); !status) return std::unexpected(status.error());
  }
  const auto vals = doc.find("vals");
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
          return Fail(fmt::format("cannot read \"vals\" item {}: {}", i, status.error().message));
        }
      }
    }
    msg.vals.push_back(std::move(item));
  }
  return msg;
}

std::string ridOnly(const std::string& text) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  std::string rid;
  (void)readText(doc, "rid", rid);
  return rid;
}

}  // namespace

std::optional<std::string> MessageAssembler::Add(std::string message) {
  if (trimSpace(message).starts_with('{')) {
    buffer_ = std::move(message);
    message.clear();
  } else if (!buffer_.empty()) {
    buffer_ += message;
    message.clear();
  }
  const std::string& candidate = buffer_.empty() ? message : buffer_;
  const json doc = json::parse(candidate, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    if (buffer_.size() > kMaxAssembly) std::string().swap(buffer_);
    return std::nullopt;
  }
  std::string complete = candidate;
  std::string().swap(buffer_);
  return complete;
}

std::string ResponseMessage(std::string_view rid, const std::string& elementJson, const std::vector<JSPatchOp>& ops) {
  std::string out = "{\"type\":\"response\",\"rid\":";
  codec::AppendJsonString(out, rid);
  out += ",\"el\":";
  out += elementJson.empty() ? "null" : elementJson;
  out += ",\"ops\":";
  if (ops.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (i > 0) out += ',';
      AppendPatchOpJson(out, ops[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::string ErrorResponse(std::string_view rid, std::string_view element, std::string_view message) {
  JSPatchOp notify;
  notify.Op = "notify";
  notify.Msg = std::string(message);
  notify.Variant = "error";
  return ResponseMessage(rid, ToJson(JSElement::Span(std::string(element))), {notify});
}

Result<Context> makeContextForWS(App& app, const std::string& sid, const std::vector<BodyItem>& items,
                                 Request& request, Response& response) {
  std::vector<BodyItem> files;
  std::string body = "[";
  bool first = true;
  for (const BodyItem& item : items) {
    if (item.type == "file") {
      files.push_back(item);
      continue;
    }
    if (!first) body += ',';
    first = false;
    AppendBodyItemJson(body, item);
  }
  body += ']';
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  response.discard = true;
  // The call runs in the socket's session, the one its page was served in
  // (none when the socket came without one). The synthetic request carries
  // no cookie: a session step on it would make and register a session for
  // this call alone, one per call until the sweeper caught up.
  Context ctx;
  ctx.app = &app;
  ctx.request = &request;
  ctx.response = &response;
  ctx.SessionID = sid;
  ctx.fileItems = std::move(files);
  return ctx;
}

std::optional<std::string> runCall(App& app, const std::string& sid, const std::string& text) {
  std::string rid;
  std::string what;
  try {
    auto msg = decodeCall(text);
    if (!msg) {
      detail::logLine("Failed to parse call message: " + msg.error().message);
      rid = ridOnly(text);
      if (rid.empty()) return std::nullopt;
      return ErrorResponse(rid, "Error parsing request", "Failed to process request: " + msg.error().message);
    }
    rid = msg->rid;
    std::optional<ActionFn> action = FindAction(msg->path);
    if (!action || !*action) {
      detail::logLine("Callable not found for path: " + msg->path);
      return ErrorResponse(rid, "Not found", "Action not found");
    }
    Request request;
    request.target = msg->path;
    request.path = msg->path;
    Response response;
    auto ctx = makeContextForWS(app, sid, msg->vals, request, response);
    if (!ctx) {
      detail::logLine("Failed to create context: " + ctx.error().message);
      return ErrorResponse(rid, "Error", "Failed to process request");
    }
    std::string html = (*action)(*ctx);
    for (const std::string& extra : ctx->append) html += extra;
    auto el = htmlToJSElement(html);
    if (!el) detail::logLine("Error converting HTML to JSON: " + el.error().message);
    return ResponseMessage(rid, el ? ToJson(*el) : ToJson(JSElement::Span("Error")), ctx->ops);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  detail::logLine("WebSocket call handler panic: " + what);
  if (rid.empty()) return std::nullopt;
  return ErrorResponse(rid, "Error", "An error occurred");
}

}  // namespace varlo::ui
