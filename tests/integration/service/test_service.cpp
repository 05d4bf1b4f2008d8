// varlo-test-service: a service program for the stand-in service manager's
// tests. Started as a service, it moves from the folder the service manager
// started it in to the folder named by VARLO_TEST_SERVICE_FOLDER and takes
// its behaviour from the file "behaviour" there, one word per line:
//   exit-first <code> <n>  the first n starts end with <code> once running
//   hold-start             stay start pending until the file "release" exists
//   ignore-stop            after stop, stay stop pending until "release" exists
//   probe-child            start a copy of itself and record whether it
//                          counts as a service
//   write-output <n>       write n lines "output <i>" to standard output at
//                          start, then "output done"
// and records what happens in the file "events", one line each:
//   started <pid> <monotonic ns> | start-folder <folder> |
//   exiting <code> <monotonic ns> |
//   control <code> | source-ended | not-a-service | child <answer>
// Controls 129 to 135 make it report the state (code - 128); 129 (stopped)
// ends it. Control 200 ends it with the service-specific exit code 42.
//
// With the single argument --probe it prints "service" or "not-service".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/service_runtime.hpp"

namespace {

using namespace varlo::platform;

std::int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void event(const std::string& line) {
  std::ofstream out("events", std::ios::app);
  out << line << "\n";
}

int startsSoFar() {
  std::ifstream in("events");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.rfind("started ", 0) == 0;
  return n;
}

struct Behaviour {
  int exitCode = 0;
  int exitFirst = 0;
  bool holdStart = false;
  bool ignoreStop = false;
  bool probeChild = false;
  long outputLines = 0;
};

Behaviour readBehaviour() {
  Behaviour b;
  std::ifstream in("behaviour");
  std::string word;
  while (in >> word) {
    if (word == "exit-first") in >> b.exitCode >> b.exitFirst;
    if (word == "hold-start") b.holdStart = true;
    if (word == "ignore-stop") b.ignoreStop = true;
    if (word == "probe-child") b.probeChild = true;
    if (word == "write-output") in >> b.outputLines;
  }
  return b;
}

// Waits for the file "release", at most a minute.
void awaitRelease() {
  for (int i = 0; i < 3000 && !std::filesystem::exists("release"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

StatusReport status(ServiceState state) {
  StatusReport s;
  s.state = state;
  s.accepts = state == ServiceState::StartPending || state == ServiceState::StopPending
                  ? 0
                  : kAcceptStop | kAcceptShutdown;
  return s;
}

class TestHandler : public ServiceHandler {
 public:
  explicit TestHandler(Behaviour b, int start) : b_(b), start_(start) {}

  ServiceExit Execute(const std::vector<std::string>&, ChangeRequests& requests, StatusSink& sink) override {
    sink.Report(status(ServiceState::StartPending));
    if (b_.holdStart) awaitRelease();
    sink.Report(status(ServiceState::Running));
    if (start_ <= b_.exitFirst) {
      event("exiting " + std::to_string(b_.exitCode) + " " + std::to_string(monotonicNanos()));
      std::exit(b_.exitCode);
    }
    while (auto r = requests.Next()) {
      event("control " + std::to_string(r->command));
      if (r->command == kControlStop || r->command == kControlShutdown) {
        sink.Report(status(ServiceState::StopPending));
        if (b_.ignoreStop) awaitRelease();
        return {};
      }
      if (r->command == kControlInterrogate) {
        sink.Report(r->currentStatus);
        sink.Report(r->currentStatus);
      } else if (r->command > kFirstUserControl && r->command <= kFirstUserControl + 7) {
        const auto state = static_cast<ServiceState>(r->command - kFirstUserControl);
        if (state == ServiceState::Stopped) return {};
        sink.Report(status(state));
      } else if (r->command == 200) {
        return {true, 42};
      }
    }
    event("source-ended");
    return {};
  }

 private:
  Behaviour b_;
  int start_;
};

}  // namespace

int main(int argc, char** argv) {
  auto isService = IsServiceProcess();
  const bool service = isService && *isService;
  if (argc == 2 && std::string(argv[1]) == "--probe") {
    std::puts(service ? "service" : "not-service");
    return 0;
  }
  std::error_code ec;
  const auto startFolder = std::filesystem::current_path(ec);
  if (const char* folder = std::getenv("VARLO_TEST_SERVICE_FOLDER"); folder && *folder) {
    std::filesystem::current_path(folder, ec);
  }
  if (!service) {
    event("not-a-service");
    return 3;
  }
  event("start-folder " + startFolder.string());
  const Behaviour b = readBehaviour();
  const int start = startsSoFar() + 1;
  event("started " + std::to_string(::getpid()) + " " + std::to_string(monotonicNanos()));
  if (b.probeChild) {
    std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' --probe";
    FILE* child = ::popen(command.c_str(), "r");
    char buf[64] = {};
    if (child != nullptr) {
      if (std::fgets(buf, sizeof buf, child) == nullptr) buf[0] = '\0';
      ::pclose(child);
    }
    std::string answer(buf);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    event("child " + answer);
  }
  if (b.outputLines > 0) {
    for (long i = 1; i <= b.outputLines; ++i) std::printf("output %ld\n", i);
    std::printf("output done\n");
    std::fflush(stdout);
  }
  TestHandler handler(b, start);
  if (auto st = RunServiceDispatcher("test-service", handler); !st) {
    event("dispatcher-failed " + st.error().message);
    return 4;
  }
  return 0;
}
