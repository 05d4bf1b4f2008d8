#pragma once
// Labelled text, password and number inputs whose value comes from a bound
// record, looked up by the input's field path.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ui/action/reflect.hpp"
#include "ui/element/attr.hpp"

namespace varlo::ui {

class TInput {
 public:
  TInput(std::string as, std::string name, std::optional<Ref> data);

  // Classes of the control's wrapper: the texts joined with one blank.
  template <class... Texts>
  TInput& Class(const Texts&... texts) {
    class_ = joinTexts({std::string_view(texts)...});
    return *this;
  }
  // Extra classes of the label's wrapper and of the input element.
  template <class... Texts>
  TInput& ClassLabel(const Texts&... texts) {
    classLabel_ = joinTexts({std::string_view(texts)...});
    return *this;
  }
  template <class... Texts>
  TInput& ClassInput(const Texts&... texts) {
    classInput_ = joinTexts({std::string_view(texts)...});
    return *this;
  }
  TInput& Required(bool required = true);
  TInput& Form(std::string id);
  TInput& Size(std::string classes);  // default " p-3"
  TInput& Placeholder(std::string text);
  TInput& Autocomplete(std::string text);
  TInput& Pattern(std::string text);
  TInput& Click(std::string js);   // onclick
  TInput& Change(std::string js);  // onchange
  TInput& Value(std::string text); // fallback of a text input with no bound value
  TInput& ValueFormat(std::string format);  // printf-style, "%v" = default text
  TInput& Min(double value);  // number bounds, 0 = unset
  TInput& Max(double value);
  TInput& Step(double value);
  TInput& Readonly(bool readonly = true);
  TInput& Disabled(bool disabled = true);
  TInput& EmptyOnDefault(bool empty = true);  // a bound zero number shows nothing
  TInput& Error(std::string message);  // a validation error: marks the input
  TInput& Visible(bool visible);
  TInput& Target(Attr target);  // its ID becomes the input's id

  const Attr& TargetAttr() const { return target_; }

  // The label (when non-empty) and the input element in the control's
  // division; an invisible input renders nothing.
  std::string Render(std::string_view label) const;

 private:
  static std::string joinTexts(std::initializer_list<std::string_view> texts);
  std::string boundValue() const;
  std::string numberValue() const;

  std::optional<Ref> data_;
  std::string name_;
  std::string as_;
  std::string class_;
  std::string classLabel_;
  std::string classInput_;
  std::string size_ = " p-3";
  std::string placeholder_;
  std::string autocomplete_;
  std::string pattern_;
  std::string onclick_;
  std::string onchange_;
  std::string value_;
  std::string valueFormat_;
  std::string form_;
  std::optional<std::string> error_;
  Attr target_;
  double min_ = 0;
  double max_ = 0;
  double step_ = 0;
  bool visible_ = true;
  bool required_ = false;
  bool disabled_ = false;
  bool readonly_ = false;
  bool emptyOnDefault_ = false;
};

// Inputs of type "text", "password" and "number" for the field path `name`,
// bound to `data` when given; INumber formats with "%v".
TInput IText(std::string_view name, std::optional<Ref> data = std::nullopt);
TInput IPassword(std::string_view name, std::optional<Ref> data = std::nullopt);
TInput INumber(std::string_view name, std::optional<Ref> data = std::nullopt);

}  // namespace varlo::ui
