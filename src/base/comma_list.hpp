#pragma once
// Lists written as text with commas between their items ("a, b,c").
#include <string>
#include <string_view>
#include <vector>

namespace varlo {

// The items of `list`, each without the blanks and tabs around it. Empty
// items are kept ("a,,b" has three, "" has one), so that each caller decides
// whether they are an error or nothing.
inline std::vector<std::string> SplitCommaList(std::string_view list) {
  std::vector<std::string> items;
  for (;;) {
    const auto comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const auto first = item.find_first_not_of(" \t");
    items.emplace_back(first == std::string_view::npos
                           ? std::string_view()
                           : item.substr(first, item.find_last_not_of(" \t") - first + 1));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace varlo
