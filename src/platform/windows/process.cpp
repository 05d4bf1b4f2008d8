/*
 * Process-level helpers: the running executable's path, the temporary folder, and running a child
 * program with one added environment variable, a time limit and captured output.
 * RunChildWithVariable sends the child's standard output and error into a single pipe and polls
 * that pipe and the process in turns. It keeps at most 64 KiB of output and terminates the child
 * when the time runs out.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

// The process heap serves every thread already.
void LimitAllocatorHeaps() {}

Result<std::filesystem::path> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size, so
    // n equal to the size means trying again with twice the room: 260, then 520, then 1040.
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail("GetModuleFileName: " + LastErrorText());
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::filesystem::path> TemporaryDirectory() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0) return Fail("GetTempPath: " + LastErrorText());
  // When the buffer is too small, GetTempPathW answers the length it needs; otherwise it answers
  // the length written. A second call is made with that room, and if the path grew again in
  // between, the call fails.
  if (n > buf.size()) {
    buf.resize(n);
    const DWORD m = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (m == 0 || m > buf.size()) return Fail("GetTempPath: " + LastErrorText());
    buf.resize(m);
  } else {
    buf.resize(n);
  }
  return std::filesystem::path(buf);
}

namespace {

// This process's environment block without `name`, followed by name=value.
std::vector<wchar_t> environmentWith(const std::wstring& name, const std::wstring& value) {
  std::vector<wchar_t> block;
  const std::wstring prefix = name + L"=";
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e != L'\0'; e += wcslen(e) + 1) {
      const std::wstring entry(e);
      // Names match case-insensitively, as Windows treats environment names, and every existing
      // entry for name is dropped.
      if (entry.size() >= prefix.size() && _wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0) continue;
      block.insert(block.end(), entry.begin(), entry.end());
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  const std::wstring added = prefix + value;
  block.insert(block.end(), added.begin(), added.end());
  block.push_back(L'\0');
  // The block ends with one extra null after the last entry's own null; even an empty environment
  // yields name=value followed by two nulls.
  block.push_back(L'\0');
  return block;
}

}  // namespace

Result<ChildOutcome> RunChildWithVariable(const std::filesystem::path& program, const std::string& name,
                                          const std::string& value, std::chrono::milliseconds timeout) {
  constexpr std::size_t kOutputLimit = 64 * 1024;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return Fail("CreatePipe: " + LastErrorText());
  KernelHandle readEnd(readRaw), writeEnd(writeRaw);
  // The read end is kept out of the child, so only the child's inherited write end keeps the pipe
  // open.
  if (!SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    return Fail("SetHandleInformation: " + LastErrorText());
  }
  // If NUL cannot be opened, the owner holds null and the child gets a null standard input.
  KernelHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = writeEnd.get();
  si.hStdError = writeEnd.get();
  PROCESS_INFORMATION pi{};
  // The path is quoted so that spaces in it do not split the program name; no other arguments are
  // passed.
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  auto environment = environmentWith(Widen(name), Widen(value));
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &si, &pi)) {
    return Fail("CreateProcess " + program.string() + ": " + LastErrorText());
  }
  KernelHandle process(pi.hProcess), thread(pi.hThread);
  writeEnd.reset();  // the child holds the only write end now: its end closes the pipe

  ChildOutcome outcome;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  bool exited = false;
  while (true) {
    DWORD available = 0;
    // Data is read only when PeekNamedPipe reports some, so ReadFile never blocks past the
    // deadline; once the child has exited, a peek that fails or finds nothing ends the drain.
    if (PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buf[4096];
      DWORD got = 0;
      if (ReadFile(readEnd.get(), buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) && got > 0) {
        // Output past 64 KiB is still read and then discarded, so the child never blocks on a full
        // pipe.
        if (outcome.output.size() < kOutputLimit) {
          outcome.output.append(buf, std::min<std::size_t>(got, kOutputLimit - outcome.output.size()));
        }
        continue;
      }
    }
    if (exited) break;  // drained after the end
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    // Each wait lasts at most 50 ms, so the pipe is polled between waits.
    const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50));
    if (WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0) exited = true;
  }
  // On timeout the child is terminated and waited on for up to 5 s; the collected output is
  // returned, but finished and exitCode are not set.
  if (!exited) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    return outcome;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  outcome.finished = true;
  outcome.exitCode = static_cast<int>(code);
  return outcome;
}

}  // namespace varlo::platform
