#pragma once
// The toolkit's button: a clickable division by default, a link with as "a",
// or a real button element for "submit", "button" and "reset".
#include <string>
#include <string_view>
#include <vector>

#include "ui/element/attr.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

class button {
 public:
  button();

  // Further classes: the texts joined with one blank.
  template <class... Texts>
  button& Class(const Texts&... texts) {
    class_ = joinTexts({std::string_view(texts)...});
    return *this;
  }
  button& Click(std::string js);          // onclick (an action call)
  button& Submit();                       // as "submit": a real submit button
  button& Form(std::string id);           // id of the form a submit button posts
  button& Size(std::string classes);      // default " p-3"
  button& Color(std::string classes);     // colour classes
  button& As(std::string kind);           // "a", "div", "submit", "button", "reset"
  button& Target(Attr target);            // its ID becomes the element id
  button& Visible(bool visible);          // false renders nothing
  button& Disabled(bool disabled = true); // drawn and behaving as disabled
  button& Attrs(std::vector<Attr> attrs); // extra records, before the button's own

  const Attr& TargetAttr() const { return target_; }

  // The markup, with `text` as its only child (unescaped HTML).
  std::string Render(std::string_view text) const;

 private:
  static std::string joinTexts(std::initializer_list<std::string_view> texts);

  std::string size_ = " p-3";
  std::string color_;
  std::string onclick_;
  std::string class_;
  std::string as_ = "div";
  Attr target_;
  bool visible_ = true;
  bool disabled_ = false;
  std::string form_;
  std::vector<Attr> attr_;
};

// A new button: size " p-3", as "div", a fresh target, visible, enabled.
button Button();

}  // namespace varlo::ui
