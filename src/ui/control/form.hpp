#pragma once
// A detached form: an empty hidden form element, and controls that stand
// anywhere on the page and name it through their form attribute.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ui/action/reflect.hpp"
#include "ui/control/button.hpp"
#include "ui/control/input.hpp"
#include "ui/control/radio.hpp"
#include "ui/element/attr.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

struct FormInstance {
  std::string FormId;  // "i" + 15 random characters
  Attr OnSubmit;       // its OnSubmit holds the form's submit call

  // The form element: hidden, empty, id FormId, with the submit call.
  std::string Render() const;

  // A hidden input of this form: the caller's records, then type, name,
  // value (default text form) and form, then the class "hidden".
  std::string Hidden(std::string_view name, std::string_view value, std::vector<Attr> attrs = {}) const;
  std::string Hidden(std::string_view name, double value, std::vector<Attr> attrs = {}) const {
    return Hidden(name, std::string_view(FormatFloat(value)), std::move(attrs));
  }
  template <std::integral T>
  std::string Hidden(std::string_view name, T value, std::vector<Attr> attrs = {}) const {
    if constexpr (std::is_same_v<T, bool>) {
      return Hidden(name, std::string_view(value ? "true" : "false"), std::move(attrs));
    } else {
      return Hidden(name, std::string_view(std::to_string(value)), std::move(attrs));
    }
  }

  // A button belonging to this form (make it a submit button with Submit()).
  button Button() const;
  // Inputs and radio groups belonging to this form.
  TInput Text(std::string_view name, std::optional<Ref> data = std::nullopt) const;
  TInput Password(std::string_view name, std::optional<Ref> data = std::nullopt) const;
  TInput Number(std::string_view name, std::optional<Ref> data = std::nullopt) const;
  ARadio RadioButtons(std::string_view name, std::optional<Ref> data = std::nullopt) const;
};

// A form with a fresh id posting through `onSubmit` (an Attr made by a
// context's Submit(...) member such as Render(target)).
FormInstance FormNew(Attr onSubmit);

}  // namespace varlo::ui
