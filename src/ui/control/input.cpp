/*
 * Renders one labelled input from settings that the chained setters only store. Render chooses the
 * shown value (numberValue for numbers, boundValue otherwise, with Value() as a text input's
 * fallback) and renders a label pointing at target_.ID. It then builds the class list and one
 * attribute record, and wraps label and input in a division classed by Class(). The three
 * factories differ only in the type text; INumber also sets the "%v" format.
 */
#include "ui/control/input.hpp"

#include <fmt/printf.h>

#include <vector>

#include "ui/control/join.hpp"
#include "ui/control/label.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

namespace {

constexpr std::string_view kBase =
    " cursor-pointer bg-white border border-gray-300 hover:border-blue-500 rounded block w-full h-12";
constexpr std::string_view kDisabled = " cursor-text pointer-events-none bg-gray-50 text-gray-500";
constexpr std::string_view kError = "border-l-8 border-red-600";
constexpr std::string_view kReadonly = "cursor-text pointer-events-none";

// The bound field, when there is data and the path reaches a field.
std::optional<Ref> lookUp(const std::optional<Ref>& data, std::string_view name) {
  // PathValue resolves the field path against the record; a missing record or a path that reaches
  // no field yields nothing, which callers show as an empty value.
  if (!data) return std::nullopt;
  auto field = PathValue(*data, name);
  if (!field) return std::nullopt;
  return *field;
}

}  // namespace

TInput::TInput(std::string as, std::string name, std::optional<Ref> data)
    : data_(std::move(data)), name_(std::move(name)), as_(std::move(as)), target_(ui::Target()) {}

std::string TInput::joinTexts(std::initializer_list<std::string_view> texts) { return detail::joinBlank(texts); }

TInput& TInput::Required(bool required) { required_ = required; return *this; }
TInput& TInput::Form(std::string id) { form_ = std::move(id); return *this; }
TInput& TInput::Size(std::string classes) { size_ = std::move(classes); return *this; }
TInput& TInput::Placeholder(std::string text) { placeholder_ = std::move(text); return *this; }
TInput& TInput::Autocomplete(std::string text) { autocomplete_ = std::move(text); return *this; }
TInput& TInput::Pattern(std::string text) { pattern_ = std::move(text); return *this; }
TInput& TInput::Click(std::string js) { onclick_ = std::move(js); return *this; }
TInput& TInput::Change(std::string js) { onchange_ = std::move(js); return *this; }
TInput& TInput::Value(std::string text) { value_ = std::move(text); return *this; }
TInput& TInput::ValueFormat(std::string format) { valueFormat_ = std::move(format); return *this; }
TInput& TInput::Min(double value) { min_ = value; return *this; }
TInput& TInput::Max(double value) { max_ = value; return *this; }
TInput& TInput::Step(double value) { step_ = value; return *this; }
TInput& TInput::Readonly(bool readonly) { readonly_ = readonly; return *this; }
TInput& TInput::Disabled(bool disabled) { disabled_ = disabled; return *this; }
TInput& TInput::EmptyOnDefault(bool empty) { emptyOnDefault_ = empty; return *this; }
TInput& TInput::Error(std::string message) { error_ = std::move(message); return *this; }
TInput& TInput::Visible(bool visible) { visible_ = visible; return *this; }
TInput& TInput::Target(Attr target) { target_ = std::move(target); return *this; }

std::string TInput::boundValue() const {
  const auto field = lookUp(data_, name_);
  return field ? DefaultText(*field) : std::string();
}

std::string TInput::numberValue() const {
  const auto field = lookUp(data_, name_);
  if (!field) return {};
  // With EmptyOnDefault, a bound zero number renders an empty value rather than its zero text.
  if (emptyOnDefault_ && IsZeroNumber(*field)) return {};
  if (valueFormat_.empty() || valueFormat_ == "%v") return DefaultText(*field);
  // A custom format sees numbers as 64-bit floating point; a format that
  // does not fit the value falls back to the default text.
  try {
    // Example: a bound 2.5 with format "%.2f" gives "2.50"; a field that is not a number is
    // formatted through its default text, so the format needs a string conversion such as "%s".
    if (IsNumber(*field)) return fmt::sprintf(valueFormat_, AsDouble(*field));
    return fmt::sprintf(valueFormat_, DefaultText(*field));
  } catch (const std::exception&) {
    return DefaultText(*field);
  }
}

std::string TInput::Render(std::string_view label) const {
  if (!visible_) return {};
  // Only text inputs take ClassInput, onchange, pattern, autocomplete and readonly; password and
  // number inputs ignore those settings.
  const bool text = as_ == "text";
  const bool number = as_ == "number";

  std::string value;
  if (number) {
    value = numberValue();
  } else {
    value = boundValue();
    // Value() fills a text input only when the bound text is empty or absent; password inputs
    // never show it.
    if (text && value.empty()) value = value_;
  }

  // The label is not told the input is disabled, so a required disabled input still shows the
  // asterisk; an empty label text renders nothing.
  const std::string renderedLabel =
      ui::Label(target_).Class(classLabel_).ClassLabel("text-gray-600").Required(required_).Render(label);

  // Class order: base look, size, text-only extras, then the disabled, error and read-only marks.
  std::vector<std::string_view> parts{kBase, size_};
  if (text) parts.push_back(classInput_);
  if (disabled_) parts.push_back(kDisabled);
  // Any Error call marks the input, even with an empty message; the message itself is not
  // rendered.
  if (error_) parts.push_back(kError);
  if (text && readonly_) parts.push_back(kReadonly);
  const std::string classes = Classes(std::span<const std::string_view>(parts));

  std::vector<Attr> attrs(1);
  Attr& a = attrs[0];
  a.ID = target_.ID;
  a.Name = name_;
  a.Type = as_;
  a.Value = value;
  a.OnClick = onclick_;
  a.Placeholder = placeholder_;
  a.Form = form_;
  a.Required = required_;
  a.Disabled = disabled_;
  if (text) {
    a.OnChange = onchange_;
    a.Pattern = pattern_;
    a.Autocomplete = autocomplete_;
    a.Readonly = readonly_;
  }
  // Min is written whenever any of the three is set, so Max(10) alone gives min="0" max="10",
  // while Min(-5) alone gives only min="-5". A bound of exactly 0 cannot be set on its own.
  if (number && (min_ != 0 || max_ != 0 || step_ != 0)) {
    a.Min = FormatFloat(min_);
    if (max_ != 0) a.Max = FormatFloat(max_);
    if (step_ != 0) a.Step = FormatFloat(step_);
  }
  return Div(class_)(renderedLabel, Input(classes, std::move(attrs)));
}

TInput IText(std::string_view name, std::optional<Ref> data) {
  return TInput("text", std::string(name), std::move(data));
}

TInput IPassword(std::string_view name, std::optional<Ref> data) {
  return TInput("password", std::string(name), std::move(data));
}

TInput INumber(std::string_view name, std::optional<Ref> data) {
  return TInput("number", std::string(name), std::move(data)).ValueFormat("%v");
}

}  // namespace varlo::ui
