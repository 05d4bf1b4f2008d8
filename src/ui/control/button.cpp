/*
 * A fluent builder for a clickable element: each setter stores one option and returns *this for
 * chaining, and Render turns the options into HTML around a given text. Render emits nothing when
 * hidden and adds muted classes when disabled. It picks the element by `as_`: "a" gets only the
 * id, "div" also gets the click handler, and any other value becomes a <button> with that type,
 * the form and the disabled flag.
 */
#include "ui/control/button.hpp"

#include "ui/control/join.hpp"

namespace varlo::ui {

button::button() : target_(ui::Target()) {}

std::string button::joinTexts(std::initializer_list<std::string_view> texts) { return detail::joinBlank(texts); }

button& button::Click(std::string js) {
  onclick_ = std::move(js);
  return *this;
}
// Submit and As share `as_`, so whichever is called last decides the element.
button& button::Submit() {
  as_ = "submit";
  return *this;
}
button& button::Form(std::string id) {
  form_ = std::move(id);
  return *this;
}
button& button::Size(std::string classes) {
  size_ = std::move(classes);
  return *this;
}
button& button::Color(std::string classes) {
  color_ = std::move(classes);
  return *this;
}
button& button::As(std::string kind) {
  as_ = std::move(kind);
  return *this;
}
button& button::Target(Attr target) {
  target_ = std::move(target);
  return *this;
}
button& button::Visible(bool visible) {
  visible_ = visible;
  return *this;
}
button& button::Disabled(bool disabled) {
  disabled_ = disabled;
  return *this;
}
button& button::Attrs(std::vector<Attr> attrs) {
  attr_ = std::move(attrs);
  return *this;
}

std::string button::Render(std::string_view text) const {
  if (!visible_) return {};
  std::string classes =
      disabled_ ? Classes(" cursor-pointer font-bold text-center select-none", size_, color_, class_,
                          " cursor-text pointer-events-none bg-gray-50 text-gray-500 opacity-25")
                : Classes(" cursor-pointer font-bold text-center select-none", size_, color_, class_);

  // Render works on a copy, so it stays const and repeatable; caller attributes come before the
  // builder's own entry.
  std::vector<Attr> attrs = attr_;
  Attr& own = attrs.emplace_back();
  own.ID = target_.ID;
  if (as_ == "a") {
    return A(classes, std::move(attrs))(text);
  }
  own.OnClick = onclick_;
  if (as_ == "div") {
    return Div(classes, std::move(attrs))(text);
  }
  own.Type = as_;
  own.Form = form_;
  own.Disabled = disabled_;
  // The classes go in a separate entry after the others.
  attrs.emplace_back().Class = std::move(classes);
  return element("button", attrs, text);
}

button Button() { return button(); }

}  // namespace varlo::ui
