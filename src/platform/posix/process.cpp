/*
 * Linux process helpers: allocator tuning, the executable's path, the temporary folder, and
 * running a child with one environment variable set. RunChildWithVariable builds argv and the
 * environment before forking, collects up to 64 KiB of the child's combined stdout and stderr
 * through a pipe until it closes or a deadline passes, then waits for the child until that same
 * deadline and kills it after.
 */
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

#include "platform/process.hpp"

namespace varlo::platform {

// Caps glibc malloc at two arenas, limiting the separate heaps that threads can create.
void LimitAllocatorHeaps() { ::mallopt(M_ARENA_MAX, 2); }

Result<std::filesystem::path> ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  // A result that fills the whole buffer may have been cut off, since readlink does not report
  // truncation.
  if (static_cast<std::size_t>(n) == buf.size()) return Fail("readlink /proc/self/exe: path too long");
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

Result<std::filesystem::path> TemporaryDirectory() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("temporary folder: " + ec.message());
  return dir;
}

Result<ChildOutcome> RunChildWithVariable(const std::filesystem::path& program, const std::string& name,
                                          const std::string& value, std::chrono::milliseconds timeout) {
  constexpr std::size_t kOutputLimit = 64 * 1024;
  // Everything the child needs is prepared before fork: after it, in a
  // process with threads, the child may only call async-signal-safe functions.
  const std::string path = program.string();
  std::vector<std::string> envText;
  const std::string prefix = name + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    // Any existing entry for the name is dropped so that the child sees exactly one, with the
    // given value.
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envText.emplace_back(*e);
  }
  envText.push_back(prefix + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};

  int out[2];
  // O_CLOEXEC keeps the pipe out of other programs this process starts; the child's dup2 copies
  // lack the flag and so survive execve.
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // errno is saved right after fork, before the close calls can change it.
  const int forkError = errno;
  ::close(out[1]);
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) {
    ::close(out[0]);
    return Fail(std::string("fork: ") + std::strerror(forkError));
  }

  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  bool timedOut = false;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Waits at most one second at a time so the deadline is checked again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;  // the child (and whatever it started) closed its output
      break;
    }
    // Output past 64 KiB is read and dropped, which keeps the pipe drained so the child does not
    // block on a full pipe.
    if (outcome.output.size() < kOutputLimit) {
      outcome.output.append(buf, std::min(static_cast<std::size_t>(n), kOutputLimit - outcome.output.size()));
    }
  }
  ::close(out[0]);

  // Wait for its end until the deadline (a child may close its output and
  // go on running); after that it is ended.
  int status = 0;
  while (true) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      outcome.finished = true;
      // A child ended by signal 9 gets exit code 137; one that exited with 3 gets 3.
      outcome.exitCode =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      return outcome;
    }
    if (waited < 0 && errno != EINTR) return outcome;
    if (timedOut || std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  // The killed child is reaped so it does not remain a zombie; outcome.finished stays false.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace varlo::platform
