// HTML to element tree with gumbo's HTML5 parser, or without it for markup
// that needs no repair (see simple_tree.cpp).
#include "ui/live/element_tree.hpp"

#include <gumbo.h>

#include <memory>

#include "base/ascii_text.hpp"
#include "codec/json_writer.hpp"

namespace varlo::ui {
namespace {

// The deleter hands gumbo's parse tree back to gumbo. The unique_ptr in parsedHtmlToJSElement
// frees the tree on every return path. nodeToJSElement has copied the names and texts it keeps
// into std::string by then.
struct OutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// SVG elements take gumbo's case-corrected SVG name when gumbo has one. Known HTML tags take
// gumbo's normalized name. Unknown tags fall back to their source name in lower case, or an empty
// name when gumbo kept no original text.
std::string tagName(const GumboElement& element) {
  // The original text is "<name ...>": gumbo narrows it to the name.
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG && piece.data != nullptr) {
    const char* fixed = gumbo_normalize_svg_tagname(&piece);
    if (fixed != nullptr) return fixed;
  }
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  if (piece.data == nullptr) return {};
  return ascii::LowerCase(std::string_view(piece.data, piece.length));
}

bool isDocumentFrame(const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  return tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY;
}

// Gumbo gives template elements their own node type, so both types count as elements here and in
// nodeToJSElement.
bool isElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// The first element other than html, head and body, depth first.
const GumboNode* contentElement(const GumboNode* node) {
  // Depth first in document order: html, head and body are walked through, never returned. For
  // "x<b>y</b>" the parser builds html > head, body > [text, b], so the search passes the empty
  // head, skips the text node and returns b.
  if (isElement(node) && !isDocumentFrame(node)) return node;
  const GumboVector* children = nullptr;
  if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
  else if (isElement(node)) children = &node->v.element.children;
  if (children == nullptr) return nullptr;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* found = contentElement(static_cast<const GumboNode*>(children->data[i]));
    if (found != nullptr) return found;
  }
  return nullptr;
}

// Items are written in their given order, comma separated, each as one AppendBodyItemJson object.
void appendItems(std::string& out, const std::vector<BodyItem>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    AppendBodyItemJson(out, items[i]);
  }
  out += ']';
}

}  // namespace

// Only onclick, onchange and onsubmit are read as bindings. A post or form binding moves into `e`
// under the event name and leaves no attribute behind. A raw handler stays an ordinary attribute.
// An empty handler is dropped entirely. map::emplace keeps the first value when a name repeats.
JSElement nodeToJSElement(const GumboInternalNode* node) {
  JSElement out;
  const GumboElement& element = node->v.element;
  out.t = tagName(element);
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    const std::string name = attr->name;
    const std::string value = attr->value;
    std::string event;
    if (name == "onclick") event = "click";
    else if (name == "onchange") event = "change";
    else if (name == "onsubmit") event = "submit";
    if (event.empty()) {
      out.a.emplace(name, value);
      continue;
    }
    std::optional<JSEvent> bound = parseEventHandler(value, event);
    if (!bound) continue;
    if (bound->act == "raw") out.a.emplace(name, value);
    else out.e.emplace(event, std::move(*bound));
  }
  for (unsigned i = 0; i < element.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        // Texts of white-space nodes are kept as children; only null or empty texts are skipped.
        if (child->v.text.text != nullptr && child->v.text.text[0] != '\0') {
          out.c.push_back(JSElement::Text(child->v.text.text));
        }
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        out.c.push_back(nodeToJSElement(child));
        break;
      default:
        break;  // comments and the document node
    }
  }
  return out;
}

Result<JSElement> htmlToJSElement(std::string_view html) {
  // The one-pass reader is tried first; only when it returns nothing does the HTML5 parser run,
  // giving the same tree for markup the reader accepts.
  if (auto simple = readSimpleTree(html)) return std::move(*simple);
  return parsedHtmlToJSElement(html);
}

Result<JSElement> parsedHtmlToJSElement(std::string_view html) {
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!output) return Fail("parse html: the parser gave no document");
  const GumboNode* content = contentElement(output->document);
  // With no element at all, for example "hello", the answer is a span holding the raw input, not
  // gumbo's text nodes.
  if (content == nullptr) return JSElement::Span(std::string(html));
  return nodeToJSElement(content);
}

// name, value and type are always written, even when empty. filename and content_type appear only
// when non-empty.
void AppendBodyItemJson(std::string& out, const BodyItem& item) {
  out += "{\"name\":";
  codec::AppendJsonString(out, item.name);
  out += ",\"value\":";
  codec::AppendJsonString(out, item.value);
  out += ",\"type\":";
  codec::AppendJsonString(out, item.type);
  if (!item.filename.empty()) {
    out += ",\"filename\":";
    codec::AppendJsonString(out, item.filename);
  }
  if (!item.content_type.empty()) {
    out += ",\"content_type\":";
    codec::AppendJsonString(out, item.content_type);
  }
  out += '}';
}

// Key order matches JSEvent's declaration order, with vals between path and js. Empty texts and an
// empty vals list are left out, so a bare binding is just {"act":...}.
void AppendJSEventJson(std::string& out, const JSEvent& event) {
  out += "{\"act\":";
  codec::AppendJsonString(out, event.act);
  const auto member = [&out](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    out += ",\"";
    out += key;
    out += "\":";
    codec::AppendJsonString(out, value);
  };
  member("swap", event.swap);
  member("tgt", event.tgt);
  member("path", event.path);
  if (!event.vals.empty()) {
    out += ",\"vals\":";
    appendItems(out, event.vals);
  }
  member("js", event.js);
  out += '}';
}

void AppendJSElementJson(std::string& out, const JSElement& element) {
  // A text node is written as a bare JSON string rather than an object.
  if (element.isText) {
    codec::AppendJsonString(out, element.text);
    return;
  }
  out += "{\"t\":";
  codec::AppendJsonString(out, element.t);
  if (!element.a.empty()) {
    out += ",\"a\":{";
    bool first = true;
    // std::map iterates in ascending key order, so the same tree always yields the same JSON text.
    for (const auto& [key, value] : element.a) {
      if (!first) out += ',';
      first = false;
      codec::AppendJsonString(out, key);
      out += ':';
      codec::AppendJsonString(out, value);
    }
    out += '}';
  }
  if (!element.e.empty()) {
    out += ",\"e\":{";
    bool first = true;
    for (const auto& [key, event] : element.e) {
      if (!first) out += ',';
      first = false;
      codec::AppendJsonString(out, key);
      out += ':';
      AppendJSEventJson(out, event);
    }
    out += '}';
  }
  if (!element.c.empty()) {
    out += ",\"c\":[";
    for (std::size_t i = 0; i < element.c.size(); ++i) {
      if (i > 0) out += ',';
      // Children recurse in order; nesting depth is bounded only by the stack.
      AppendJSElementJson(out, element.c[i]);
    }
    out += ']';
  }
  out += '}';
}

std::string ToJson(const JSElement& element) {
  std::string out;
  AppendJSElementJson(out, element);
  return out;
}

}  // namespace varlo::ui
