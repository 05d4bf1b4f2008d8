#pragma once
// The process's role: elevation relay, manual installer, service command or
// service mode, chosen once from the command line.
#include <functional>
#include <string>
#include <vector>

namespace varlo::agent {

inline constexpr const char* kDisplayName = "VARLO Agent";
inline constexpr const char* kDescription = "Agent for VARLO API - connects accounting software to central server.";

// `args` are the process arguments without the program path. Returns when the
// process should end with exit code 0; ends the process itself otherwise.
void Start(const std::vector<std::string>& args);

void printUsage();

// A command word added by the entry point (the audit trail's "audit"): its
// handler gets the words after it and returns the process's exit code. Such
// a command never elevates itself; it says what it needs. Added before Start.
using CommandHandler = std::function<int(const std::vector<std::string>& args)>;
void AddCommand(std::string word, CommandHandler handler);

void handleInstall();
void handleUninstall();
void handleStart();
void handleStop();
void handleStatus();

// Service mode: logs, then runs the service dispatcher under `serviceName`.
void RunAsService(const std::string& serviceName);

}  // namespace varlo::agent
