#pragma once
// The request context handed to page handlers and actions, and the plain
// request and response records it carries. Nothing here depends on the HTTP
// library: the server copies what a handler may read into `Request` and
// writes `Response` back to the connection.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/registry.hpp"
#include "ui/element/attr.hpp"

namespace varlo::ui {

class App;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as received
  std::string path;    // without the query
  std::string query;   // after the first "?", without it
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  bool secure = false;  // the connection itself is TLS
  // The local account behind the connection, as the server's peer check
  // named it when it accepted the connection; empty when no check was made.
  std::string peer;

  // First value of a header, compared case-insensitively; empty when absent.
  std::string Header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
  // Value of a cookie from the Cookie headers; nullopt-like empty pair when absent.
  bool Cookie(std::string_view name, std::string& value) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool discard = false;  // a live-channel call: headers kept, everything written dropped

  // Replaces every header of that name (case-insensitive) with one value.
  void SetHeader(std::string_view name, std::string value);
  void AddHeader(std::string name, std::string value);
  void Write(std::string_view bytes) {
    if (!discard) body.append(bytes);
  }
};

// Limits of what an action reads from a request.
inline constexpr std::size_t MaxBodySize = 10485760;     // bytes of a request body (10 MiB)
inline constexpr std::size_t MaxFieldCount = 1000;       // posted items
inline constexpr std::size_t MaxFieldNameLen = 256;      // bytes of an item name
inline constexpr std::size_t MaxFieldValueLen = 1048576; // bytes of an item value (1 MiB)
inline constexpr std::size_t MaxFieldTypeLen = 64;
inline constexpr std::size_t MaxFilenameLen = 512;
inline constexpr std::size_t MaxContentTypeLen = 256;
inline constexpr std::size_t MaxFieldPathLen = 256;
inline constexpr long long MaxSliceIndex = 10000;        // largest list index in a path
inline constexpr std::size_t MaxSliceGrowth = 1000;      // a list longer than this never grows

// One posted item.
struct BodyItem {
  std::string name;
  std::string value;
  std::string type;
  std::string filename;      // left out of JSON when empty
  std::string content_type;  // left out of JSON when empty
};

// Items as a JSON array: members in the order "name", "value", "type",
// "filename", "content_type", the last two left out when empty; "<", ">" and
// "&" written as \u escapes.
void AppendBodyItemsJson(std::string& out, std::span<const BodyItem> items);
std::string BodyItemsJson(std::span<const BodyItem> items);
// Reads one item from a JSON object, or a JSON array of items. A missing or
// null key reads as the empty text; a key of another kind is an error.
[[nodiscard]] Result<BodyItem> ReadBodyItem(const nlohmann::json& object);
[[nodiscard]] Result<std::vector<BodyItem>> ReadBodyItems(const nlohmann::json& array);
[[nodiscard]] Result<std::vector<BodyItem>> ParseBodyItems(std::string_view json);

// Checks posted items in order and returns the first failure: the item
// count, then per item the name (length, empty, characters), the value, type,
// file name and content type lengths.
Status validateInputSafety(std::span<const BodyItem> items);

// How a call is sent: "POST" for clicks and changes, "FORM" for submits.
using ActionType = std::string_view;
inline constexpr ActionType ActionPost = "POST";
inline constexpr ActionType ActionForm = "FORM";

// What the page does with a call's result at the target element.
using Swap = std::string_view;
inline constexpr Swap SwapInline = "inline";    // replaces its children
inline constexpr Swap SwapOutline = "outline";  // replaces the element
inline constexpr Swap SwapAppend = "append";    // adds a last child
inline constexpr Swap SwapPrepend = "prepend";  // adds a first child
inline constexpr Swap SwapNone = "none";        // only the operations apply

// What Post renders: the action, its target (only the ID is used) and the
// records whose fields travel with the call.
struct Action {
  ActionRef Method;
  Attr Target;
  std::vector<Ref> Values;
};

// The call values of records as items: for each record (a reference is
// followed once), each field in table order with its name, short type name
// and default text.
std::vector<BodyItem> CallValues(std::span<const Ref> values);

