#pragma once
// A radio group drawn as a row of option buttons; the selected option's ID
// lives in a hidden input that the form posts.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/action/reflect.hpp"
#include "ui/element/attr.hpp"

namespace varlo::ui {

// One choice: the posted value (ID) and the caption shown (Value, HTML).
struct AOption {
  std::string ID;
  std::string Value;
};

class ARadio {
 public:
  ARadio(std::string name, std::optional<Ref> data);

  // Classes of the group's wrapper: the texts joined with one blank.
  template <class... Texts>
  ARadio& Class(const Texts&... texts) {
    class_ = joinTexts({std::string_view(texts)...});
    return *this;
  }
  ARadio& Required(bool required = true);
  ARadio& Options(std::vector<AOption> options);
  ARadio& Form(std::string id);       // the form the hidden input belongs to
  ARadio& Change(std::string js);     // onchange of the hidden input
  ARadio& Disabled(bool disabled = true);
  ARadio& Error(std::string message); // a validation error: marks the group
  ARadio& Visible(bool visible);
  ARadio& Size(std::string classes);  // default " p-3"
  ARadio& ClassLabel(std::string classes);
  ARadio& Target(Attr target);        // ID is the group id, Form the form id

  const Attr& TargetAttr() const { return target_; }

  // Label (when non-empty), hidden input and option buttons in the group's
  // division; an invisible group renders nothing.
  std::string Render(std::string_view label) const;

 private:
  static std::string joinTexts(std::initializer_list<std::string_view> texts);
  std::string selectionScript(const AOption& option) const;

  std::optional<Ref> data_;
  std::string name_;
  std::string class_;
  std::string classLabel_;
  std::string size_ = " p-3";
  std::string onchange_;
  std::string button_ = "border cursor-pointer flex items-center justify-center text-center";
  std::string buttonActive_ = "bg-gray-600 text-white border-black";
  std::string buttonInactive_ = "bg-white text-black hover:bg-gray-600 hover:text-white";
  Attr target_;
  std::vector<AOption> options_;
  std::optional<std::string> error_;
  bool visible_ = true;
  bool required_ = false;
  bool disabled_ = false;
};

// A radio group for the field path `name`, bound to `data` when given.
ARadio IRadioButtons(std::string_view name, std::optional<Ref> data = std::nullopt);

}  // namespace varlo::ui
