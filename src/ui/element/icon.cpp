// Icon: Material Icons elements, translating Font Awesome names.
#include <array>
#include <utility>

#include "base/ascii_text.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

namespace {

// Font Awesome names checked in order before the general hyphen-to-underscore rule; several map to
// themselves, and both sort-amount names reuse arrow icons.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kFontAwesome{{
    {"check", "check"},
    {"arrow-left", "arrow_back"},
    {"arrow-right", "arrow_forward"},
    {"arrow-up", "arrow_upward"},
    {"arrow-down", "arrow_downward"},
    {"plus", "add"},
    {"times", "close"},
    {"search", "search"},
    {"sort", "sort"},
    {"sort-amount-asc", "arrow_upward"},
    {"sort-amount-desc", "arrow_downward"},
    {"undo", "undo"},
    {"download", "download"},
    {"sliders", "tune"},
    {"inbox", "inbox"},
    {"image", "image"},
    {"home", "home"},
    {"user", "person"},
    {"chevron-left", "chevron_left"},
    {"chevron-right", "chevron_right"},
}};

// Joins words with one blank, adding none before the first.
void appendWord(std::string& list, std::string_view word) {
  if (!list.empty()) list += ' ';
  list += word;
}

// The Material Icons name of an icon text.
std::string materialName(std::string_view iconText) {
  std::string name(iconText);
  // Example: "fa fa-arrow-left" loses its prefix to become "arrow-left", which the table turns
  // into "arrow_back"; "fa-cloud-upload" misses the table and becomes "cloud_upload". Every "fa-fw
  // " is cut out wherever it occurs.
  if (name.starts_with("fa fa-")) name.erase(0, 6);
  if (name.starts_with("fa-")) name.erase(0, 3);
  for (std::size_t at; (at = name.find("fa-fw ")) != std::string::npos;) name.erase(at, 6);
  name = std::string(ascii::TrimSpace(name));
  for (const auto& [from, to] : kFontAwesome) {
    if (name == from) return std::string(to);
  }
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

}  // namespace

std::string Icon(std::string_view icon, std::vector<Attr> attrs) {
  std::string iconText;
  std::string classText;
  bool prefixSeen = false;
  std::size_t i = 0;
  // Splits on ASCII white space. Words starting with "fa" or "material-icons", and any words
  // before the first such word, name the icon; later words become classes. Example: "fa fa-user
  // text-red-500" gives the icon text "fa fa-user" and the class "text-red-500".
  while (i < icon.size()) {
    while (i < icon.size() && ascii::IsSpace(icon[i])) ++i;
    const std::size_t start = i;
    while (i < icon.size() && !ascii::IsSpace(icon[i])) ++i;
    if (start == i) break;
    const std::string_view word = icon.substr(start, i - start);
    if (word.starts_with("fa") || word.starts_with("material-icons")) {
      prefixSeen = true;
      appendWord(iconText, word);
    } else if (prefixSeen) {
      appendWord(classText, word);
    } else {
      appendWord(iconText, word);
    }
  }

  // The icon's classes go in front of the first record's class, or into a new record when none is
  // given; later records keep their own classes.
  std::string iconClasses = "material-icons w-8";
  if (!classText.empty()) iconClasses += " " + classText;
  if (attrs.empty()) {
    attrs.emplace_back().Class = iconClasses;
  } else if (!attrs.front().Class.empty()) {
    attrs.front().Class = iconClasses + " " + attrs.front().Class;
  } else {
    attrs.front().Class = iconClasses;
  }
  // Rendered with attributes, not buildAttrs, so attribute order and the form of flags follow that
  // renderer.
  return "<div " + attributes(attrs) + ">" + HtmlEscape(materialName(iconText)) + "</div>";
}

}  // namespace varlo::ui
