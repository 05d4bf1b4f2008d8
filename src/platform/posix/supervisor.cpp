/*
 * Runs one service's supervisor: it takes the service's lock and control socket, forks and execs
 * the registered binary, then loops until the process is gone and no restart remains due. A single
 * poll loop watches the control socket, the channel on which the service sends status reports, a
 * pidfd for its exit and the pipe carrying its output, and also wakes for scheduled restarts,
 * forced kills and a once-per-tick registration check. Status changes are written to state.json
 * through saveState, so clients can read them without asking. takeOver must succeed before launch,
 * since launch compares the registration id that takeOver records.
 */
#include "platform/posix/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/recovery.hpp"
#include "platform/posix/spawn_detached.hpp"
#include "platform/posix/stand_in_protocol.hpp"

extern char** environ;

namespace varlo::platform::standin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long takeOver waits for the service's lock before failing with kAlreadyRunning.
constexpr auto kTakeOverPatience = std::chrono::seconds(2);
// Receive and send timeout for each control client; clients are served inline, so this bounds how
// long one can stall the loop.
constexpr auto kClientTimeout = std::chrono::seconds(2);
// Time between the SIGTERM sent when the registration vanishes and the SIGKILL that follows.
constexpr auto kKillGrace = std::chrono::seconds(5);
// Longest poll wait, and the interval between registration checks.
constexpr auto kTick = milliseconds(1000);
// The output file rolls over to output.log.1 at this size, as the agent's
// own log does: a service that runs for months fills no disk.
constexpr off_t kOutputLimit = 10 * 1024 * 1024;

