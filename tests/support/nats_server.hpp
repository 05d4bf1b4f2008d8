#pragma once
// A real nats-server for tests: TLS with client-certificate verification on
// 127.0.0.1, an ephemeral port, its own certificates (made with the project's
// development deployment script) and a private folder. Stops itself when the
// object goes away.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::testing {

// Starts nats-server with configuration `conf`, logging to `log`, in
// `workDir` when given (relative file names in the configuration are taken
// from there). The server keeps no pipe of the test's open.
inline pid_t SpawnNatsServer(const std::filesystem::path& conf, const std::filesystem::path& log,
                             const std::filesystem::path& workDir = {}) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // Without a log path the server logs where its configuration says.
    if (log.empty()) {
      execlp("nats-server", "nats-server", "-c", conf.c_str(), static_cast<char*>(nullptr));
    } else {
      execlp("nats-server", "nats-server", "-c", conf.c_str(), "-l", log.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return pid;
}

// Stops a server started with SpawnNatsServer (it closes its connections)
// and waits for it; nothing when `pid` is not a running server.
inline void StopNatsServer(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

class NatsServer {
 public:
  // `certDir` holds ca.pem, server-cert.pem and server-key.pem.
  // `port` 0 takes an ephemeral port.
  explicit NatsServer(std::filesystem::path certDir, long maxPayload = 1024 * 1024, int port = 0)
      : certDir_(std::move(certDir)), maxPayload_(maxPayload), port_(port) {
    Start();
  }
  ~NatsServer() { Stop(); }
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  // Starts the server; after a Stop it comes back on the same port.
  void Start() {
    const auto portsDir = dir_ / "ports";
    std::filesystem::remove_all(portsDir);
    std::filesystem::create_directories(portsDir);
    listenPort_ = port_ == 0 ? -1 : port_;
    writeConfig();
    pid_ = SpawnNatsServer(dir_ / "server.conf", dir_ / "server.log");
    // The server writes its client address into the ports file once listening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::regex address(R"((?:nats|tls)://127\.0\.0\.1:(\d+))");
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : std::filesystem::directory_iterator(portsDir)) {
        std::smatch m;
        const std::string text = ReadFile(entry.path());
        if (std::regex_search(text, m, address)) {
          port_ = std::stoi(m[1]);
          return;
        }
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("nats-server exited at start: " + ReadFile(dir_ / "server.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    throw std::runtime_error("nats-server did not start listening");
  }

  void Stop() { StopNatsServer(pid_); }

  // Rewrites the configuration with `extra` lines added (for example
  // "max_connections: 1") and has the running server reload it; returns once
  // the server has logged the reload.
  void Reload(std::string extra) {
    extra_ = std::move(extra);
    writeConfig();
    const auto reloadsBefore = countReloads();
    kill(pid_, SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (countReloads() == reloadsBefore) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("nats-server did not reload");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // From the next Start or Reload: client certificates are verified against
  // `caFile`, `tlsLines` go inside the tls block (for example
  // "verify_and_map: true") and `extra` after it.
  void SetClientTrust(std::filesystem::path caFile, std::string tlsLines = {}, std::string extra = {}) {
    clientCa_ = std::move(caFile);
    tlsLines_ = std::move(tlsLines);
    extra_ = std::move(extra);
  }

  int port() const { return port_; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return ReadFile(dir_ / "server.log"); }

 private:
  void writeConfig() {
    // A reload keeps the address the server was started with.
    WriteFile(dir_ / "server.conf", "listen: 127.0.0.1:" + std::to_string(listenPort_) +
                                        "\nmax_payload: " + std::to_string(maxPayload_) +
                                        "\nports_file_dir: \"" + (dir_ / "ports").string() +
                                        "\"\ntls {\n  cert_file: \"" + (certDir_ / "server-cert.pem").string() +
                                        "\"\n  key_file: \"" + (certDir_ / "server-key.pem").string() +
                                        "\"\n  ca_file: \"" + (clientCa_.empty() ? certDir_ / "ca.pem" : clientCa_).string() +
                                        "\"\n  verify: true\n  timeout: 5\n  " + tlsLines_ + "\n}\n" + extra_ +
                                        "\n");
  }
  std::size_t countReloads() const {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("Reloaded server configuration"); at != std::string::npos;
         at = text.find("Reloaded server configuration", at + 1)) {
      ++n;
    }
    return n;
  }

  TempDir dir_;
  std::filesystem::path certDir_;
  std::string extra_;
  std::filesystem::path clientCa_;
  std::string tlsLines_;
  long maxPayload_;
  int port_ = 0;
  int listenPort_ = -1;
  pid_t pid_ = -1;
};

// A development deployment (CA, server and client certificates) made by the
// project's own script in a private folder.
class TestCertificates {
 public:
  // `natsHost`: the messaging server's host, or the nodes of a cluster
  // separated by commas.
  explicit TestCertificates(const std::string& natsHost = "127.0.0.1") {
    auto r = RunCommand(ShellQuote(MAKE_DEPLOYMENT_SCRIPT) + " " + ShellQuote(dir_.path().string()) + " " +
                        ShellQuote(natsHost) + " 127.0.0.1:1 >/dev/null 2>&1");
    if (r.exitCode != 0) throw std::runtime_error("make-deployment failed");
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace varlo::testing
