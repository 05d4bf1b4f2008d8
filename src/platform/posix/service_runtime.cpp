// The service side of the stand-in service manager. A service process gets
// a channel to its supervisor as an inherited socket, named by
// SERVICE_MANAGER_CHANNEL; the process counts as a service only when the
// socket's peer is its own parent process.
#include "platform/service_runtime.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/stand_in_protocol.hpp"
#include "platform/posix/stand_in_registry.hpp"

namespace varlo::platform {

using namespace standin;

namespace {

struct ChannelState {
  std::once_flag once;
  int fd = -1;
};

ChannelState& channelState() {
  static ChannelState state;
  return state;
}

// The inherited channel, when its peer is our parent; -1 otherwise.
int findChannel() {
  const char* text = std::getenv(kChannelEnv);
  if (text == nullptr) return -1;
  const std::string value(text);
  // Not handed on to processes this one starts.
  ::unsetenv(kChannelEnv);
  int fd = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (ec != std::errc() || end != value.data() + value.size() || fd < 0) return -1;

  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return -1;
  ucred cred{};
  len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  if (cred.pid != ::getppid() || (cred.uid != 0 && cred.uid != ::geteuid())) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

class ChannelSink : public StatusSink {
 public:
  explicit ChannelSink(int fd) : fd_(fd) {}
  void Report(const StatusReport& status) override {
    std::lock_guard lock(mu_);
    last_ = status;
    const std::string message = "status " + EncodeStatus(status);
    // A supervisor that went away shows up as the end of the requests.
    ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
  }
  StatusReport Last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  int fd_;
  std::mutex mu_;
  StatusReport last_;
};

// Passes the supervisor's controls to `requests` until the channel ends or
// `wake` becomes readable.
void readControls(int fd, int wake, ChangeRequests& requests, ChannelSink& sink) {
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto [word, rest] = SplitWord(std::string(buf, static_cast<std::size_t>(n)));
    auto control = word == "control" ? DecodeControl(rest) : std::nullopt;
    if (!control) continue;
    ChangeRequest request;
    request.command = control->command;
    request.eventType = control->eventType;
    request.eventData = static_cast<std::uintptr_t>(control->eventData);
    request.currentStatus = sink.Last();
    requests.Push(request);
  }
  requests.Close();
}

}  // namespace

Result<bool> IsServiceProcess() {
  auto& state = channelState();
  std::call_once(state.once, [&] { state.fd = findChannel(); });
  return state.fd >= 0;
}

Status RunServiceDispatcher(const std::string& name, ServiceHandler& handler) {
  auto isService = IsServiceProcess();
  auto& state = channelState();
  if (!isService || !*isService || state.fd < 0) return Fail(kNoController);
  const int fd = state.fd;

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Fail(std::strerror(errno));
  ChangeRequests requests;
  ChannelSink sink(fd);
  std::thread reader(readControls, fd, wake[0], std::ref(requests), std::ref(sink));

  const ServiceExit exit = handler.Execute({name}, requests, sink);
  StatusReport stopped;
  stopped.state = ServiceState::Stopped;
  stopped.win32ExitCode = exit.serviceSpecific ? kServiceSpecificError : exit.exitCode;
  stopped.serviceSpecificExitCode = exit.serviceSpecific ? exit.exitCode : 0;
  sink.Report(stopped);

  [[maybe_unused]] auto n = ::write(wake[1], "x", 1);
  reader.join();
  ::close(wake[0]);
  ::close(wake[1]);
  ::close(fd);
  state.fd = -1;
  return Ok();
}

}  // namespace varlo::platform
