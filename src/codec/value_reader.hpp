#pragma once
// Reading JSON text into a generic value: every number becomes a double
// (integers above 2^53 lose precision), objects keep the last of duplicate
// keys, and text that is not valid UTF-8 has each invalid byte replaced by
// U+FFFD. The input must be exactly one JSON value with optional white space
// around it; a byte-order mark is not accepted, and nesting is limited to
// kMaxJsonDepth levels of arrays and objects: the tree is walked and freed
// recursively, and the limit keeps that well inside the stack of any task
// (RPC arguments are a few levels deep).
#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::codec {

inline constexpr std::size_t kMaxJsonDepth = 1000;

[[nodiscard]] Result<Value> ReadValue(std::string_view json);

}  // namespace varlo::codec
