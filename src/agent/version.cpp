// Compiled with VARLO_BUILD_VERSION set by the build. Kept alone in its object
// file so that an executable can be linked with another version text by
// compiling this file into it with another definition.
#include "agent/version.hpp"

#ifndef VARLO_BUILD_VERSION
#error "VARLO_BUILD_VERSION must be defined by the build"
#endif

namespace varlo::agent {

std::string_view BuildVersion() { return VARLO_BUILD_VERSION; }

}  // namespace varlo::agent
