#pragma once
// A systemd unit for a messaging node, written beside its configuration:
// run from the nats folder (its files are named relative to it), as the
// user that owns the central folder (the keys are readable by it alone),
// reloaded by SIGHUP, restarted when it fails.
#include <cstddef>
#include <filesystem>
#include <string>

namespace varlo::central {

std::string NodeServiceUnit(const std::filesystem::path& natsDir, std::size_t node, const std::string& user,
                            const std::string& natsServer);
std::string NodeServiceFile(std::size_t node);

// The name of the user that owns `path` (root when it cannot be told).
std::string OwnerName(const std::filesystem::path& path);
// nats-server as found on the PATH, or its usual place.
std::string NatsServerProgram();

}  // namespace varlo::central
