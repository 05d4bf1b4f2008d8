/*
 * Tells whether this process runs as root and runs a program through sudo, waiting for it and
 * turning its end into a status.
 */
#include "platform/elevation.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/command_line.hpp"

extern char** environ;

namespace varlo::platform {

bool IsAdministrator() { return ::geteuid() == 0; }

Status RunElevated(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argvText = {"sudo"};
  // argv[0] is sudo itself; SudoElevationArguments supplies everything after it.
  for (auto& a : SudoElevationArguments(program.string(), args)) argvText.push_back(std::move(a));
  std::vector<char*> argv;
  // argv points into argvText's strings, so argvText must stay alive and unchanged until the spawn
  // call returns.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, "sudo", nullptr, nullptr, argv.data(), environ);
  if (err != 0) return Fail(std::string("sudo: ") + std::strerror(err));
  int status = 0;
  // A wait interrupted by a signal is retried; any other error ends with a failure.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  if (WIFEXITED(status)) return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  // Only exit status 0 counts as success; a child ended by a signal reports that signal's number.
  return Fail("signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace varlo::platform
