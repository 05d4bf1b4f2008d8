#pragma once
// The badge of an instance's row on the dashboard: what this computer's
// policy lets the central server do with the instance ("Full access", "Read
// only: enforced by SQL Server", "Read only: NOT enforced (reason)", "Status
// only"), a damaged policy file, and a read guard that a batch escaped.
#include <string>

namespace varlo::console {

std::string AccessBadge(const std::string& partyID);

}  // namespace varlo::console