// Writes to descriptor 2, which takeOver points at the output file, so notes appear among the
// service's output; a failed write is ignored.
void note(const std::string& text) {
  const std::string line = "varlo-service-manager[" + std::to_string(::getpid()) + "]: " + text + "\n";
  [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

// Moves the descriptor to 10 or higher with close-on-exec, leaving 0 to 4 free for the child's
// dup2 calls; a negative input passes through, and a failed duplicate gives -1 after the original
// is closed.
int moveHigh(int fd) {
  if (fd < 0) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The service's environment: ours, with the channel and the registry named.
std::vector<std::string> serviceEnvironment(const std::filesystem::path& root) {
  // Inherited copies of both variables are dropped so each appears exactly once, then the channel
  // is set to 3, matching the child's dup2, and the registry to this supervisor's root.
  std::vector<std::string> env;
  const std::string channelPrefix = std::string(kChannelEnv) + "=";
  const std::string registryPrefix = std::string(kRegistryEnv) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    if (entry.starts_with(channelPrefix) || entry.starts_with(registryPrefix)) continue;
    env.push_back(std::move(entry));
  }
  env.push_back(channelPrefix + "3");
  env.push_back(registryPrefix + root.string());
  return env;
}

}  // namespace

Supervisor::Supervisor(std::filesystem::path root, std::string name)
    : root_(std::move(root)), name_(std::move(name)), paths_(PathsOf(root_, name_)) {}

Supervisor::~Supervisor() {
  closeIfOpen(listenFd_);
  closeIfOpen(channelFd_);
  closeIfOpen(pidFd_);
  closeIfOpen(outputFd_);
}

// answerFd gets exactly one line, "ok" or "error ...", and is closed on every path, so whoever
// reads it learns when startup has settled.
int Supervisor::Run(int answerFd) {
  auto answer = [answerFd](const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(answerFd, text.data(), text.size());
    ::close(answerFd);
  };
  // After a failed takeOver nothing needs recording, so finish is skipped; after a failed launch,
  // finish writes the final state and frees the lock.
  if (auto st = takeOver(); !st) {
    answer("error " + st.error().message);
    return 1;
  }
  if (auto st = launch(); !st) {
    note("cannot start " + name_ + ": " + st.error().message);
    answer("error " + st.error().message);
    finish();
    return 1;
  }
  answer("ok");

  auto nextCheck = Clock::now() + kTick;
  // Runs while a process lives, or while a restart is scheduled and neither a delete request nor a
  // lost registration has cancelled it.
  while (pid_ != 0 || (restartAt_ && !endRequested_ && !abandoned_)) {
    auto wait = kTick;
    const auto now = Clock::now();
    // The wait is cut to the nearest pending restart or kill; a restart due in 300 ms gives a 300
    // ms wait instead of 1000, and an overdue one gives 0.
    if (restartAt_) wait = std::min(wait, std::chrono::duration_cast<milliseconds>(*restartAt_ - now));
    if (killAt_) wait = std::min(wait, std::chrono::duration_cast<milliseconds>(*killAt_ - now));
    if (wait.count() < 0) wait = milliseconds(0);

    // Closed descriptors are -1, which poll ignores, so the array keeps a fixed layout.
    pollfd fds[4] = {{listenFd_, POLLIN, 0}, {channelFd_, POLLIN, 0}, {pidFd_, POLLIN, 0}, {outputFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 4, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      note(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (ready > 0) {
      if (fds[3].revents != 0) readOutput(false);
      // Reports first, so that a process's last report is kept before its end.
      if (fds[1].revents != 0) readChannel();
      if (fds[2].revents != 0) onProcessEnd();
      if (fds[0].revents != 0) serveClient();
    }
    // When pidfd_open failed, pidFd_ is -1 and the end is found by a WNOHANG waitpid on each pass,
    // at most one tick late.
    if (pidFd_ < 0 && pid_ != 0) onProcessEnd();  // no process descriptor: look each time

    const auto after = Clock::now();
    // A due restart fires only after the old process is gone; a delete marker, lost registration
    // or delete request cancels it, but the pending flag is cleared either way.
    if (restartAt_ && after >= *restartAt_ && pid_ == 0) {
      restartAt_.reset();
      state_.restartPending = false;
      if (!deleteMarked() && !abandoned_ && !endRequested_) {
        if (auto st = launch(); !st) note("cannot restart " + name_ + ": " + st.error().message);
      }
      // Once abandoned, the supervisor writes nothing more into the folder.
      if (!abandoned_) saveState();
    }
    if (killAt_ && after >= *killAt_ && pid_ != 0) {
      ::kill(pid_, SIGKILL);
      killAt_.reset();
    }
    if (after >= nextCheck) {
      checkRegistration();
      nextCheck = after + kTick;
    }
  }
  finish();
  return 0;
}

Status Supervisor::takeOver() {
  // Diagnostics of the supervisor and the service's output share one file.
  const int out = ::open(paths_.output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
  // Descriptor 2 is redirected before taking the lock, so even a takeover failure note reaches the
  // output file; O_TRUNC empties the earlier run's output.
  if (out >= 0) {
    ::dup2(out, 2);
    ::close(out);
  }
  // The lock stays in lock_ for the supervisor's whole life and is released only in finish or the
  // destructor.
  auto lock = FileLock::Acquire(paths_.lock(), kTakeOverPatience);
  if (!lock) return Fail(kAlreadyRunning);
  lock_ = std::move(*lock);

  auto reg = ReadRegistration(paths_);
  if (!reg) return Fail(kNotInstalled);
  // The id pins this supervisor to one registration: launch and checkRegistration treat a
  // different id as the service gone, even if a new one exists under the same name.
  id_ = reg->id;
  if (deleteMarked()) return Fail(kMarkedForDelete);
  // Only the failure history carries over from an earlier run, so recovery counting continues; an
  // unreadable state file is ignored.
  if (auto state = ReadState(paths_)) {
    state_.failureCount = state->failureCount;
    state_.lastFailureUnix = state->lastFailureUnix;
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = paths_.socket().string();
  // sun_path needs room for the terminating zero, hence >= rather than >.
  if (path.size() >= sizeof addr.sun_path) return Fail("control socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  // Non-blocking, so accept4 in serveClient returns at once when a wakeup has no client waiting.
  listenFd_ = moveHigh(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
    return Fail("control socket: " + SystemErrorText(errno));
  }
  return Ok();
}

// Re-reads the registration on each launch, so a changed binary path takes effect at the next
// start or restart.
Status Supervisor::launch() {
  auto reg = ReadRegistration(paths_);
  if (!reg || reg->id != id_) return Fail(kNotInstalled);

  // Everything the child needs is prepared before fork.
  std::string binary = reg->config.binaryPath.string();
  // Services start in the root folder, as the Windows service manager starts
  // them in a system folder: a service finds its own files by itself.
  const std::string workingDir = "/";
  // The binary gets only its own path as argv[0].
  std::vector<char*> argv = {binary.data(), nullptr};
  auto envText = serviceEnvironment(root_);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int channel[2];
  // SOCK_SEQPACKET keeps message boundaries, so readChannel parses one report per recv; the
  // failure pipe is used by the child only when chdir or execve fails.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return Fail(SystemErrorText(errno));
  int failure[2];
  if (::pipe2(failure, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(channel[0]);
    ::close(channel[1]);
    return Fail(SystemErrorText(err));
  }
  const int ours = moveHigh(channel[0]);
  const int theirs = moveHigh(channel[1]);
  const int failRead = moveHigh(failure[0]);
  const int failWrite = moveHigh(failure[1]);
  // The output comes through a pipe, so that the file can roll over while
  // the service writes.
  int outputPipe[2] = {-1, -1};
  // Without an output pipe the child's output goes to /dev/null.
  if (::pipe2(outputPipe, O_CLOEXEC) != 0) outputPipe[0] = outputPipe[1] = -1;
  const int outputRead = moveHigh(outputPipe[0]);
  const int output = moveHigh(outputPipe[1]);
  const int devNull = moveHigh(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The service: /dev/null in, output to the service's file, the channel
    // as descriptor 3; a failure before exec is reported on descriptor 4.
    ::dup2(devNull, 0);
    ::dup2(output >= 0 ? output : devNull, 1);
    ::dup2(output >= 0 ? output : devNull, 2);
    ::dup2(theirs, 3);
    ::dup3(failWrite, 4, O_CLOEXEC);
    CloseDescriptorsFrom(5);
    // report holds the failed step (0 chdir, 1 execve) and its errno; descriptor 4 is
    // close-on-exec, so a successful exec closes it and the parent reads end of file.
    int report[2] = {0, 0};
    if (::chdir(workingDir.c_str()) != 0) {
      report[1] = errno;
    } else {
      ::execve(binary.c_str(), argv.data(), envp.data());
      report[0] = 1;
      report[1] = errno;
    }
    [[maybe_unused]] auto n = ::write(4, report, sizeof report);
    ::_exit(127);
  }
  // errno is saved before the closes below can overwrite it.
  const int forkError = errno;
  ::close(theirs);
  ::close(failWrite);
  if (output >= 0) ::close(output);
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) {
    ::close(ours);
    ::close(failRead);
    if (outputRead >= 0) ::close(outputRead);
    return Fail(SystemErrorText(forkError));
  }
  // What an earlier run left in its pipe goes first.
  if (outputFd_ >= 0) readOutput(true);
  outputFd_ = outputRead;
  if (outputFd_ >= 0) ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);

  int report[2] = {0, 0};
  ssize_t n;
  do {
    n = ::read(failRead, report, sizeof report);
  } while (n < 0 && errno == EINTR);
  ::close(failRead);
  // A full report means the child failed before exec: it is reaped at once and no process is
  // recorded; a zero-byte read means exec succeeded.
  if (n == static_cast<ssize_t>(sizeof report)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ours);
    const std::string cause = std::strerror(report[1]);
    return Fail(report[0] == 0 ? "working folder " + workingDir + ": " + cause : cause);
  }

  pid_ = pid;
  channelFd_ = ours;
  // If pidfd_open fails, pidFd_ is -1 and Run falls back to polling waitpid.
  pidFd_ = moveHigh(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  killAt_.reset();
  // Status restarts as StartPending with the new pid until the service reports for itself; the
  // failure history is kept.
  state_.status = StatusReport{};
  state_.status.state = ServiceState::StartPending;
  state_.status.processId = static_cast<std::uint32_t>(pid);
  state_.restartPending = false;
  note("started " + binary + " as process " + std::to_string(pid));
  saveState();
  return Ok();
}

// Serves one client per wakeup: one request line and one reply line, both under the client
// timeouts.
void Supervisor::serveClient() {
  const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only the supervisor's own user and root may control the service.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != 0 && cred.uid != ::geteuid())) {
    ::close(client);
    return;
  }
  // Without these timeouts a client that never sends would block the whole loop.
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kClientTimeout).count();
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (auto request = ReadLine(client, 256)) WriteAll(client, handleRequest(*request) + "\n");
  ::close(client);
}

std::string Supervisor::handleRequest(const std::string& request) {
  // Replies are one line: "ok" with the encoded status, "error" with a message, or "busy" or
  // "idle" for delete.
  auto [word, rest] = SplitWord(request);
  if (word == "start") {
    if (pid_ != 0) return std::string("error ") + kAlreadyRunning;
    if (deleteMarked()) return std::string("error ") + kMarkedForDelete;
    // A manual start cancels any scheduled recovery restart.
    restartAt_.reset();
    state_.restartPending = false;
    if (auto st = launch(); !st) {
      // Records the cancelled restart even though nothing started.
      saveState();
      return "error " + st.error().message;
    }
    return "ok " + EncodeStatus(current());
  }
  if (word == "control") {
    std::uint32_t code = 0;
    // The whole rest must be a decimal number; "128x" or an empty rest gives kInvalidParameter.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::string("error ") + kInvalidParameter;
    return handleControl(code);
  }
  if (word == "restart") return handleRestart();
  if (word == "delete") {
    // delete succeeds only with no process running; endRequested_ then blocks any restart, so the
    // loop ends.
    if (pid_ != 0) return "busy";
    endRequested_ = true;
    restartAt_.reset();
    state_.restartPending = false;
    return "idle";
  }
  return std::string("error ") + kInvalidParameter;
}

// Checks the code against the accepts mask from the service's last report, then forwards it on the
// channel without waiting; the reply carries the status as known now, not the control's effect.
std::string Supervisor::handleControl(std::uint32_t code) {
  if (pid_ == 0 || state_.status.state == ServiceState::Stopped) return std::string("error ") + kNotActive;
  const std::uint32_t accepts = state_.status.accepts;
  bool accepted = false;
  switch (code) {
    case kControlInterrogate:
      accepted = true;
      break;
    case kControlStop:
      accepted = (accepts & kAcceptStop) != 0;
      break;
    case kControlShutdown:
      accepted = (accepts & kAcceptShutdown) != 0;
      break;
    case kControlPause:
    case kControlContinue:
      accepted = (accepts & kAcceptPauseContinue) != 0;
      break;
    default:
      // Codes in the user range are always forwarded; any other unknown code is kInvalidParameter.
      if (code < kFirstUserControl || code > kLastUserControl) return std::string("error ") + kInvalidParameter;
      accepted = true;
  }
  if (!accepted || channelFd_ < 0) return std::string("error ") + kCannotAcceptControl;
  const std::string message = "control " + EncodeControl({code, 0, 0});
  // MSG_DONTWAIT makes a full channel fail the control rather than block the loop; MSG_NOSIGNAL
  // avoids SIGPIPE when the service has closed its end.
  if (::send(channelFd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    return std::string("error ") + kCannotAcceptControl;
  }
  return "ok " + EncodeStatus(current());
}

// Stops the service and starts it again once its process has ended; the
// service itself may have asked, since the supervisor outlives its process.
std::string Supervisor::handleRestart() {
  const std::string reply = handleControl(kControlStop);
  // The relaunch is armed only when the stop was forwarded; onProcessEnd consumes it.
  if (reply.starts_with("ok")) relaunchAfterStop_ = true;
  return reply;
}

void Supervisor::readChannel() {
  while (channelFd_ >= 0) {
    char buf[512];
    // Drains queued messages without blocking; each recv returns one whole message of at most 512
    // bytes, and any excess of a longer one is discarded.
    const ssize_t n = ::recv(channelFd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero bytes means the service closed its end; other errors close the channel too.
    if (n <= 0) {
      closeChannel();  // the service closed its end
      return;
    }
    auto [word, rest] = SplitWord(std::string(buf, static_cast<std::size_t>(n)));
    // Only "status" messages are understood; anything else is noted and skipped.
    auto report = word == "status" ? DecodeStatus(rest) : std::nullopt;
    if (!report) {
      note("ignored a malformed message from the service");
      continue;
    }
    record(*report);
  }
}

void Supervisor::record(const StatusReport& report) {
  StatusReport kept = report;
  // The pid comes from the supervisor, not the report, so a service cannot name another process.
  kept.processId = static_cast<std::uint32_t>(pid_);
  state_.status = kept;
  ++state_.reports;
  state_.recentReports.push_back(kept);
  // Keeps the last kRecentReports: the 17th report pushes out the oldest, leaving 16.
  if (state_.recentReports.size() > kRecentReports) state_.recentReports.erase(state_.recentReports.begin());
  saveState();
}

void Supervisor::onProcessEnd() {
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  // Called on pidfd readiness and by polling; 0 means still running, so an early call does
  // nothing. ECHILD is handled as an end with lastExit "unknown" and counted as a failure.
  if (done == 0 || (done < 0 && errno != ECHILD)) return;
  readChannel();  // whatever it reported before it ended
  closeChannel();
  closeIfOpen(pidFd_);
  const pid_t ended = pid_;
  pid_ = 0;
  killAt_.reset();

  bool failed = true;
  // Only exit status 0 is success; death by signal always counts as failure.
  if (done > 0 && WIFEXITED(status)) {
    failed = WEXITSTATUS(status) != 0;
    state_.lastExit = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (done > 0 && WIFSIGNALED(status)) {
    state_.lastExit = "signal " + std::to_string(WTERMSIG(status));
  } else {
    state_.lastExit = "unknown";
  }

  const StatusReport last = state_.status;
  state_.status = StatusReport{};
  // A service that reported Stopped keeps its reported exit codes; otherwise a failed end records
  // kProcessAborted, and a clean exit leaves the default status.
  if (last.state == ServiceState::Stopped) {
    state_.status.win32ExitCode = last.win32ExitCode;
    state_.status.serviceSpecificExitCode = last.serviceSpecificExitCode;
  } else if (failed) {
    state_.status.win32ExitCode = kProcessAborted;
  }

  std::string next = "no restart";
  if (relaunchAfterStop_) {
    // A requested restart is no failure and counts toward no recovery.
    relaunchAfterStop_ = false;
    if (!deleteMarked() && !abandoned_ && !endRequested_) {
      // Due now, so the next loop pass launches it.
      restartAt_ = Clock::now();
      state_.restartPending = true;
      next = "restart as requested";
    }
  } else if (failed && !deleteMarked() && !abandoned_ && !endRequested_) {
    // Recovery follows the registration's current failure actions; NextRecoveryStep returns the
    // updated failure history and, when a restart is due, its delay.
    auto reg = ReadRegistration(paths_);
    if (reg && reg->id == id_) {
      const auto step = NextRecoveryStep(reg->failureActions, {state_.failureCount, state_.lastFailureUnix}, unixNow());
      state_.failureCount = step.history.count;
      state_.lastFailureUnix = step.history.lastFailureUnix;
      // Without a delay the service stays stopped and the loop ends once nothing is pending.
      if (step.restartDelay) {
        restartAt_ = Clock::now() + *step.restartDelay;
        state_.restartPending = true;
        next = "restart in " + std::to_string(step.restartDelay->count()) + " ms (failure " +
               std::to_string(step.history.count) + ")";
      }
    }
  }
  note("process " + std::to_string(ended) + " ended: " + state_.lastExit + "; " + next);
  if (!abandoned_) saveState();
}

// Runs once per tick; a missing or unreadable config and a different id both count as removal.
void Supervisor::checkRegistration() {
  if (abandoned_) return;
  auto reg = ReadRegistration(paths_);
  if (reg && reg->id == id_) return;
  // Removed behind the manager's back (for example its folder deleted): stop
  // the process and end without touching the folder again.
  note("registration of " + name_ + " is gone; ending");
  abandoned_ = true;
  restartAt_.reset();
  if (pid_ != 0) {
    ::kill(pid_, SIGTERM);
    // Run sends SIGKILL after kKillGrace; abandoned_ blocks any restart.
    killAt_ = Clock::now() + kKillGrace;
  }
}

// Stamps the supervisor's pid into every write; a failed write is only noted.
void Supervisor::saveState() {
  state_.supervisorPid = static_cast<std::uint32_t>(::getpid());
  if (auto st = WriteState(paths_, state_); !st) note("cannot record the state: " + st.error().message);
}

void Supervisor::closeChannel() { closeIfOpen(channelFd_); }

// With toEnd false, copies what is available and returns on EAGAIN; with toEnd true, reads to end
// of file, giving up after 200 ms without data.
void Supervisor::readOutput(bool toEnd) {
  char buffer[65536];
  while (outputFd_ >= 0) {
    const ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
    if (n > 0) {
      appendOutput(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !toEnd) return;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Until the end: wait a little for the rest, but never hang on a
      // descendant that keeps the pipe open.
      pollfd fd{outputFd_, POLLIN, 0};
      if (::poll(&fd, 1, 200) > 0) continue;
    }
    closeIfOpen(outputFd_);  // the end, an error, or nothing more coming
  }
}

void Supervisor::appendOutput(const char* data, std::size_t size) {
  // Descriptor 2 is the output file (the supervisor's own notes go there too).
  struct stat st {};
  // Rolls over before a write that would pass kOutputLimit: at 100 bytes under the limit, a
  // 200-byte chunk renames the file to output.log.1, replacing the older one, and starts a fresh
  // file. A single chunk larger than the limit still goes into an empty file whole.
  if (::fstat(2, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      st.st_size + static_cast<off_t>(size) > kOutputLimit) {
    ::rename(paths_.output().c_str(), paths_.previousOutput().c_str());
    const int fresh = ::open(paths_.output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
    if (fresh >= 0) {
      ::dup2(fresh, 2);
      ::close(fresh);
    }
  }
  // Partial writes are continued; any other error drops the rest of the chunk.
  while (size > 0) {
    const ssize_t n = ::write(2, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Unless abandoned, removes the socket and writes a final state with supervisorPid 0 and no
// pending restart; the lock is released last, so a following supervisor finds that state already
// written.
void Supervisor::finish() {
  readOutput(true);
  closeIfOpen(listenFd_);
  if (!abandoned_) {
    ::unlink(paths_.socket().c_str());
    state_.restartPending = false;
    if (auto st = WriteState(paths_, [&] {
          auto s = state_;
          s.supervisorPid = 0;
          return s;
        }());
        !st) {
      note("cannot record the state: " + st.error().message);
    }
  }
  lock_.Release();
}

// An error from exists counts as not marked.
bool Supervisor::deleteMarked() const {
  std::error_code ec;
  return std::filesystem::exists(paths_.deleteMarker(), ec);
}

// Reports the live pid instead of the stored one, 0 once the process has ended.
StatusReport Supervisor::current() const {
  StatusReport s = state_.status;
  s.processId = static_cast<std::uint32_t>(pid_);
  return s;
}

}  // namespace varlo::platform::standin
