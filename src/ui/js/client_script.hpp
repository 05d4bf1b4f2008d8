#pragma once
// The browser runtime every page carries: thirteen scripts, compiled into the
// executable from the .js files beside this header.
#include <string_view>

namespace varlo::ui {

// The scripts joined with single blanks, in the order they must run:
// __stringify, __loader, __offline, __error, __notify, __e, __engine, __post,
// __submit, __load, __router, __theme, __ws. Not yet trimmed: the page's
// Script builder does that. Every statement ends with a semicolon and every
// comment is a whole line or a block, so the text stays valid on one line.
std::string_view ClientScript();

}  // namespace varlo::ui
