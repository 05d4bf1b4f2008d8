#pragma once
// Handler HTML turned into the element tree the browser runtime builds
// nodes from: {"t": tag, "a": attributes, "e": bound events, "c": children}.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ui/action/context.hpp"

struct GumboInternalNode;  // gumbo's GumboNode

namespace varlo::ui {

// One bound event; written with "act" first, then "swap", "tgt", "path",
// "vals" and "js", each of those left out when empty.
struct JSEvent {
  std::string act;  // "post", "form" or "raw"
  std::string swap;
  std::string tgt;
  std::string path;
  std::vector<BodyItem> vals;
  std::string js;  // script text of a "raw" binding
};

// An element, or a text node when `isText` (then only `text` counts).
struct JSElement {
  std::string t;
  std::map<std::string, std::string> a;  // written in ascending key order
  std::map<std::string, JSEvent> e;      // event name -> binding
  std::vector<JSElement> c;
  bool isText = false;
  std::string text;

  static JSElement Text(std::string value) {
    JSElement node;
    node.isText = true;
    node.text = std::move(value);
    return node;
  }
  // {"t":"span","c":[text]}: the stand-in element of error answers.
  static JSElement Span(std::string value) {
    JSElement node;
    node.t = "span";
    node.c.push_back(Text(std::move(value)));
    return node;
  }
};

// Parses `html` as a complete HTML5 document and converts its first element
// other than html, head and body (depth first, in document order); a text
// without any element becomes a span holding the whole input.
// Markup the toolkit writes itself (one root element, tags closed in order)
// is read without the parser, into the same tree.
Result<JSElement> htmlToJSElement(std::string_view html);

// htmlToJSElement always through the HTML5 parser.
Result<JSElement> parsedHtmlToJSElement(std::string_view html);

// The tree of `html` when it is one root element of tags the HTML5 tree
// builder nests as written (a fixed set, closed in order, quoted attribute
// values, plain character references), followed by white space at most;
// nothing otherwise. What it returns equals parsedHtmlToJSElement's tree.
std::optional<JSElement> readSimpleTree(std::string_view html);

// One parsed element with its attributes, inline events and children.
JSElement nodeToJSElement(const GumboInternalNode* node);

// Reads an inline event attribute: a `__post(event, "swap", "target",
// "path", [items])` call gives a "post" binding, the same with `__submit` a
// "form" binding, any other non-empty text a "raw" one; empty text nothing.
std::optional<JSEvent> parseEventHandler(std::string_view text, std::string_view event);

// JSON writers ("<", ">" and "&" escaped as \u003c, \u003e, \u0026).
void AppendJSElementJson(std::string& out, const JSElement& element);
void AppendJSEventJson(std::string& out, const JSEvent& event);
void AppendBodyItemJson(std::string& out, const BodyItem& item);
std::string ToJson(const JSElement& element);

}  // namespace varlo::ui
