/*
 * Builds the text of a systemd unit for one messaging node and finds the two machine values it
 * needs: the user that owns a path and the nats-server program. The unit names its configuration
 * file relative to WorkingDirectory, so the folder passed in must be the one holding the
 * nats-N.conf files.
 */
#include "service_unit.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace varlo::central {

namespace fs = std::filesystem;

std::string NodeServiceFile(std::size_t node) { return "varlo-nats-" + std::to_string(node) + ".service"; }

std::string NodeServiceUnit(const fs::path& natsDir, std::size_t node, const std::string& user,
                            const std::string& natsServer) {
  const std::string n = std::to_string(node);
  std::string text;
  text += "# Messaging node " + n + " of the VARLO central side, written by varlo-central nats-config.\n";
  text += "# Install: cp " + NodeServiceFile(node) + " /etc/systemd/system/ && systemctl daemon-reload\n";
  text += "#          systemctl enable --now " + NodeServiceFile(node) + "\n";
  text += "# A change of customers: varlo-central nats-config, then varlo-central reload\n";
  text += "# (or systemctl reload twice, waiting for \"Reloaded server configuration\" in\n";
  text += "# nats-" + n + ".log in between).\n";
  text += "[Unit]\n";
  text += "Description=VARLO central messaging node " + n + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n\n";
  text += "[Service]\n";
  text += "Type=simple\n";
  text += "User=" + user + "\n";
  text += "WorkingDirectory=" + natsDir.string() + "\n";
  // This name is resolved against WorkingDirectory above, so node 3 runs "<natsServer> -c
  // nats-3.conf" inside natsDir.
  text += "ExecStart=" + natsServer + " -c nats-" + n + ".conf\n";
  // `systemctl reload` sends SIGHUP to the server's main process, which makes it reread its
  // configuration.
  text += "ExecReload=/bin/kill -HUP $MAINPID\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=2\n";
  text += "LimitNOFILE=65536\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string OwnerName(const fs::path& path) {
  struct stat st {};
  // A path that cannot be stat'ed falls back to root.
  if (::stat(path.c_str(), &st) != 0) return "root";
  const passwd* pw = ::getpwuid(st.st_uid);
  // A uid that has no passwd entry is written as its number.
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(st.st_uid);
}

std::string NatsServerProgram() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty PATH entries are skipped instead of being taken as the current folder.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / "nats-server";
    // The first executable match wins. It is made absolute so that a relative PATH entry does not
    // tie the unit to the folder this command ran from.
    if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).string();
  }
  // This path is returned without checking that it exists.
  return "/usr/bin/nats-server";
}

}  // namespace varlo::central