// The call text: `__post(event, "S", "T", "P", V) ` (or `__submit` for
// "FORM") with the escaped swap, target id and path and the values' JSON
// array, passed through Trim. Its literals are written so that Trim, here and
// over the whole page, leaves every value as it is ("/" next to "*" and a
// blank after a blank as \u escapes). Aborts when the handle is not
// registered.
std::string PostText(ActionType type, Swap swap, const ActionRef& method, std::string_view targetID,
                     std::string_view valuesJson);

// Call texts of one action with its values, one member per swap.
class Actions {
 public:
  Actions(ActionRef method, std::string valuesJson) : method_(std::move(method)), values_(std::move(valuesJson)) {}
  std::string Render(const Attr& target) const;
  std::string Replace(const Attr& target) const;
  std::string Append(const Attr& target) const;
  std::string Prepend(const Attr& target) const;
  std::string None() const;

 private:
  ActionRef method_;
  std::string values_;
};

// The same for form submits: each member returns an Attr whose only field is
// OnSubmit.
class Submits {
 public:
  Submits(ActionRef method, std::string valuesJson) : method_(std::move(method)), values_(std::move(valuesJson)) {}
  Attr Render(const Attr& target) const;
  Attr Replace(const Attr& target) const;
  Attr Append(const Attr& target) const;
  Attr Prepend(const Attr& target) const;
  Attr None() const;

 private:
  ActionRef method_;
  std::string values_;
};

// One client operation; every member but "op" is left out of JSON when empty.
struct JSPatchOp {
  std::string Op;
  std::string Tgt;
  std::string El;  // element tree as JSON text; empty when none
  std::string JS;
  std::string Msg;
  std::string Variant;
  std::string Title;
  std::string Href;
  std::string Data;
  std::string ContentType;
  std::string Filename;
  // For the DOM kinds: the element to insert as HTML (one root element),
  // turned into El when the answer is sent; never written itself.
  std::string Html;
};

// Writes one operation as a JSON object, keys in the order "op", "tgt", "el",
// "js", "msg", "variant", "title", "href", "data", "content_type", "filename".
void AppendPatchOpJson(std::string& out, const JSPatchOp& op);

// One per HTTP request or live-channel call; owned by that task, never shared.
// The action module adds the operations Call, Submit, Post, Body, Success and
// Error; the server module builds contexts (makeContext, makeContextForWS).
struct Context {
  App* app = nullptr;
  Request* request = nullptr;    // for a live-channel call: a synthetic POST
  Response* response = nullptr;  // for a live-channel call: discards writes
  std::string SessionID;
  std::vector<std::string> append;  // extra HTML appended to the result
  std::vector<JSPatchOp> ops;       // queued client operations, in order
  std::map<std::string, std::string> pathParams;
  std::map<std::string, std::vector<std::string>> queryParams;
  std::vector<BodyItem> fileItems;  // "file" items of a live-channel call

  // The call texts of an action with the given value records (rendered now,
  // so the records need not outlive the result). Registers the action on
  // first use. Aborts when `app` is null.
  template <class... V>
  Actions Call(const Handler& handler, const V&... values) {
    const Ref refs[] = {RefOf(values)..., Ref{}};
    return Actions(callable(handler), valuesJson(std::span<const Ref>(refs, sizeof...(V))));
  }
  template <class... V>
  Submits Submit(const Handler& handler, const V&... values) {
    const Ref refs[] = {RefOf(values)..., Ref{}};
    return Submits(callable(handler), valuesJson(std::span<const Ref>(refs, sizeof...(V))));
  }

  // The call text of an action (see PostText).
  std::string Post(ActionType type, Swap swap, const Action& action) const;

  // Binds the posted items (a JSON array of items, or a multipart form) into
  // a record. Malformed or oversized input fails before anything is bound;
  // unknown or unsettable fields only print warnings; the first value that
  // does not convert is returned after every other item has been bound.
  template <class T>
  Status Body(T& record) {
    return Body(RefOf(record));
  }
  Status Body(Ref record);

  // Queue a notification for the page.
  void Success(std::string message);
  void Error(std::string message);

  // A partial answer: the page's element whose id is `id` is replaced, in
  // place, by `html` (one root element). Once an action answers so, the HTML
  // it returns is not sent: the call's own target stays as it is and only
  // the replacements and notifications apply, in the order queued.
  void ReplaceInPlace(std::string id, std::string html);
  bool inPlace = false;

 private:
  ActionRef callable(const Handler& handler) const;
  static std::string valuesJson(std::span<const Ref> values);
};

}  // namespace varlo::ui
