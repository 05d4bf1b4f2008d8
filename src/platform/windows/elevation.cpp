/*
 * Runs helper programs as child processes and waits for them to finish. One use checks for
 * administrator rights by running net session with every standard stream on NUL. The other
 * launches a program with elevation through PowerShell, using the arguments from
 * PowerShellElevationArguments, with the console streams passed on to the child. Both go through
 * runAndWait, which builds a Windows command line, starts the child with handle inheritance on,
 * and waits without a time limit for its exit code.
 */
#include "platform/elevation.hpp"

#include <windows.h>

#include "platform/command_line.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

// An inheritable copy of one of this process's standard handles; the
// original when it cannot be copied.
HANDLE inheritable(DWORD which, KernelHandle& owner) {
  // A process with no console or a closed stream can have a null or invalid standard handle; that
  // handle is passed on as it is and no copy is made.
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return h;
  HANDLE copy = nullptr;
  // Passing TRUE makes the copy inheritable even when the original is not, so CreateProcessW with
  // inheritance on hands it to the child; owner closes the copy when the caller returns.
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return h;
  owner = KernelHandle(copy);
  return copy;
}

// Runs `arguments` (the program first, found through the search path) and
// answers its exit code. Its output is discarded or goes where ours goes.
Result<DWORD> runAndWait(const std::vector<std::string>& arguments, bool discardOutput) {
  // CreateProcessW may write into its command line buffer, so the line is held in a mutable
  // wstring and passed through data().
  std::wstring commandLine = Widen(JoinWindowsCommandLine(arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // These owners keep the duplicated or NUL handles open until the child has been waited for, and
  // close them on every return path.
  KernelHandle input, output, error, nul;
  DWORD flags = 0;
  if (discardOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    nul = KernelHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul) return Fail("NUL: " + LastErrorText());
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul.get();
    flags = CREATE_NO_WINDOW;
  } else {
    startup.hStdInput = inheritable(STD_INPUT_HANDLE, input);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE, output);
    startup.hStdError = inheritable(STD_ERROR_HANDLE, error);
  }
  PROCESS_INFORMATION info{};
  // With a null application name, CreateProcessW takes the program from the first token of the
  // command line and looks it up on the search path.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info)) {
    return Fail(LastErrorText());
  }
  KernelHandle process(info.hProcess);
  KernelHandle thread(info.hThread);
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return Fail("wait: " + LastErrorText());
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return Fail("exit code: " + LastErrorText());
  return code;
}

}  // namespace

bool IsAdministrator() {
  // "net session" succeeds only for an administrator.
  auto code = runAndWait({"net", "session"}, true);
  // A failure to start net counts the same as a non-zero exit: the answer is false.
  return code && *code == 0;
}

Status RunElevated(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> arguments = {"powershell"};
  for (auto& a : PowerShellElevationArguments(Narrow(program.wstring()), args)) arguments.push_back(std::move(a));
  auto code = runAndWait(arguments, false);
  if (!code) return std::unexpected(code.error());
  // Both a failure to start and a non-zero exit code become errors; only exit code 0 is success.
  if (*code != 0) return Fail("exit status " + std::to_string(*code));
  return Ok();
}

}  // namespace varlo::platform
