#pragma once
// Facts about the machine for support reports: its name and its operating
// system.
#include <string>

namespace varlo::platform {

// The machine's host name; empty when it cannot be read.
std::string HostName();

// The operating system's name, version and build in one line (for example
// "Windows 10.0.19045 (Windows 10 Pro 22H2), x64" or "Linux 6.1.0-18-amd64
// #1 SMP ..., x86_64"); empty when it cannot be read.
std::string OperatingSystem();

// The account this process runs as ("DOMAIN\\user" on Windows, the user
// name elsewhere); empty when it cannot be read.
std::string CurrentAccountName();

// What this system calls a service of its service manager, as the agent's
// log and notifications name it: "Windows service" on Windows, "service"
// elsewhere.
const char* ServiceKind();

}  // namespace varlo::platform
