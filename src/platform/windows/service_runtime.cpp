// The service side through the Win32 API: the parent-process test and the
// service dispatcher, whose control handler queues every request for the
// service handler and whose status sink calls SetServiceStatus.
#include "platform/service_runtime.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <mutex>

#include "platform/windows/handles.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

// One service per process: the dispatcher's state lives for the process, so
// that a control arriving late never finds it gone.
struct Dispatch {
  // Kept here because the dispatch table and RegisterServiceCtrlHandlerExW take a pointer to it
  // that must stay valid while the dispatcher runs.
  std::wstring name;
  // Set once by RunServiceDispatcher and never reset; non-null refuses a second start in the same
  // process.
  ServiceHandler* handler = nullptr;
  // Set in serviceMain; ScmSink reports through it.
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  ChangeRequests requests;
  // Guards `last`, written by ScmSink and read by controlHandler on the dispatcher's thread.
  std::mutex mu;
  // The latest reported status, copied into each queued request.
  StatusReport last;
  // Registration failure text, set in serviceMain and read after StartServiceCtrlDispatcherW
  // returns.
  std::string error;
};

Dispatch& dispatch() {
  static Dispatch d;
  return d;
}

class ScmSink : public StatusSink {
 public:
  void Report(const StatusReport& report) override {
    auto& d = dispatch();
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = static_cast<DWORD>(report.state);
    status.dwControlsAccepted = report.accepts;
    status.dwWin32ExitCode = report.win32ExitCode;
    status.dwServiceSpecificExitCode = report.serviceSpecificExitCode;
    status.dwCheckPoint = report.checkPoint;
    status.dwWaitHint = report.waitHint;
    {
      std::lock_guard lock(d.mu);
      // Recorded before the system is told, so a control arriving after this report already sees
      // it.
      d.last = report;
    }
    SetServiceStatus(d.statusHandle, &status);
  }
};

// Every control is queued and acknowledged with NO_ERROR at once, on the dispatcher's thread; the
// handler decides later what each means.
DWORD WINAPI controlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
  auto& d = dispatch();
  ChangeRequest request;
  request.command = control;
  request.eventType = eventType;
  request.eventData = reinterpret_cast<std::uintptr_t>(eventData);
  request.context = reinterpret_cast<std::uintptr_t>(context);
  {
    std::lock_guard lock(d.mu);
    request.currentStatus = d.last;
  }
  d.requests.Push(request);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  auto& d = dispatch();
  // On failure the error is stored and serviceMain returns without running the handler.
  d.statusHandle = RegisterServiceCtrlHandlerExW(d.name.c_str(), controlHandler, nullptr);
  if (d.statusHandle == nullptr) {
    d.error = LastErrorText();
    return;
  }
  std::vector<std::string> args;
  for (DWORD i = 0; i < argc; ++i) args.push_back(Narrow(argv[i]));
  ScmSink sink;
  const ServiceExit exit = d.handler->Execute(args, d.requests, sink);
  // The queue is closed once the handler has returned, before the stopped status is sent.
  d.requests.Close();
  StatusReport stopped;
  stopped.state = ServiceState::Stopped;
  // A service-specific exit goes in serviceSpecificExitCode under ERROR_SERVICE_SPECIFIC_ERROR:
  // exitCode 5 gives that pair with 5, while a non-specific 5 gives win32ExitCode 5 and 0.
  stopped.win32ExitCode = exit.serviceSpecific ? ERROR_SERVICE_SPECIFIC_ERROR : exit.exitCode;
  stopped.serviceSpecificExitCode = exit.serviceSpecific ? exit.exitCode : 0;
  sink.Report(stopped);
}

// The parent of process `self` and its image name, from a process snapshot.
Result<std::pair<DWORD, std::wstring>> parentOf(DWORD self) {
  KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return Fail("process snapshot: " + LastErrorText());
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  bool found = false;
  // The first pass finds this process's parent id; the second, over the same snapshot, that id's
  // image name.
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
      break;
    }
  }
  if (!found) return Fail("this process is not in the process snapshot");
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == parent) return std::make_pair(parent, std::wstring(entry.szExeFile));
  }
  // No entry has the parent id: the parent exited before the snapshot was taken.
  return Fail("the parent process has ended");
}

}  // namespace

Result<bool> IsServiceProcess() {
  auto parent = parentOf(GetCurrentProcessId());
  if (!parent) return std::unexpected(parent.error());
  DWORD session = 0;
  if (!ProcessIdToSessionId(parent->first, &session)) return Fail("parent session: " + LastErrorText());
  // Case-insensitive and on the image name only, so any process named services.exe in session 0
  // passes.
  const bool isServices = CompareStringOrdinal(parent->second.c_str(), -1, L"services.exe", -1, TRUE) == CSTR_EQUAL;
  return session == 0 && isServices;
}

Status RunServiceDispatcher(const std::string& name, ServiceHandler& handler) {
  auto& d = dispatch();
  if (d.handler != nullptr) return Fail("the service dispatcher runs already");
  d.name = Widen(name);
  d.handler = &handler;
  SERVICE_TABLE_ENTRYW table[] = {{d.name.data(), serviceMain}, {nullptr, nullptr}};
  // Blocks until the service stops; fails at once when the process was not started by the service
  // control manager.
  if (!StartServiceCtrlDispatcherW(table)) return Fail(LastErrorText());
  // The registration error serviceMain may have stored.
  if (!d.error.empty()) return Fail(d.error);
  return Ok();
}

}  // namespace varlo::platform
