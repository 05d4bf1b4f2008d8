#pragma once
// URL pieces: percent-decoding and query strings.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::ui::detail {

using QueryValues = std::map<std::string, std::vector<std::string>>;

// Decodes %XX escapes (and "+" as a blank when `plusIsSpace`); nullopt on a
// malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// "a=1&b=2&a=3": nullopt when any pair is malformed (a bad escape or a ";").
std::optional<QueryValues> parseQuery(std::string_view query);

// The same, skipping malformed pairs instead of failing.
QueryValues parseQueryLenient(std::string_view query);

}  // namespace varlo::ui::detail
