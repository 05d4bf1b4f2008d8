#pragma once
// One attribute record of the element builders. Every text field is left out
// of the output when empty, every number when zero and every flag when false.
// Fields are declared in the order designated initialisers must follow (each
// has a default, so g++ does not warn about the fields a caller leaves out):
//   Attr{.ID = "x", .Class = "y"}
#include <cstdint>
#include <string>

namespace varlo::ui {

struct Attr {
  std::string OnClick{};
  std::string Step{};
  std::string ID{};
  std::string Href{};
  std::string Title{};
  std::string Alt{};
  std::string Type{};
  std::string Class{};
  std::string Style{};
  std::string Name{};
  std::string Value{};
  std::string Checked{};   // bare "checked" whenever non-empty
  std::string OnSubmit{};
  std::string For{};
  std::string Src{};
  std::string Selected{};  // bare "selected" whenever non-empty
  std::string Pattern{};
  std::string Placeholder{};
  std::string Autocomplete{};
  std::string OnChange{};
  std::string Max{};
  std::string Min{};
  std::string Target{};
  std::string Form{};
  std::string Action{};
  std::string Method{};
  std::uint8_t Rows = 0;
  std::uint8_t Cols = 0;
  std::uint8_t Width = 0;
  std::uint8_t Height = 0;
  bool Disabled = false;
  bool Required = false;
  bool Readonly = false;
  std::string DataAccordion{};
  std::string DataAccordionItem{};
  std::string DataAccordionContent{};
  std::string DataTabs{};
  std::string DataTabsIndex{};
  std::string DataTabsPanel{};
};

}  // namespace varlo::ui
