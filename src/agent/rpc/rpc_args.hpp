#pragma once
// The default textual form of an RPC argument: a text unchanged, a number in
// its shortest form (exponent form from 1e+21 and below 1e-4, as a general
// format does), true/false, "<nil>" for null, "[a b]" for a list and
// "map[k:v]" for an object with its keys in order.
#include <string>

#include "codec/value.hpp"

namespace varlo::agent {

std::string ArgText(const codec::Value& value);

}  // namespace varlo::agent
