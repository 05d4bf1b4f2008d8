#pragma once
// A field label: a "label" element for the labelled element's id, with a red
// asterisk when required, wrapped in a relative division.
#include <initializer_list>
#include <string>
#include <string_view>

#include "ui/element/attr.hpp"

namespace varlo::ui {

class ALabel {
 public:
  explicit ALabel(std::string id);

  // Append classes of the wrapper (Class) or of the label element
  // (ClassLabel) to the present ones.
  template <class... Texts>
  ALabel& Class(const Texts&... texts) {
    class_ = appendClasses(class_, {std::string_view(texts)...});
    return *this;
  }
  template <class... Texts>
  ALabel& ClassLabel(const Texts&... texts) {
    classLabel_ = appendClasses(classLabel_, {std::string_view(texts)...});
    return *this;
  }
  ALabel& Required(bool required = true);
  ALabel& Disabled(bool disabled = true);  // a disabled label shows no asterisk

  // Empty text renders nothing; the text is inserted unescaped.
  std::string Render(std::string_view text) const;

 private:
  static std::string appendClasses(std::string_view present, std::initializer_list<std::string_view> texts);

  std::string id_;
  std::string class_ = "text-sm";
  std::string classLabel_;
  bool required_ = false;
  bool disabled_ = false;
};

// A label for the element whose id is the target's ID, class "text-sm".
ALabel Label(const Attr& target);

}  // namespace varlo::ui
