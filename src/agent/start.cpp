/*
 * Chooses what the process does from its arguments. Outside service mode, the word lists that need
 * administrator rights (none, install, uninstall, start, stop) relaunch the process elevated when
 * it lacks them, then end it. With rights, no words mean service mode or a manual install; other
 * words go to a built-in handler, then to one added by AddCommand, else to the usage text.
 * Handlers end the process with 1 on failure and return on success, so Start returns.
 */
#include "agent/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "agent/service/service.hpp"
#include "config/elevation.hpp"
#include "config/log.hpp"
#include "platform/system_info.hpp"

namespace varlo::agent {

using config::Log;

namespace {

void print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void exitWith(int code) {
  std::fflush(stdout);
  std::exit(code);
}

// A function-local static, so commands added before Start are kept whatever order static objects
// are built in.
std::map<std::string, CommandHandler>& addedCommands() {
  static std::map<std::string, CommandHandler> commands;
  return commands;
}

// No words count too, since they install the service; status and added commands never elevate
// here.
bool needsAdmin(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  const auto& word = args.front();
  return word == "install" || word == "uninstall" || word == "start" || word == "stop";
}

void manualInstall() {
  const auto name = config::ServiceName();
  Log("Running manually, installing/updating service:", name);
  // A failed status query counts as no service to remove; failures to stop or uninstall are only
  // logged, so the install is still tried.
  if (auto status = ServiceStatus(name); status && *status != "not_installed") {
    Log("Service already exists, stopping and uninstalling:", name);
    if (auto st = StopService(name); !st) Log("Warning: failed to stop existing service:", st.error());
    if (auto st = UninstallService(name); !st) Log("Warning: failed to uninstall existing service:", st.error());
  }
  if (auto st = InstallService(name, kDisplayName, kDescription); !st) {
    Log("Failed to install service:", st.error());
    exitWith(1);
  }
  Log("Service installed successfully:", name);
  if (auto st = StartService(name); !st) {
    Log("Failed to start service:", st.error());
    exitWith(1);
  }
  Log("Service started successfully:", name);
  print("VARLO Agent service installed and started successfully.");
  // Ends the process itself, so Start never goes past a manual install.
  exitWith(0);
}

}  // namespace

void printUsage() {
  static const char* const lines[] = {
      "VARLO Agent - Accounting Software Connector",
      "",
      "Usage: agent [command]",
      "",
      "Commands:",
      "  install   - Install as Windows service",
      "  uninstall - Uninstall Windows service",
      "  start     - Start Windows service",
      "  stop      - Stop Windows service",
      "  status    - Get service status",
      "",
      "No command: installs/updates service and starts it",
      "           UI available at http://localhost:8642",
  };
  for (const char* line : lines) print(line);
}

// The same word added twice keeps the later handler; built-in words are matched first in Start, so
// adding one of them has no effect.
void AddCommand(std::string word, CommandHandler handler) { addedCommands()[std::move(word)] = std::move(handler); }

void handleInstall() {
  const auto name = config::ServiceName();
  if (auto st = InstallService(name, kDisplayName, kDescription); !st) {
    Log("Failed to install service:", st.error());
    exitWith(1);
  }
  Log("Service installed successfully:", name);
  print("To start the service, run: agent start");
}

void handleUninstall() {
  const auto name = config::ServiceName();
  // A failure to stop ends the process before the uninstall is tried.
  if (auto st = StopService(name); !st) {
    Log("Failed to stop service:", st.error());
    exitWith(1);
  }
  if (auto st = UninstallService(name); !st) {
    Log("Failed to uninstall service:", st.error());
    exitWith(1);
  }
  Log("Service uninstalled successfully:", name);
}

void handleStart() {
  const auto name = config::ServiceName();
  if (auto st = StartService(name); !st) {
    Log("Failed to start service:", st.error());
    exitWith(1);
  }
  Log("Service started successfully:", name);
}

void handleStop() {
  const auto name = config::ServiceName();
  if (auto st = StopService(name); !st) {
    Log("Failed to stop service:", st.error());
    exitWith(1);
  }
  Log("Service stopped successfully:", name);
}

void handleStatus() {
  const auto name = config::ServiceName();
  auto status = ServiceStatus(name);
  if (!status) {
    Log("Failed to get service status:", status.error());
    exitWith(1);
  }
  print("Service " + name + ": " + *status);
}

void RunAsService(const std::string& serviceName) {
  Log(std::string("Running as ") + platform::ServiceKind() + ":", serviceName);
  if (auto st = RunService(serviceName); !st) {
    Log("Service failed:", st.error());
    exitWith(1);
  }
}

void Start(const std::vector<std::string>& args) {
  // Service mode skips the elevation check entirely.
  const bool isService = IsWindowsService();
  if (!isService && needsAdmin(args) && !config::IsAdmin()) {
    print("Administrator privileges required, elevating...");
    if (auto st = config::Elevate(args); !st) {
      Log("Failed to elevate privileges:", st.error());
      exitWith(1);
    }
    exitWith(0);
  }

  if (args.empty()) {
    if (isService) {
      RunAsService(config::ServiceName());
      return;
    }
    manualInstall();
    return;
  }

  const auto& word = args.front();
  if (word == "stop") {
    handleStop();
  } else if (word == "start") {
    handleStart();
  } else if (word == "status") {
    handleStatus();
  } else if (word == "install") {
    handleInstall();
  } else if (word == "uninstall") {
    handleUninstall();
  } else if (const auto added = addedCommands().find(word); added != addedCommands().end()) {
    // The handler gets the words after its command, and its return value becomes the exit code.
    exitWith(added->second(std::vector<std::string>(args.begin() + 1, args.end())));
  } else {
    // An unknown word prints the usage and Start returns, as on success.
    print("Unknown command: " + word);
    printUsage();
  }
}

}  // namespace varlo::agent
