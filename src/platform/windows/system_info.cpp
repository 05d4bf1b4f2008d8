/*
 * Reads facts about the host for display: its DNS host name, an operating-system line built from
 * the kernel's version, two registry texts and the native processor, and the account the process
 * runs as. HostName, OperatingSystem and CurrentAccountName return an empty string when the first
 * system call they rest on fails, rather than an error; a registry text that cannot be read is
 * only left out.
 */
#include "platform/system_info.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/handles.hpp"

namespace varlo::platform {

namespace {

// The version the kernel reports: GetVersionEx answers what the program's
// manifest claims to support, RtlGetVersion the real one.
bool kernelVersion(RTL_OSVERSIONINFOW& info) {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  // ntdll is loaded in every process, so GetModuleHandleW finds it without loading anything.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (fn == nullptr) return false;
  info = {};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion returns an NTSTATUS, 0 on success.
  return fn(&info) == 0;
}

// A text value under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
std::string currentVersionText(const wchar_t* name) {
  wchar_t buffer[256] = {};
  // 510 of the 512 bytes, keeping one character for a terminator; a longer value fails and reads
  // as empty.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name, RRF_RT_REG_SZ,
                   nullptr, buffer, &size) != ERROR_SUCCESS) {
    return {};
  }
  return Narrow(buffer);
}

}  // namespace

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(sizeof name / sizeof name[0]);
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success size counts the characters without the terminator.
  return Narrow(std::wstring_view(name, size));
}

std::string OperatingSystem() {
  RTL_OSVERSIONINFOW info{};
  if (!kernelVersion(info)) return {};
  // Version 10.0 build 1234 with ProductName P and DisplayVersion R gives "Windows 10.0.1234 (P
  // R), x64" on a 64-bit x86 system; without DisplayVersion it is "(P)", and without both there
  // are no parentheses.
  std::string out = "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                    "." + std::to_string(info.dwBuildNumber);
  std::string product = currentVersionText(L"ProductName");
  if (const std::string release = currentVersionText(L"DisplayVersion"); !release.empty()) {
    product += (product.empty() ? "" : " ") + release;
  }
  if (!product.empty()) out += " (" + product + ")";
  SYSTEM_INFO system{};
  // The native architecture, so a 32-bit program on a 64-bit system still reports x64 or arm64.
  GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: out += ", x64"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: out += ", arm64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: out += ", x86"; break;
    default: break;
  }
  return out;
}

std::string CurrentAccountName() {
  // The token's user as "DOMAIN\\name".
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string out;
  DWORD size = 0;
  // Sizing call: it fails and sets size to the bytes TOKEN_USER needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, user->User.Sid, name, &nameLength, domain, &domainLength, &use)) {
      // On success both lengths count characters without the terminator.
      out = Narrow(std::wstring_view(domain, domainLength)) + "\\" + Narrow(std::wstring_view(name, nameLength));
    }
  }
  CloseHandle(token);
  return out;
}

const char* ServiceKind() { return "Windows service"; }

}  // namespace varlo::platform
