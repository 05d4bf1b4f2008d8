// Live-channel messages and the call of an action.
#include "ui/live/live_channel.hpp"

#include "codec/json_writer.hpp"
#include "ui/action/registry.hpp"
#include "ui/live/element_tree.hpp"
#include "ui/server/app.hpp"
#include "ui/server/detail/log.hpp"

namespace varlo::ui {

namespace {

// The operations as a JSON array, or null when there are none.
void appendOps(std::string& out, const std::vector<JSPatchOp>& ops) {
  // An empty list is written as null rather than [].
  if (ops.empty()) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) out += ',';
    AppendPatchOpJson(out, ops[i]);
  }
  out += ']';
}

}  // namespace

// elementJson is inserted verbatim and must already be JSON text. An empty string writes null;
// in-place answers use this to leave their target untouched.
std::string ResponseMessage(std::string_view rid, const std::string& elementJson, const std::vector<JSPatchOp>& ops) {
  std::string out = "{\"type\":\"response\",\"rid\":";
  codec::AppendJsonString(out, rid);
  out += ",\"el\":";
  out += elementJson.empty() ? "null" : elementJson;
  out += ",\"ops\":";
  appendOps(out, ops);
  out += '}';
  return out;
}

std::string PatchMessage(const std::vector<JSPatchOp>& ops) {
  std::string out = "{\"type\":\"patch\",\"ops\":";
  appendOps(out, ops);
  out += '}';
  return out;
}

// A conversion failure is logged and replaced by the span "Error", so the returned operation
// always carries an element.
JSPatchOp SwapPatchOp(std::string_view swap, std::string targetID, std::string_view html) {
  JSPatchOp op;
  op.Op = std::string(swap);
  op.Tgt = std::move(targetID);
  auto el = htmlToJSElement(html);
  if (!el) detail::logLine("Error converting HTML to JSON: " + el.error().message);
  op.El = el ? ToJson(*el) : ToJson(JSElement::Span("Error"));
  return op;
}

// Only operations with HTML and no element yet are converted; one that already has El keeps it.
// The operation is replaced by a fresh one from SwapPatchOp. Every field other than Op, Tgt and El
// then takes a new JSPatchOp's value.
void ResolveHtmlOps(std::vector<JSPatchOp>& ops) {
  for (JSPatchOp& op : ops) {
    if (op.Html.empty() || !op.El.empty()) continue;
    op = SwapPatchOp(op.Op, std::move(op.Tgt), op.Html);
  }
}

// The element becomes a span with `message` delivered as one notify operation of variant "error".
std::string ErrorResponse(std::string_view rid, std::string_view element, std::string_view message) {
  JSPatchOp notify;
  notify.Op = "notify";
  notify.Msg = std::string(message);
  notify.Variant = "error";
  return ResponseMessage(rid, ToJson(JSElement::Span(std::string(element))), {notify});
}

// File items are set aside in fileItems and everything else goes into the JSON body. For example,
// items [text a, file f, text b] give body "[a,b]" and files [f]. Existing request headers are
// replaced by the single Content-Type. response.discard is set on the synthetic response.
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

// rid is declared outside the try so the catch block can still address an error answer.
std::optional<std::string> runCall(App& app, const std::string& sid, const std::string& text,
                                   const std::string& peer) {
  std::string rid;
  std::string what;
  try {
    auto msg = DecodeCallMessage(text);
    // A message that does not decode may still carry a rid. Without one, no answer can be matched
    // to a request on the page, so nothing is sent.
    if (!msg) {
      detail::logLine("Failed to parse call message: " + msg.error().message);
      rid = CallMessageRid(text);
      if (rid.empty()) return std::nullopt;
      return ErrorResponse(rid, "Error parsing request", "Failed to process request: " + msg.error().message);
    }
    // rid is set before the action runs, so an exception thrown by the action still gets an error
    // response.
    rid = msg->rid;
    std::optional<ActionFn> action = FindAction(msg->path);
    // FindAction may return an empty optional or an empty function; both are answered as "Action
    // not found".
    if (!action || !*action) {
      detail::logLine("Callable not found for path: " + msg->path);
      return ErrorResponse(rid, "Not found", "Action not found");
    }
    Request request;
    request.target = msg->path;
    request.path = msg->path;
    request.peer = peer;
    Response response;
    auto ctx = makeContextForWS(app, sid, msg->vals, request, response);
    if (!ctx) {
      detail::logLine("Failed to create context: " + ctx.error().message);
      return ErrorResponse(rid, "Error", "Failed to process request");
    }
    std::string html = (*action)(*ctx);
    // This runs after the action, so the HTML of operations the action queued in ctx->ops is
    // converted before sending.
    ResolveHtmlOps(ctx->ops);
    // A partial answer: no element of its own, the target stays.
    if (ctx->inPlace) return ResponseMessage(rid, "", ctx->ops);
    // Markup in ctx->append is joined after the action's HTML before one conversion of the whole
    // text.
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
  // An exception before the rid was known leaves no one to answer.
  if (rid.empty()) return std::nullopt;
  return ErrorResponse(rid, "Error", "An error occurred");
}

}  // namespace varlo::ui
