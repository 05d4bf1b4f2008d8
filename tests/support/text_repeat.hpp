#pragma once
// A text made of one piece repeated, for long values in the SQL tests.
#include <string>
#include <string_view>

namespace varlo::testing {

inline std::string Repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times > 0 ? times : 0));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace varlo::testing
