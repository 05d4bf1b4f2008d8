// On Windows the hand-offs run in a detached PowerShell process, outside the
// service's process and its job, so they outlive the stop they ask for.
#include "platform/service_handoff.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

// The name goes into a single-quoted PowerShell literal inside a
// double-quoted command-line argument; names that could leave either are
// refused rather than escaped.
bool safeName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '"' || c == '\'' || c == '`' || c == '\\' || c == '%') return false;
  }
  return true;
}

Result<std::wstring> powershellPath() {
  std::wstring dir(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n == 0 || n >= dir.size()) return Fail("system folder: " + LastErrorText());
  dir.resize(n);
  return dir + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

Status runDetached(const std::string& script) {
  auto exe = powershellPath();
  if (!exe) return std::unexpected(exe.error());
  std::wstring commandLine = L"\"" + *exe + L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \"" +
                             Widen(script) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD base = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(exe->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                           base | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &si, &pi);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
    // The job the service runs in forbids breaking away; a plain detached
    // process still outlives the service's process.
    ok = CreateProcessW(exe->c_str(), commandLine.data(), nullptr, nullptr, FALSE, base, nullptr, nullptr, &si, &pi);
  }
  if (!ok) return Fail("failed to start the service helper: " + LastErrorText());
  KernelHandle process(pi.hProcess);
  KernelHandle thread(pi.hThread);
  return Ok();
}

std::string pause(std::chrono::milliseconds delay) {
  return "Start-Sleep -Milliseconds " + std::to_string(delay.count()) + "; ";
}

}  // namespace

Status HandOffServiceRestart(const std::string& name, std::chrono::milliseconds delay) {
  if (!safeName(name)) return Fail("The name is invalid");
  return runDetached(pause(delay) + "Restart-Service -Name '" + name + "' -Force");
}

Status HandOffServiceRemoval(const std::string& name, std::chrono::milliseconds delay) {
  if (!safeName(name)) return Fail("The name is invalid");
  return runDetached(pause(delay) + "Stop-Service -Name '" + name + "' -Force; & sc.exe delete '" + name + "'");
}

}  // namespace varlo::platform
