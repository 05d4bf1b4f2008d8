#pragma once
// Another local user on this machine, for tests of what such a user can do
// to the server: a throwaway account, shell commands run as that account,
// and a way to capture what the server logs to standard error.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace varlo::ui::test {

// Runs a shell command; its output, or nullopt when it failed.
inline std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Why tests of another local user cannot run here; empty when they can.
inline std::string whyNoOtherUser() {
  if (geteuid() != 0) return "needs root to create a throwaway ordinary user";
  if (!run("command -v useradd && command -v setpriv").has_value()) return "useradd or setpriv missing";
  return {};
}

// A throwaway system user and group, removed again at the end.
class ThrowawayUser {
 public:
  ThrowawayUser() : user_("vui" + std::to_string(getpid())), group_("vuiadm" + std::to_string(getpid())) {
    ok_ = run("groupadd " + group_).has_value() && run("useradd -M -U -r -s /usr/sbin/nologin " + user_).has_value();
    if (passwd* entry = ok_ ? getpwnam(user_.c_str()) : nullptr) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    }
  }
  ~ThrowawayUser() {
    (void)run("userdel " + user_);
    (void)run("groupdel " + user_);
    (void)run("groupdel " + group_);
  }
  bool ok() const { return ok_; }
  const std::string& user() const { return user_; }
  const std::string& group() const { return group_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  bool JoinGroup() { return run("usermod -a -G " + group_ + " " + user_).has_value(); }

 private:
  std::string user_, group_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool ok_ = false;
};

// Runs a bash script as `user` (the current user when empty), bounded to
// ten seconds; its standard output.
inline std::string bashAs(const std::string& user, const std::string& script) {
  std::string command = "timeout 10 ";
  if (!user.empty()) command += "setpriv --reuid=" + user + " --regid=" + user + " --init-groups ";
  std::string quoted;
  for (char ch : script) {
    if (ch == '\'') quoted += "'\\''";
    else quoted += ch;
  }
  command += "bash -c '" + quoted + "'";
  return run(command).value_or("<failed>");
}

// The answer to "GET /" fetched by bash's own TCP client, optionally as
// another user.
inline std::string fetchAs(const std::string& user, std::uint16_t port) {
  const std::string p = std::to_string(port);
  return bashAs(user, "exec 3<>/dev/tcp/127.0.0.1/" + p + " && printf 'GET / HTTP/1.1\\r\\nHost: 127.0.0.1:" + p +
                          "\\r\\nConnection: close\\r\\n\\r\\n' >&3 && cat <&3");
}

// Sends what standard error receives to a file while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : path_("/tmp/varlo-stderr-" + std::to_string(getpid()) + ".log") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
  }
  std::string Text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace varlo::ui::test
