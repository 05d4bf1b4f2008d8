#pragma once
// Checks on the subjects the agent builds before it publishes or subscribes:
// the messaging client validates subjects only on subscribe, and a blank or a
// line break inside a published subject silently changes what is sent.
#include <string_view>

namespace varlo::agent {

// True for a subject of non-empty dot-separated tokens without white space or
// control characters and without the wildcard tokens "*" and ">".
bool IsValidSubject(std::string_view subject);

}  // namespace varlo::agent
