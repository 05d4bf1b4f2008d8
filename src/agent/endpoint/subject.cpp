/*
 * Walks the subject token by token between dots and fails on an empty or wildcard token, or on a
 * blank, control or DEL byte.
 */
#include "agent/endpoint/subject.hpp"

namespace varlo::agent {

bool IsValidSubject(std::string_view subject) {
  if (subject.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = subject.find('.', start);
    // With no further dot, npos as the length takes the rest, so a trailing dot or "a..b" yields
    // an empty token.
    const std::string_view token = subject.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (token.empty() || token == "*" || token == ">") return false;
    for (unsigned char c : token) {
      if (c <= 0x20 || c == 0x7f) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace varlo::agent
