#pragma once
// The version text this build was made with (the build's VARLO_VERSION_STRING).
// It names the build towards the update server; the version the agent
// reports to the central server is the one recorded in storage.
#include <string_view>

namespace varlo::agent {

std::string_view BuildVersion();

}  // namespace varlo::agent
