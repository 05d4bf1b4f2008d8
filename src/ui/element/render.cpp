// HTML escaping and the two attribute renderers.
#include <fmt/format.h>

#include "ui/element/elements.hpp"

namespace varlo::ui {

// Replaces the five HTML-special characters, writing the quotes as numeric references, so the
// result fits in text and inside either kind of quoted attribute; every other byte passes
// unchanged.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Collects the pieces of one or more records, joined with one blank.
class Pieces {
 public:
  // An empty value leaves the attribute out entirely, so an attribute can never be rendered with
  // an empty value. Otherwise the value is HTML-escaped inside double quotes.
  void text(std::string_view name, const std::string& value) {
    if (value.empty()) return;
    sep();
    out_ += name;
    out_ += "=\"";
    out_ += HtmlEscape(value);
    out_ += '"';
  }
  void bare(std::string_view name, bool set) {
    if (!set) return;
    sep();
    out_ += name;
  }
  // Zero means unset and is left out, so a width, height, rows or cols of 0 cannot be rendered.
  void number(std::string_view name, std::uint8_t value) {
    if (value == 0) return;
    sep();
    out_ += fmt::format("{}=\"{}\"", name, value);
  }
  std::string take() { return std::move(out_); }

 private:
  // One blank between pieces and none before the first, so the joined result needs no trimming.
  void sep() {
    if (!out_.empty()) out_ += ' ';
  }
  std::string out_;
};

// Shared by both renderers, and written after every other attribute of the record.
void dataAttrs(Pieces& p, const Attr& a) {
  p.text("data-accordion", a.DataAccordion);
  p.text("data-accordion-item", a.DataAccordionItem);
  p.text("data-accordion-content", a.DataAccordionContent);
  p.text("data-tabs", a.DataTabs);
  p.text("data-tabs-index", a.DataTabsIndex);
  p.text("data-tabs-panel", a.DataTabsPanel);
}

}  // namespace

// Writes each record's attributes in a fixed order, one record after another. The same name can
// appear twice when two records set it.
std::string buildAttrs(std::span<const Attr> attrs) {
  Pieces p;
  for (const Attr& a : attrs) {
    p.text("id", a.ID);
    p.text("class", a.Class);
    p.text("style", a.Style);
    p.text("href", a.Href);
    p.text("src", a.Src);
    p.text("alt", a.Alt);
    p.text("title", a.Title);
    p.text("type", a.Type);
    p.text("name", a.Name);
    p.text("value", a.Value);
    p.text("placeholder", a.Placeholder);
    p.text("pattern", a.Pattern);
    p.text("autocomplete", a.Autocomplete);
    p.text("for", a.For);
    p.text("form", a.Form);
    p.text("target", a.Target);
    p.text("onclick", a.OnClick);
    p.text("onchange", a.OnChange);
    p.text("onsubmit", a.OnSubmit);
    p.text("min", a.Min);
    p.text("max", a.Max);
    p.text("step", a.Step);
    // Checked and Selected become bare flags whenever they are non-empty, whatever their text:
    // "checked" and "no" both render as the word checked.
    p.bare("checked", !a.Checked.empty());
    p.bare("selected", !a.Selected.empty());
    p.bare("disabled", a.Disabled);
    p.bare("required", a.Required);
    p.bare("readonly", a.Readonly);
    p.text("action", a.Action);
    p.text("method", a.Method);
    p.number("rows", a.Rows);
    p.number("cols", a.Cols);
    p.number("width", a.Width);
    p.number("height", a.Height);
    dataAttrs(p, a);
  }
  return p.take();
}

// Differs from buildAttrs in attribute order and in flags. Checked and Selected keep their text as
// values, and Required, Disabled and Readonly render as name="name".
std::string attributes(std::span<const Attr> attrs) {
  Pieces p;
  for (const Attr& a : attrs) {
    p.text("id", a.ID);
    p.text("href", a.Href);
    p.text("alt", a.Alt);
    p.text("title", a.Title);
    p.text("src", a.Src);
    p.text("for", a.For);
    p.text("type", a.Type);
    p.text("class", a.Class);
    p.text("style", a.Style);
    p.text("onclick", a.OnClick);
    p.text("onchange", a.OnChange);
    p.text("onsubmit", a.OnSubmit);
    p.text("value", a.Value);
    p.text("checked", a.Checked);
    p.text("selected", a.Selected);
    p.text("name", a.Name);
    p.text("placeholder", a.Placeholder);
    p.text("autocomplete", a.Autocomplete);
    p.text("pattern", a.Pattern);
    p.number("cols", a.Cols);
    p.number("width", a.Width);
    p.number("height", a.Height);
    p.number("rows", a.Rows);
    p.text("step", a.Step);
    p.text("min", a.Min);
    p.text("max", a.Max);
    p.text("target", a.Target);
    p.text("form", a.Form);
    p.text("action", a.Action);
    p.text("method", a.Method);
    if (a.Required) p.text("required", "required");
    if (a.Disabled) p.text("disabled", "disabled");
    if (a.Readonly) p.text("readonly", "readonly");
    dataAttrs(p, a);
  }
  return p.take();
}

// The six reserved characters are "<", the blank, ">", "</" and ">". Children are inserted as
// given, without escaping.
std::string element(std::string_view tag, std::span<const Attr> attrs, std::string_view children) {
  const std::string rendered = buildAttrs(attrs);
  std::string out;
  out.reserve(tag.size() * 2 + rendered.size() + children.size() + 6);
  out += '<';
  out += tag;
  if (!rendered.empty()) {
    out += ' ';
    out += rendered;
  }
  out += '>';
  out += children;
  out += "</";
  out += tag;
  out += '>';
  return out;
}

// An opening tag only, with no children and no closing tag; attributes are rendered as in element.
std::string elementClosed(std::string_view tag, std::span<const Attr> attrs) {
  const std::string rendered = buildAttrs(attrs);
  std::string out = "<";
  out += tag;
  if (!rendered.empty()) {
    out += ' ';
    out += rendered;
  }
  out += '>';
  return out;
}

}  // namespace varlo::ui
