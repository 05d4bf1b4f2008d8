#pragma once
// The request context handed to page handlers and actions, and the plain
// request and response records it carries. Nothing here depends on the HTTP
// library: the server copies what a handler may read into `Request` and
// writes `Response` back to the connection.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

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

// One posted item.
struct BodyItem {
  std::string name;
  std::string value;
  std::string type;
  std::string filename;      // left out of JSON when empty
  std::string content_type;  // left out of JSON when empty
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
};

}  // namespace varlo::ui
