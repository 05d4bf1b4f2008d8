#pragma once
// One node of a local messaging cluster as the deployment script writes it
// (nats-N.conf with its certificates, clients on <host>:4222, routes on
// <host>:6222 with the route credentials), started from the deployment's
// folder. The hosts are loopback addresses such as 127.0.0.2, so the tests
// that use it run in a private network namespace. Stops itself when the
// object goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/nats_client.hpp"
#include "support/nats_server.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::testing {

class NatsClusterNode {
 public:
  // Node `number` (1, 2, ...) of the deployment in `deploymentDir`, reached
  // on `host`; `config` replaces its configuration file's name.
  // With `configuredLog` the node logs to the file its configuration names,
  // nats-N.log in the deployment's folder, as an operator runs it.
  NatsClusterNode(std::filesystem::path deploymentDir, int number, std::string host, std::string config = "",
                  bool configuredLog = false)
      : dir_(std::move(deploymentDir)),
        number_(number),
        host_(std::move(host)),
        config_(config.empty() ? "nats-" + std::to_string(number) + ".conf" : std::move(config)),
        configuredLog_(configuredLog) {
    Start();
  }
  ~NatsClusterNode() { Stop(); }
  NatsClusterNode(const NatsClusterNode&) = delete;
  NatsClusterNode& operator=(const NatsClusterNode&) = delete;

  void Start() {
    if (pid_ > 0) return;
    pid_ = SpawnNatsServer(config_, configuredLog_ ? std::filesystem::path() : logFile(), dir_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts()) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("node " + std::to_string(number_) + " exited at start: " + this->log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    throw std::runtime_error("node " + std::to_string(number_) + " did not start listening");
  }

  // Stops the node as an operator would (the server closes its connections).
  void Stop() { StopNatsServer(pid_); }

  // Has the running node reload its configuration file (SIGHUP, as
  // `nats-server --signal reload` sends) and returns once it has logged the
  // reload; throws when it logs none within the bound.
  void Reload() {
    const auto count = [&] {
      const std::string text = log();
      std::size_t n = 0;
      for (auto at = text.find("Reloaded server configuration"); at != std::string::npos;
           at = text.find("Reloaded server configuration", at + 1)) {
        ++n;
      }
      return n;
    };
    const auto before = count();
    kill(pid_, SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count() == before) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("node did not reload: " + log());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string url() const { return "nats://" + host_ + ":4222"; }
  std::string log() const { return ReadFile(logFile()); }

 private:
  std::filesystem::path logFile() const {
    if (configuredLog_) return dir_ / ("nats-" + std::to_string(number_) + ".log");
    return logDir_.path() / ("node-" + std::to_string(number_) + ".log");
  }

  bool accepts() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(4222);
    inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  int number_;
  std::string host_;
  std::string config_;
  bool configuredLog_ = false;
  TempDir logDir_;
  pid_t pid_ = -1;
};

// Waits (bounded) until a message published through `from` reaches a
// subscriber on `to`: the routes between the two nodes carry traffic.
inline bool WaitForRoute(NatsClient& from, NatsClient& to, const std::string& probe = "cluster.probe") {
  auto& arrived = to.Watch(probe);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    from.Publish(probe, "?");
    if (arrived.Next(std::chrono::milliseconds(100))) return true;
  }
  return false;
}

}  // namespace varlo::testing
