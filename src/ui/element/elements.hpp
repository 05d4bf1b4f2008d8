#pragma once
// The element builders: every page, component and action result is an HTML
// string concatenated on the server. There is no element tree: a builder's
// children are already-rendered HTML and are never escaped; attribute values
// always are. Everything here is a pure string builder, safe in any task.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/element/attr.hpp"

namespace varlo::ui {

// & ' < > " as &amp; &#39; &lt; &gt; &#34;; nothing else changes. Used for
// attribute values, and by callers for data text inserted as element content.
std::string HtmlEscape(std::string_view text);

// Renders the records in list order, the pieces of all records joined with one
// blank; within a record in the fixed order id, class, style, href, src, alt,
// title, type, name, value, placeholder, pattern, autocomplete, for, form,
// target, onclick, onchange, onsubmit, min, max, step; the bare flags checked,
// selected, disabled, required, readonly; action, method; rows, cols, width,
// height; then the data-accordion and data-tabs attributes. Never merges: an
// attribute set in two records is written twice.
std::string buildAttrs(std::span<const Attr> attrs);

// The icon renderer's order and form: id, href, alt, title, src, for, type,
// class, style, onclick, onchange, onsubmit, value; checked and selected as
// quoted values; name, placeholder, autocomplete, pattern, cols, width,
// height, rows, step, min, max, target, form, action, method; the flags as
// required="required", disabled="disabled", readonly="readonly"; then the
// data attributes.
std::string attributes(std::span<const Attr> attrs);

// "<tag attrs>children</tag>"; the attribute part is preceded by one blank
// when non-empty.
std::string element(std::string_view tag, std::span<const Attr> attrs, std::string_view children);

// "<tag attrs>" with no closing tag and no slash (void elements).
std::string elementClosed(std::string_view tag, std::span<const Attr> attrs);

// A container element waiting for its children. The caller's records come
// first; the class record (when the class text is non-empty) is appended last.
// Call it with any number of child strings (joined with no separator), or with
// a list of them: Div("p-3", {Attr{.ID = "x"}})("child", other).
class ElementBuilder {
 public:
  ElementBuilder(std::string_view tag, std::string_view cls, std::vector<Attr> attrs);

  template <class... Children>
    requires(std::convertible_to<const Children&, std::string_view> && ...)
  std::string operator()(const Children&... children) const {
    std::string joined;
    joined.reserve((std::size_t{0} + ... + std::string_view(children).size()));
    (joined.append(std::string_view(children)), ...);
    return element(tag_, attrs_, joined);
  }

  std::string operator()(std::span<const std::string> children) const;

 private:
  std::string tag_;
  std::vector<Attr> attrs_;
};

// The container builders: tags "div", "span", "a", "i" and "form".
ElementBuilder Div(std::string_view cls, std::vector<Attr> attrs = {});
ElementBuilder Span(std::string_view cls, std::vector<Attr> attrs = {});
ElementBuilder A(std::string_view cls, std::vector<Attr> attrs = {});
ElementBuilder I(std::string_view cls, std::vector<Attr> attrs = {});
ElementBuilder Form(std::string_view cls, std::vector<Attr> attrs = {});

// "<input attrs>": the caller's records, then the class record.
std::string Input(std::string_view cls, std::vector<Attr> attrs = {});

// Default text forms of values: integers in decimal, flags "true"/"false",
// doubles in their shortest exact decimal form, with the exponent form
// (1e+06, 1e-05) from one million up and below 0.0001.
std::string FormatFloat(double value);

// A hidden input: the caller's records, then one with Type "hidden", Name and
// Value (the value's default text form), then the class "hidden".
std::string Hidden(std::string_view name, std::string_view value, std::vector<Attr> attrs = {});
std::string Hidden(std::string_view name, double value, std::vector<Attr> attrs = {});
template <std::integral T>
std::string Hidden(std::string_view name, T value, std::vector<Attr> attrs = {}) {
  if constexpr (std::is_same_v<T, bool>) {
    return Hidden(name, std::string_view(value ? "true" : "false"), std::move(attrs));
  } else {
    return Hidden(name, std::string_view(std::to_string(value)), std::move(attrs));
  }
}

// Compacts generated markup and scripts in one linear pass: removes block
// comments (/* ... */) and HTML comments (<!-- ... -->), blanks out lines whose
// first non-blank characters are "//" (the line break stays), deletes every
// run of tabs and line feeds, and replaces runs of four or more white-space
// characters by one blank. Leading and trailing blanks are kept.
std::string Trim(std::string_view text);

// Texts joined with one blank (empty parts still add their blank), trimmed.
std::string Classes(std::span<const std::string_view> parts);
template <class... Parts>
  requires(std::convertible_to<const Parts&, std::string_view> && ...)
std::string Classes(const Parts&... parts) {
  const std::string_view list[] = {std::string_view(parts)..., std::string_view()};
  return Classes(std::span<const std::string_view>(list, sizeof...(Parts)));
}

// "<script>" + texts joined with one blank + "</script>", trimmed.
std::string Script(std::span<const std::string_view> texts);
template <class... Texts>
  requires(std::convertible_to<const Texts&, std::string_view> && ...)
std::string Script(const Texts&... texts) {
  const std::string_view list[] = {std::string_view(texts)..., std::string_view()};
  return Script(std::span<const std::string_view>(list, sizeof...(Texts)));
}

// The function's text when the condition holds, else empty; the function is
// called only when it is used.
template <class Fn>
std::string If(bool condition, Fn&& fn) {
  if (condition) return std::string(std::forward<Fn>(fn)());
  return {};
}

// The first function's text when the condition holds, else the second's; only
// the chosen one is called.
template <class Then, class Else>
std::string Or(bool condition, Then&& then, Else&& otherwise) {
  if (condition) return std::string(std::forward<Then>(then)());
  return std::string(std::forward<Else>(otherwise)());
}

// Renders each element of the list, in order, from a fresh copy of it and its
// index (from 0); the texts are concatenated with no separator.
template <class List, class Fn>
std::string Map(const List& list, Fn&& render) {
  std::string out;
  int index = 0;
  for (const auto& item : list) {
    auto copy = item;
    out += render(std::move(copy), index);
    ++index;
  }
  return out;
}

// A fresh target: an Attr whose only field is ID = "i" + 15 random characters.
Attr Target();

// The body of a JSON string literal without its quotes: '"' and '\' escaped,
// control characters as short or \u00XX escapes, '<' '>' '&' U+2028 U+2029 as
// \u escapes, invalid UTF-8 replaced by U+FFFD. For JavaScript embedded in
// attributes.
std::string escapeJS(std::string_view text);

// A Material Icons element: "<div attrs>name</div>". The icon text holds
// icon words (a Material Icons name, or Font Awesome words such as
// "fa fa-plus", translated to the Material name) followed by class words once
// a "fa..." or "material-icons..." word has been seen. The first record's
// class is prefixed with "material-icons w-8" and the class words.
std::string Icon(std::string_view icon, std::vector<Attr> attrs = {});

// The theme button (automatic, light, dark) with its script, built on the
// page's setTheme and the local-storage key "theme". `extraClass` is appended
// to the button's classes.
std::string ThemeSwitcher(std::string_view extraClass);

}  // namespace varlo::ui
