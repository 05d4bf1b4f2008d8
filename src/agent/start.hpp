#pragma once
// The process's role: elevation relay, manual installer, service command or
// service mode, chosen once from the command line.
#include <string>
#include <vector>

namespace varlo::agent {

inline constexpr const char* kDisplayName = "VARLO Agent";
inline constexpr const char* kDescription = "Agent for VARLO API - connects accounting software to central server.";

// `args` are the process arguments without the program path. Returns when the
// process should end with exit code 0; ends the process itself otherwise.
void Start(const std::vector<std::string>& args);

void printUsage();

void handleInstall();
void handleUninstall();
void handleStart();
void handleStop();
void handleStatus();

// Service mode: logs, then runs the service dispatcher under `serviceName`.
void RunAsService(const std::string& serviceName);

}  // namespace varlo::agent
