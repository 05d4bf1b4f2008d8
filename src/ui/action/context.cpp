// The context's call texts and notifications, and the plain request and
// response records.
#include "ui/action/context.hpp"

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

namespace {

// The call text with its double-quoted literals written so that Trim, which
// compacts the call text and every page it becomes part of, finds nothing to
// change in them: inside a literal a "/" next to a "*" becomes "\u002f", so no
// comment opens or closes in a value, and a blank right after a blank becomes
// "\u0020", so no run of blanks collapses. Both are escapes of JSON and of
// script string literals alike, so the page's script and the server's reader
// of the call text see the same values. The other characters Trim reacts to
// never stand raw in a literal: the JSON encoder and escapeJS escape tabs,
// line breaks, "<" and ">". An escape sequence is copied as it is.
std::string inertToTrim(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool literal = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!literal) {
      literal = c == '"';
      out += c;
    } else if (c == '\\' && i + 1 < text.size()) {
      out += c;
      out += text[++i];
    } else if (c == '/' && (text[i - 1] == '*' || (i + 1 < text.size() && text[i + 1] == '*'))) {
      out += "\\u002f";
    } else if (c == ' ' && text[i - 1] == ' ') {
      out += "\\u0020";
    } else {
      literal = c != '"';
      out += c;
    }
  }
  return out;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// --- Request and Response -------------------------------------------------

std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii::EqualsFold(key, name)) return value;
  }
  return {};
}

std::vector<std::string> Request::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (ascii::EqualsFold(key, name)) out.push_back(value);
  }
  return out;
}

bool Request::Cookie(std::string_view name, std::string& value) const {
  for (const std::string& header : HeaderValues("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view pair = trimBlanks(rest.substr(0, semi));
      rest.remove_prefix(semi == std::string_view::npos ? rest.size() : semi + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || trimBlanks(pair.substr(0, eq)) != name) continue;
      std::string_view v = trimBlanks(pair.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      value.assign(v);
      return true;
    }
  }
  return false;
}

void Response::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [name](const auto& h) { return ascii::EqualsFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::AddHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

// --- Call texts ---------------------------------------------------------------

std::vector<BodyItem> CallValues(std::span<const Ref> values) {
  std::vector<BodyItem> items;
  for (Ref value : values) {
    if (!value.valid()) continue;
    if (value.type->kind == Kind::Reference) {
      const TypeInfo* target = value.type->element();
      value = Ref{target, value.type->target(value.addr), false, target->name};
      if (!value.valid()) continue;
    }
    if (value.type->kind != Kind::Record) continue;
    for (const FieldInfo& f : value.type->fields()) {
      const Ref field{f.type(), f.address(value.addr), false, f.typeName};
      items.push_back(BodyItem{std::string(f.name), DefaultText(field), std::string(f.typeName), {}, {}});
    }
  }
  return items;
}

std::string PostText(ActionType type, Swap swap, const ActionRef& method, std::string_view targetID,
                     std::string_view valuesJson) {
  const std::optional<std::string> path = RegisteredPath(method);
  if (!path) {
    AbortWith(fmt::format("Function '{}' probably not registered. Cannot make call to this function.",
                          method ? method->name() : std::string("<nil>")));
  }
  const std::string_view fn = type == ActionForm ? "__submit" : "__post";
  return Trim(inertToTrim(fmt::format("{}(event, \"{}\", \"{}\", \"{}\", {}) ", fn, escapeJS(swap),
                                      escapeJS(targetID), escapeJS(*path),
                                      valuesJson.empty() ? std::string_view("[]") : valuesJson)));
}

std::string Actions::Render(const Attr& target) const { return PostText(ActionPost, SwapInline, method_, target.ID, values_); }
std::string Actions::Replace(const Attr& target) const {
  return PostText(ActionPost, SwapOutline, method_, target.ID, values_);
}
std::string Actions::Append(const Attr& target) const { return PostText(ActionPost, SwapAppend, method_, target.ID, values_); }
std::string Actions::Prepend(const Attr& target) const {
  return PostText(ActionPost, SwapPrepend, method_, target.ID, values_);
}
std::string Actions::None() const { return PostText(ActionPost, SwapNone, method_, "", values_); }

namespace {
Attr onSubmit(std::string text) {
  Attr attr;
  attr.OnSubmit = std::move(text);
  return attr;
}
}  // namespace

Attr Submits::Render(const Attr& target) const {
  return onSubmit(PostText(ActionForm, SwapInline, method_, target.ID, values_));
}
Attr Submits::Replace(const Attr& target) const {
  return onSubmit(PostText(ActionForm, SwapOutline, method_, target.ID, values_));
}
Attr Submits::Append(const Attr& target) const {
  return onSubmit(PostText(ActionForm, SwapAppend, method_, target.ID, values_));
}
Attr Submits::Prepend(const Attr& target) const {
  return onSubmit(PostText(ActionForm, SwapPrepend, method_, target.ID, values_));
}
Attr Submits::None() const { return onSubmit(PostText(ActionForm, SwapNone, method_, "", values_)); }

ActionRef Context::callable(const Handler& handler) const {
  if (app == nullptr) AbortWith("App is nil, cannot create callable. Did you set the App field in Context?");
  return Callable(app, handler);
}

std::string Context::valuesJson(std::span<const Ref> values) {
  const std::vector<BodyItem> items = CallValues(values);
  if (items.empty()) return "[]";
  return BodyItemsJson(items);
}

std::string Context::Post(ActionType type, Swap swap, const Action& action) const {
  return PostText(type, swap, action.Method, action.Target.ID, valuesJson(action.Values));
}

// --- Notifications --------------------------------------------------------------

namespace {
JSPatchOp notify(std::string message, std::string_view variant) {
  JSPatchOp op;
  op.Op = "notify";
  op.Msg = std::move(message);
  op.Variant = variant;
  return op;
}
}  // namespace

void Context::Success(std::string message) { ops.push_back(notify(std::move(message), "success")); }

void Context::Error(std::string message) { ops.push_back(notify(std::move(message), "error")); }

void Context::ReplaceInPlace(std::string id, std::string html) {
  JSPatchOp op;
  op.Op = std::string(SwapOutline);
  op.Tgt = std::move(id);
  op.Html = std::move(html);
  ops.push_back(std::move(op));
  inPlace = true;
}

}  // namespace varlo::ui
