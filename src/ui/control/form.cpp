/*
 * Builds a detached form around one id: FormNew takes it from a fresh Target, Render emits the
 * empty hidden form element with it, and each control factory stamps it into the control's form
 * attribute. The controls may then render anywhere on the page, as long as they come from the same
 * FormInstance.
 */
#include "ui/control/form.hpp"

namespace varlo::ui {

FormInstance FormNew(Attr onSubmit) {
  FormInstance form;
  form.FormId = ui::Target().ID;  // "i" and 15 random characters
  form.OnSubmit = std::move(onSubmit);
  return form;
}

std::string FormInstance::Render() const {
  // The id record comes first, then the caller's submit record as given; the builder appends the
  // "hidden" class record last.
  std::vector<Attr> attrs(1);
  attrs[0].ID = FormId;
  attrs.push_back(OnSubmit);
  return ui::Form("hidden", std::move(attrs))();
}

std::string FormInstance::Hidden(std::string_view name, std::string_view value, std::vector<Attr> attrs) const {
  Attr& field = attrs.emplace_back();
  field.Type = "hidden";
  field.Name = name;
  field.Value = value;
  field.Form = FormId;
  return Input("hidden", std::move(attrs));
}

button FormInstance::Button() const { return ui::Button().Form(FormId); }

TInput FormInstance::Text(std::string_view name, std::optional<Ref> data) const {
  return IText(name, std::move(data)).Form(FormId);
}

TInput FormInstance::Password(std::string_view name, std::optional<Ref> data) const {
  return IPassword(name, std::move(data)).Form(FormId);
}

TInput FormInstance::Number(std::string_view name, std::optional<Ref> data) const {
  return INumber(name, std::move(data)).Form(FormId);
}

ARadio FormInstance::RadioButtons(std::string_view name, std::optional<Ref> data) const {
  return IRadioButtons(name, std::move(data)).Form(FormId);
}

}  // namespace varlo::ui
