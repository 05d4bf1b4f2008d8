/*
 * Renders a radio group whose selection lives in a hidden input named by the field path and
 * identified by target_.ID. Each option is a division carrying target="<group id>". Its onclick
 * script restyles every division with that target as inactive and itself as active, writes its ID
 * into the hidden input, and fires change so the Change() handler runs. The form id rides in
 * target_.Form, so calling Target() after Form() drops it.
 */
#include "ui/control/radio.hpp"

#include <vector>

#include "ui/control/join.hpp"
#include "ui/control/label.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

ARadio::ARadio(std::string name, std::optional<Ref> data)
    : data_(std::move(data)), name_(std::move(name)), target_(ui::Target()) {}

std::string ARadio::joinTexts(std::initializer_list<std::string_view> texts) { return detail::joinBlank(texts); }

ARadio& ARadio::Required(bool required) { required_ = required; return *this; }
ARadio& ARadio::Options(std::vector<AOption> options) { options_ = std::move(options); return *this; }
ARadio& ARadio::Form(std::string id) { target_.Form = std::move(id); return *this; }
ARadio& ARadio::Change(std::string js) { onchange_ = std::move(js); return *this; }
ARadio& ARadio::Disabled(bool disabled) { disabled_ = disabled; return *this; }
ARadio& ARadio::Error(std::string message) { error_ = std::move(message); return *this; }
ARadio& ARadio::Visible(bool visible) { visible_ = visible; return *this; }
ARadio& ARadio::Size(std::string classes) { size_ = std::move(classes); return *this; }
ARadio& ARadio::ClassLabel(std::string classes) { classLabel_ = std::move(classes); return *this; }
ARadio& ARadio::Target(Attr target) { target_ = std::move(target); return *this; }

// Marks every option of this group inactive, the clicked one active, and
// moves the option's ID into the hidden input, announcing the change.
std::string ARadio::selectionScript(const AOption& option) const {
  // Each value is escaped for a single-quoted JavaScript string; the finished script is then
  // escaped again as an attribute value.
  const std::string id = detail::jsSingleQuoted(target_.ID);
  // Built from the same parts as Render's non-disabled option classes, so a click gives the look a
  // fresh render would.
  const std::string inactive = detail::jsSingleQuoted(Classes(size_, button_, buttonInactive_));
  const std::string active = detail::jsSingleQuoted(Classes(size_, button_, buttonActive_));
  std::string js = "document.querySelectorAll('[target=\"" + id + "\"]').forEach(function (el) { el.className = '" +
                   inactive + "'; }); ";
  js += "this.className = '" + active + "'; ";
  js += "var input = document.getElementById('" + id + "'); if (!input) { return; } ";
  js += "input.value = '" + detail::jsSingleQuoted(option.ID) + "'; ";
  js += "input.dispatchEvent(new Event('change'));";
  return Trim(js);
}

std::string ARadio::Render(std::string_view label) const {
  if (!visible_) return {};

  // Data that is itself an empty text counts as no data.
  std::string value;
  // valid() is checked before type is read.
  if (data_ && data_->valid() && !(data_->type->kind == Kind::String && DefaultText(*data_).empty())) {
    if (auto field = PathValue(*data_, name_)) value = DefaultText(*field);
  }

  std::string renderedLabel;
  if (!label.empty()) {
    // An empty Attr gives the label no for attribute, so it is tied to no element.
    renderedLabel =
        ui::Label(Attr{}).Class(classLabel_).ClassLabel("text-gray-600").Required(required_).Render(label);
  }

  std::vector<Attr> hiddenAttrs(1);
  hiddenAttrs[0].ID = target_.ID;
  hiddenAttrs[0].OnChange = onchange_;
  hiddenAttrs[0].Form = target_.Form;
  const std::string hidden = Hidden(name_, std::string_view(value), std::move(hiddenAttrs));

  const std::string_view disabledClasses = disabled_ ? "opacity-50 pointer-events-none" : "";
  const std::string options = Map(options_, [&](AOption option, int) {
    // An option is active when its ID equals the bound text exactly; with nothing bound, only an
    // option whose ID is empty is active.
    const std::string_view state = option.ID == value ? buttonActive_ : buttonInactive_;
    std::vector<Attr> attrs(1);
    attrs[0].Target = target_.ID;
    attrs[0].OnClick = selectionScript(option);
    const std::string classes =
        disabled_ ? Classes(size_, button_, disabledClasses, state) : Classes(size_, button_, state);
    return Div(classes, std::move(attrs))(option.Value);
  });
  // An error adds a red left border to the row; the message is not shown.
  const std::string grid = error_ ? Classes("w-full grid grid-flow-col justify-stretch gap-px", "border-l-8 border-red-600")
                                  : Classes("w-full grid grid-flow-col justify-stretch gap-px");
  return Div(class_)(renderedLabel, hidden, Div(grid)(options));
}

ARadio IRadioButtons(std::string_view name, std::optional<Ref> data) {
  return ARadio(std::string(name), std::move(data));
}

}  // namespace varlo::ui
