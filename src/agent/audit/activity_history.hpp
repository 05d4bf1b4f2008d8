#pragma once
// The instances' activity as the trail holds it: at a start the last calls
// of each instance are read back into its activity, so that a restart keeps
// what the central server did.
#include <filesystem>

namespace varlo::agent::audit {

// Reads the newest day files (at most a month of them and 64 MB) and hands
// each instance's newest calls, up to what its activity keeps, to it.
void RestoreActivity(const std::filesystem::path& folder);

}  // namespace varlo::agent::audit
