/*
 * Renders a field label. Class and ClassLabel extend the wrapper's and the label element's class
 * lists rather than replace them. Render wraps a label element whose for names the stored id in a
 * division ending in "relative", adding the asterisk when the label is required and not disabled.
 */
#include "ui/control/label.hpp"

#include <vector>

#include "ui/element/elements.hpp"

namespace varlo::ui {

ALabel::ALabel(std::string id) : id_(std::move(id)) {}

std::string ALabel::appendClasses(std::string_view present, std::initializer_list<std::string_view> texts) {
  // The present classes split at blanks, the new ones appended, all joined
  // again; splitting an empty text yields one empty part.
  std::vector<std::string_view> parts;
  // Example: present "" with {"x"} gives the parts "" and "x", joined as " x" with the leading
  // blank kept.
  std::size_t start = 0;
  while (true) {
    const std::size_t blank = present.find(' ', start);
    if (blank == std::string_view::npos) {
      parts.push_back(present.substr(start));
      break;
    }
    parts.push_back(present.substr(start, blank - start));
    start = blank + 1;
  }
  parts.insert(parts.end(), texts.begin(), texts.end());
  return Classes(std::span<const std::string_view>(parts));
}

ALabel& ALabel::Required(bool required) {
  required_ = required;
  return *this;
}

ALabel& ALabel::Disabled(bool disabled) {
  disabled_ = disabled;
  return *this;
}

std::string ALabel::Render(std::string_view text) const {
  if (text.empty()) return {};
  std::vector<Attr> attrs(2);
  attrs[0].For = id_;
  attrs[1].Class = classLabel_;
  std::string label = element("label", attrs, text);
  if (required_ && !disabled_) label += Span("ml-1 text-red-700")("*");
  return Div(Classes(class_, "relative"))(label);
}

ALabel Label(const Attr& target) { return ALabel(target.ID); }

}  // namespace varlo::ui
