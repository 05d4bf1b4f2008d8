// Handler HTML to element tree without the HTML5 parser, for the markup the
// toolkit itself writes.
//
// An HTML5 parser repairs markup (implied and misplaced tags, tables,
// foreign content, character references in many forms); the toolkit's own
// markup needs none of that: one root element, a fixed set of tags, every
// element closed in order, quoted attribute values, the five escapes of
// HtmlEscape. For such markup the tree the parser builds is the plain nesting
// of the tags, which is read here in one pass. Anything outside that set
// makes readSimpleTree give up, and the caller uses the parser, so the tree is
// always the parser's.
#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii_text.hpp"
#include "codec/utf8.hpp"
#include "ui/live/element_tree.hpp"

namespace varlo::ui {
namespace {

struct Tag {
  std::string_view name;
  bool isVoid = false;
};

// Tags whose start and end the HTML5 tree builder handles by plain insertion
// and popping when they nest properly and none sits inside another of its
// kind where that matters (see allowedIn). Left out on purpose: p, li and
// headings (implied ends), tables, select and option, script, style,
// textarea, pre (raw text or a dropped line break), svg and math (foreign
// content), head elements, and everything else.
constexpr std::array kTags{
    Tag{"div"},     Tag{"span"},   Tag{"i"},       Tag{"b"},      Tag{"strong"},  Tag{"em"},
    Tag{"small"},   Tag{"code"},   Tag{"u"},       Tag{"s"},      Tag{"a"},       Tag{"button"},
    Tag{"label"},   Tag{"form"},   Tag{"nav"},     Tag{"header"}, Tag{"footer"},  Tag{"main"},
    Tag{"section"}, Tag{"article"}, Tag{"aside"},  Tag{"ul"},     Tag{"ol"},      Tag{"li"},
    Tag{"input", true}, Tag{"br", true}, Tag{"hr", true}, Tag{"img", true}, Tag{"wbr", true},
};

const Tag* findTag(std::string_view name) {
  for (const Tag& tag : kTags) {
    if (tag.name == name) return &tag;
  }
  return nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == ':' || c == '.'; }

// Valid UTF-8 without the characters the parser treats specially: NUL and
// carriage returns (replaced or folded), other C0 and C1 controls, DEL and
// noncharacters (reported and possibly replaced).
bool plainText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F) return false;
      ++p;
      continue;
    }
    std::uint32_t cp = 0;
    int more = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      more = 3;
    } else {
      return false;
    }
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates, beyond Unicode, C1 controls, noncharacters.
    if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp <= 0x9F) return false;
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    p += more + 1;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(std::string_view html) : html_(html) {}

  std::optional<JSElement> read() {
    if (!plainText(html_)) return std::nullopt;
    while (at_ < html_.size() && isBlank(html_[at_])) ++at_;
    std::vector<JSElement> open;
    std::vector<const Tag*> tags;
    std::optional<JSElement> root;
    while (!root) {
      if (at_ >= html_.size()) return std::nullopt;  // the root is never closed
      if (html_[at_] != '<') {
        if (open.empty()) return std::nullopt;  // text before the root
        std::string text;
        if (!readText(text)) return std::nullopt;
        open.back().c.push_back(JSElement::Text(std::move(text)));
        continue;
      }
      if (html_.substr(at_).starts_with("</")) {
        std::string_view name;
        if (!readEndTag(name) || tags.empty() || tags.back()->name != name) return std::nullopt;
        // The tree builder puts text that ends a form after the form, not
        // inside it.
        if (name == "form" && !open.back().c.empty() && open.back().c.back().isText) return std::nullopt;
        tags.pop_back();
        JSElement done = std::move(open.back());
        open.pop_back();
        if (open.empty()) root = std::move(done);
        else open.back().c.push_back(std::move(done));
        continue;
      }
      JSElement element;
      const Tag* tag = nullptr;
      if (!readStartTag(element, tag) || !allowedIn(*tag, tags)) return std::nullopt;
      if (tag->isVoid) {
        if (open.empty()) root = std::move(element);
        else open.back().c.push_back(std::move(element));
        continue;
      }
      open.push_back(std::move(element));
      tags.push_back(tag);
    }
    // Whatever follows the root is outside its tree, except a frameset,
    // which could replace the body; only white space is let through.
    while (at_ < html_.size()) {
      if (!isBlank(html_[at_])) return std::nullopt;
      ++at_;
    }
    return root;
  }

 private:
  // Nestings the tree builder changes: a button, form or link inside one of
  // its own kind closes or drops it; a list item belongs directly in a list.
  static bool allowedIn(const Tag& tag, const std::vector<const Tag*>& open) {
    if (tag.name == "li") return !open.empty() && (open.back()->name == "ul" || open.back()->name == "ol");
    if (tag.name == "button" || tag.name == "form" || tag.name == "a") {
      for (const Tag* outer : open) {
        if (outer->name == tag.name) return false;
      }
    }
    return true;
  }

  // Text up to the next "<", with its character references decoded.
  bool readText(std::string& out) {
    const std::size_t end = html_.find('<', at_);
    const std::size_t stop = end == std::string_view::npos ? html_.size() : end;
    if (!decode(html_.substr(at_, stop - at_), out)) return false;
    at_ = stop;
    return true;
  }

  // "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric references to
  // printable characters; a "&" that cannot start a reference stays as it
  // is. Any other reference gives up.
  static bool decode(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t amp = text.find('&', at);
      if (amp == std::string_view::npos) {
        out.append(text.substr(at));
        break;
      }
      out.append(text.substr(at, amp - at));
      const std::string_view rest = text.substr(amp + 1);
      if (rest.empty() || (!isLetter(rest[0]) && !isDigit(rest[0]) && rest[0] != '#')) {
        out += '&';
        at = amp + 1;
        continue;
      }
      static constexpr std::pair<std::string_view, char> kNamed[] = {
          {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
      bool named = false;
      for (const auto& [name, ch] : kNamed) {
        if (rest.starts_with(name)) {
          out += ch;
          at = amp + 1 + name.size();
          named = true;
          break;
        }
      }
      if (named) continue;
      if (rest[0] != '#') return false;
      std::size_t i = 1;
      const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
      if (hex) ++i;
      const std::size_t digits = i;
      std::uint32_t cp = 0;
      while (i < rest.size() && i - digits < 7) {
        const char c = rest[i];
        int value = -1;
        if (isDigit(c)) value = c - '0';
        else if (hex && ascii::Lower(c) >= 'a' && ascii::Lower(c) <= 'f') value = ascii::Lower(c) - 'a' + 10;
        if (value < 0) break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        ++i;
      }
      if (i == digits || i >= rest.size() || rest[i] != ';') return false;
      const bool printable = (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0xD800) || (cp >= 0xE000 && cp < 0xFDD0);
      if (!printable) return false;
      codec::AppendUtf8(out, cp);
      at = amp + 1 + i + 1;
    }
    return true;
  }

  bool readName(std::string& name) {
    const std::size_t from = at_;
    while (at_ < html_.size() && isNameChar(html_[at_])) name += ascii::Lower(html_[at_++]);
    return at_ > from;
  }

  // Whether any white space was skipped.
  bool skipBlanks() {
    const std::size_t from = at_;
    while (at_ < html_.size() && isBlank(html_[at_])) ++at_;
    return at_ > from;
  }

  // "</name>" exactly.
  bool readEndTag(std::string_view& name) {
    at_ += 2;
    const std::size_t from = at_;
    while (at_ < html_.size() && (isLetter(html_[at_]) || isDigit(html_[at_]))) {
      if (html_[at_] >= 'A' && html_[at_] <= 'Z') return false;
      ++at_;
    }
    if (at_ == from || at_ >= html_.size() || html_[at_] != '>') return false;
    name = html_.substr(from, at_ - from);
    ++at_;
    return true;
  }

  // "<name attr="v" attr='v' flag>" (or "/>" on a void tag), attributes
  // read as the parser's element would carry them: names in lower case, the
  // first of a repeated name kept, inline events bound.
  bool readStartTag(JSElement& element, const Tag*& tag) {
    ++at_;
    if (at_ >= html_.size() || !isLetter(html_[at_])) return false;
    std::string name;
    readName(name);
    tag = findTag(name);
    if (tag == nullptr) return false;
    element.t = std::string(tag->name);
    std::vector<std::pair<std::string, std::string>> attributes;
    bool separated = false;  // white space since the last name or value
    for (;;) {
      separated = skipBlanks() || separated;
      if (at_ >= html_.size()) return false;
      if (html_[at_] == '>') {
        ++at_;
        break;
      }
      if (html_[at_] == '/') {
        if (!tag->isVoid || at_ + 1 >= html_.size() || html_[at_ + 1] != '>') return false;
        at_ += 2;
        break;
      }
      if (!separated) return false;  // attributes are set apart by white space
      if (!isLetter(html_[at_]) && html_[at_] != '_' && html_[at_] != ':') return false;
      std::string attrName;
      readName(attrName);
      std::string value;
      separated = skipBlanks();
      if (at_ < html_.size() && html_[at_] == '=') {
        ++at_;
        skipBlanks();
        if (at_ >= html_.size() || (html_[at_] != '"' && html_[at_] != '\'')) return false;
        const char quote = html_[at_++];
        const std::size_t close = html_.find(quote, at_);
        if (close == std::string_view::npos) return false;
        if (!decode(html_.substr(at_, close - at_), value)) return false;
        at_ = close + 1;
        separated = false;
      }
      bool seen = false;
      for (const auto& [known, ignored] : attributes) seen = seen || known == attrName;
      if (!seen) attributes.emplace_back(std::move(attrName), std::move(value));
    }
    for (auto& [attrName, value] : attributes) {
      std::string_view event;
      if (attrName == "onclick") event = "click";
      else if (attrName == "onchange") event = "change";
      else if (attrName == "onsubmit") event = "submit";
      if (event.empty()) {
        element.a.emplace(std::move(attrName), std::move(value));
        continue;
      }
      std::optional<JSEvent> bound = parseEventHandler(value, event);
      if (!bound) continue;
      if (bound->act == "raw") element.a.emplace(std::move(attrName), std::move(value));
      else element.e.emplace(std::string(event), std::move(*bound));
    }
    return true;
  }

  std::string_view html_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<JSElement> readSimpleTree(std::string_view html) { return Reader(html).read(); }

}  // namespace varlo::ui
