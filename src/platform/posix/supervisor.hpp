#pragma once
// The supervisor of one started service: it starts the service's program,
// passes controls to it and keeps the statuses it reports, and applies the
// recovery actions when the program fails. It ends once the service has
// stopped and no restart is due.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/posix/stand_in_registry.hpp"

namespace varlo::platform::standin {

class Supervisor {
 public:
  Supervisor(std::filesystem::path root, std::string name);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Takes over the service, starts it, answers on `answerFd` ("ok" or
  // "error <message>") and runs until the service is done. Returns the
  // process exit code.
  int Run(int answerFd);

 private:
  [[nodiscard]] Status takeOver();
  [[nodiscard]] Status launch();
  void serveClient();
  std::string handleRequest(const std::string& request);
  std::string handleControl(std::uint32_t code);
  std::string handleRestart();
  void readChannel();
  void onProcessEnd();
  void checkRegistration();
  void record(const StatusReport& report);
  void saveState();
  void closeChannel();
  // Moves what the service wrote to its output into the output file; until
  // the pipe ends when `toEnd`.
  void readOutput(bool toEnd);
  void appendOutput(const char* data, std::size_t size);
  void finish();
  bool deleteMarked() const;
  StatusReport current() const;

  std::filesystem::path root_;
  std::string name_;
  ServicePaths paths_;
  std::string id_;
  FileLock lock_;
  int listenFd_ = -1;
  int channelFd_ = -1;
  int pidFd_ = -1;
  int outputFd_ = -1;  // the read end of the service's standard output and error
  pid_t pid_ = 0;
  SupervisorState state_;
  std::optional<std::chrono::steady_clock::time_point> restartAt_;
  bool endRequested_ = false;  // deleted while idle: end now
  bool abandoned_ = false;     // the registration is gone: stop the process, leave no trace
  bool relaunchAfterStop_ = false;  // a restart was requested: start again once the process ends
  std::optional<std::chrono::steady_clock::time_point> killAt_;
};

}  // namespace varlo::platform::standin
