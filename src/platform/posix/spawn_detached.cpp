/*
 * Starts a supervisor program that outlives its caller and returns the single line it answers
 * with. The parent prepares argv and three close-on-exec descriptors above 10, then forks. The
 * first child starts a new session and forks again and exits, and the grandchild wires up
 * /dev/null and the answer descriptor before exec. The parent reaps the first child at once and
 * then polls the pipe until a full line arrives, the pipe ends, or the timeout passes.
 */
#include "platform/posix/spawn_detached.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/stand_in_registry.hpp"

namespace varlo::platform::standin {

namespace {

// Descriptors above the standard three, so that moving them into place in the
// child never overwrites one of them.
int moveHigh(int fd) {
  // Duplicates to the lowest free descriptor at 10 or above and closes the original. On failure,
  // including an input of -1, it returns -1 with the original already closed.
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

}  // namespace

void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
  // close_range over [first, ~0U] closes everything in one call. Any failure falls back to the
  // loop below.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  rlimit limit{};
  int max = 1024;
  // The loop closes up to the soft descriptor limit, or up to 1024 when the limit is unlimited or
  // unknown.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) max = static_cast<int>(limit.rlim_cur);
  for (int fd = first; fd < max; ++fd) ::close(fd);
}

Result<std::string> SpawnDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout) {
  // Everything the child needs is prepared before fork.
  std::vector<std::string> argvText;
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return Fail(SystemErrorText(errno));
  const int readEnd = moveHigh(answer[0]);
  const int writeEnd = moveHigh(answer[1]);
  // A failed open gives -1, which moveHigh passes through, and the check below catches it.
  const int devNull = moveHigh(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (readEnd < 0 || writeEnd < 0 || devNull < 0) {
    for (int fd : {readEnd, writeEnd, devNull}) {
      if (fd >= 0) ::close(fd);
    }
    return Fail("cannot prepare descriptors");
  }

  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(readEnd);
    ::close(writeEnd);
    ::close(devNull);
    return Fail(SystemErrorText(err));
  }
  if (child == 0) {
    // First child: a new session, then a grandchild that init adopts.
    if (::setsid() < 0) ::_exit(1);
    const pid_t grandchild = ::fork();
    // The first child exits right away, 1 when the second fork failed, so the grandchild is left
    // without its original parent.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::dup2(writeEnd, kAnswerFd);  // dup2 leaves the copy open across exec
    // Only descriptors 0 to 3 survive into the program. Everything the caller had open, including
    // the pipe's other end, is closed.
    CloseDescriptorsFrom(kAnswerFd + 1);
    ::execv(argv[0], argv.data());
    // If exec fails, the grandchild itself writes an "error" line, so the parent receives it as an
    // ordinary answer.
    static const char failed[] = "error cannot run the service supervisor\n";
    [[maybe_unused]] auto n = ::write(kAnswerFd, failed, sizeof failed - 1);
    ::_exit(127);
  }

  ::close(writeEnd);
  ::close(devNull);
  int status = 0;
  // Only the short-lived first child is reaped, so no zombie remains. Its exit status is not used.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  // The answer is the first line; the program closes the pipe after it.
  std::string answerText;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (answerText.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(readEnd);
      return Fail(kRequestTimeout);
    }
    pollfd p{readEnd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that times out goes round again, and the deadline check at the loop's head then ends
    // the wait.
    if (ready <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(readEnd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of input before a line feed leaves the loop, and the check below then reports no answer.
    if (n <= 0) break;
    answerText.append(buf, static_cast<std::size_t>(n));
  }
  ::close(readEnd);
  const auto lf = answerText.find('\n');
  if (lf == std::string::npos) return Fail("the service supervisor ended without answering");
  return answerText.substr(0, lf);
}

}  // namespace varlo::platform::standin
